#!/usr/bin/env bash
# The Debian package as a machine takes it, on a built tree (CI runs this as
# root on its own machine):
#   1. makes it: cpack -G DEB in BUILD, vantorel_<version>_<arch>.deb;
#   2. runs lintian on it: an error fails, warnings are listed;
#   3. installs it with dpkg -i;
#   4. from a folder outside the trees, with a fresh platform root: the
#      installed vthost --version names the package's version, and the
#      installed vthost update of the installed example site, served by
#      nginx on port 80 of 127.0.80.1, installs and launches it;
#   5. renders man vthost without a warning;
#   6. removes it with dpkg -r and checks that none of its files is left.
# The serving runs in a private network namespace when one can be made.
# The platform roots of the runs are under a temporary folder, removed at
# the end. A machine where the package is installed already is refused.
#
# Usage: scripts/package-check.sh BUILD
set -euo pipefail
if [[ ${1:-} == --in-netns ]]; then
  shift
  ip link set lo up
elif [[ $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
  exec unshare -n "$0" --in-netns "$@"
fi
if (($# != 1)); then
  echo "usage: scripts/package-check.sh BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
say() { printf 'package-check: %s\n' "$*"; }
fail() {
  printf 'package-check: FAILED: %s\n' "$*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "dpkg -i and dpkg -r need root"
if dpkg-query -W -f='${Status}' vantorel 2>/dev/null | grep -q 'ok installed'; then
  fail "vantorel is installed on this machine already; remove it first (dpkg -r vantorel)"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vt-package.XXXXXX")
nginx_pid=""
installed=0
cleanup() {
  if [[ -n $nginx_pid ]]; then
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if ((installed)); then
    dpkg -r vantorel >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

say "making the package"
rm -f "$build"/vantorel_*.deb
(cd "$build" && cpack -G DEB) >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  fail "cpack -G DEB failed"
}
debs=("$build"/vantorel_*.deb)
[[ -f ${debs[0]} ]] || fail "cpack made no vantorel_*.deb in $build"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[[ $(basename "$deb") == "vantorel_${version}_${arch}.deb" ]] || fail "$deb is not named vantorel_${version}_${arch}.deb"
say "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
say "$(basename "$deb"): Recommends: $(dpkg-deb -f "$deb" Recommends)"
[[ -n $(dpkg-deb -f "$deb" Depends) ]] || fail "the package depends on nothing"

say "lintian"
status=0
lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$tmp/lintian.log" || true
((status == 0)) || fail "lintian reports errors (exit status $status)"

say "dpkg -i"
installed=1
dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || {
  cat "$tmp/dpkg.log" >&2
  fail "dpkg -i failed"
}
dpkg-query -L vantorel >"$tmp/files"
vthost=/usr/bin/vthost
[[ -x $vthost ]] || fail "$vthost is not installed"

mkdir "$tmp/outside"
cd "$tmp/outside"
export VT_ROOT="$tmp/root"
first=$("$vthost" --version | head -n 1)
[[ $first == "vthost $version, "* ]] || fail "vthost --version says '$first', not version $version"
say "$first"

site=/usr/share/vantorel/example-site
say "serving $site on 127.0.80.1:80"
mkdir -p "$tmp/nginx/logs" "$tmp/nginx/tmp"
cat >"$tmp/nginx/nginx.conf" <<CONF
user root root;
daemon off;
master_process off;
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 64; }
http {
  access_log $tmp/nginx/logs/access.log;
  default_type application/octet-stream;
  client_body_temp_path $tmp/nginx/tmp;
  proxy_temp_path $tmp/nginx/tmp;
  fastcgi_temp_path $tmp/nginx/tmp;
  uwsgi_temp_path $tmp/nginx/tmp;
  scgi_temp_path $tmp/nginx/tmp;
  server {
    listen 127.0.80.1:80;
    root $site;
  }
}
CONF
/usr/sbin/nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/logs/error.log" </dev/null &
nginx_pid=$!
for _ in $(seq 200); do
  (exec 3<>/dev/tcp/127.0.80.1/80) 2>/dev/null && break
  kill -0 "$nginx_pid" 2>/dev/null || fail "nginx did not start: $(cat "$tmp/nginx/logs/error.log")"
  sleep 0.05
done

say "vthost update of the installed example site"
"$vthost" update --create-dirs "$tmp/app" http://127.0.80.1/BOOT.INF || fail "vthost update failed"
for f in TV09INET.DLL UTILS.DLL VIEWER.EXE; do
  cmp -s "$site/$f" "$tmp/app/$f" || fail "$f was not installed as served"
done
for _ in $(seq 100); do
  [[ -e $tmp/app/VIEWER.RUN ]] && break
  sleep 0.05
done
[[ -e $tmp/app/VIEWER.RUN ]] || fail "VIEWER.EXE was not launched"
starter=$(grep '/VTSTARTER\.OCX$' "$tmp/files")
grep -qF "$starter" "$VT_ROOT/registry.txt" || fail "the root does not name the installed starter $starter"

say "man vthost"
page=/usr/share/man/man1/vthost.1.gz
grep -qx "$page" "$tmp/files" || fail "the package holds no $page"
if [[ -e $page ]]; then
  MANWIDTH=80 man --warnings vthost >"$tmp/man.txt" 2>"$tmp/man.err" || fail "man vthost failed: $(cat "$tmp/man.err")"
else
  # dpkg's path-exclude settings (as in slim container images) leave out
  # manual pages: the package's own copy is rendered instead.
  say "dpkg left out $page (path-exclude); rendering the package's copy"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ".$page" >"$tmp/vthost.1.gz"
  MANWIDTH=80 man --warnings -l "$tmp/vthost.1.gz" >"$tmp/man.txt" 2>"$tmp/man.err" ||
    fail "man -l failed: $(cat "$tmp/man.err")"
fi
[[ ! -s $tmp/man.err ]] || fail "man vthost warns: $(cat "$tmp/man.err")"
grep -q 'vthost update' "$tmp/man.txt" || fail "the man page has no 'vthost update'"

kill -TERM "$nginx_pid" 2>/dev/null || true
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=""

say "dpkg -r"
cd /
dpkg -r vantorel >"$tmp/dpkg.log" 2>&1 || {
  cat "$tmp/dpkg.log" >&2
  fail "dpkg -r failed"
}
installed=0
left=()
while IFS= read -r path; do
  # Folders the package shares with others (/usr/bin) stay; its own go.
  if [[ -L $path || -f $path ]] || { [[ -d $path ]] && [[ $path == */vantorel* ]]; }; then
    left+=("$path")
  fi
done <"$tmp/files"
((${#left[@]} == 0)) || fail "dpkg -r left behind: ${left[*]}"
# Nothing of the package stays in dpkg's records either (no conffiles, no
# maintainer scripts to keep for a purge).
if dpkg-query -W vantorel >/dev/null 2>&1; then
  fail "dpkg still records vantorel: $(dpkg-query -W -f='${Status}' vantorel)"
fi
say "done: made, checked, installed, run and removed $(basename "$deb")"
