#!/usr/bin/env bash
# The run part of the demo, against a built tree: serves the example site
# with nginx on port 80 of a loopback address, runs `vthost update` into a
# writable directory and shows what was downloaded, installed, registered and
# launched; then (not with --page) an update to a new build and back with
# `vthost update --rollback`.
#
# Usage: scripts/demo-run.sh [--build DIR] [--app DIR] [--site DIR] [--fresh]
#                            [--snapshot FILE.png] [--netns] [--page]
#   --build DIR  the build tree (default: build/ beside scripts/)
#   --app DIR    the writable directory the update installs into (default:
#                BUILD/demo/app). It is kept between runs, so a second run
#                finds every file current and downloads nothing.
#   --site DIR   the folder served (default: BUILD/examples/site)
#   --fresh      empty the writable directory first
#   --snapshot FILE.png  where to save the control's picture (default:
#                BUILD/demo/control.png)
#   --netns      serve inside a private network namespace even when port 80
#                could be bound here
#   --page       install through the example site's install page with
#                `vthost page` instead of `vthost update`: in a window when
#                DISPLAY is set (close it when the install is over), else
#                headless, with the page's picture saved (default:
#                BUILD/demo/page.png)
# Every run gets a fresh platform root (VT_ROOT) under a temporary
# directory, removed at the end, that trusts the build's example publisher
# key (BUILD/examples/key/publisher.pub): the boot file runs only when its
# signature BOOT.INF.sig verifies. Exit status 0 when the update ended without
# error and the application was launched, 1 otherwise, 2 for a usage error.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
self="$here/scripts/demo-run.sh"

build="$here/build"
app=""
site=""
fresh=0
png=""
netns=0
page=0
inside=0
args=("$@")
while (($#)); do
  case "$1" in
    --build | --app | --site | --snapshot)
      if (($# < 2)); then
        echo "demo-run: $1 needs a directory" >&2
        exit 2
      fi
      case "$1" in
        --build) build=$2 ;;
        --app) app=$2 ;;
        --site) site=$2 ;;
        --snapshot) png=$2 ;;
      esac
      shift 2
      ;;
    --fresh) fresh=1; shift ;;
    --netns) netns=1; shift ;;
    --page) page=1; shift ;;
    --inside-netns) inside=1; shift ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$self" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo-run: unknown option '$1' (see --help)" >&2
      exit 2
      ;;
  esac
done
build=$(cd "$build" 2>/dev/null && pwd) || {
  echo "demo-run: no build tree at $build; run scripts/build.sh first" >&2
  exit 1
}
bin="$build/bin"
site=${site:-$build/examples/site}
app=${app:-$build/demo/app}
if ((page)); then
  png=${png:-$build/demo/page.png}
else
  png=${png:-$build/demo/control.png}
fi
address=$(sed -n 's|^FILE=http://\([^/:]*\)/.*|\1|p' "$site/BOOT.INF" 2>/dev/null | head -n1)
nginx=${VT_NGINX:-/usr/sbin/nginx}

say() { printf '\n== %s\n' "$*"; }
fail() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}

publisher_key="$build/examples/key/publisher.pub"
for f in "$bin/vthost" "$bin/VTPULLWIRE.OCX" "$bin/VTSTARTER.OCX" "$site/BOOT.INF" "$publisher_key"; do
  [[ -e "$f" ]] || fail "$f is missing: build the tree first (scripts/build.sh)"
done
[[ -n "$address" ]] || fail "$site/BOOT.INF names no http:// server"
[[ -x "$nginx" ]] || fail "nginx is not installed ($nginx): run scripts/deps.sh"

# shellcheck source=lib/port80.sh
source "$here/scripts/lib/port80.sh"
# shellcheck source=lib/identity.sh
source "$here/scripts/lib/identity.sh"
port_80_taken() {
  (exec 3<>"/dev/tcp/$address/80") 2>/dev/null
}

if ((!inside)); then
  if ((!netns)) && may_bind_80 && ! port_80_taken; then
    echo "demo: serving on port 80 of $address (this process may bind it)"
  else
    if ((netns)); then
      why="as asked"
    elif may_bind_80; then
      why="port 80 of $address is taken here"
    else
      why="this user may not bind port 80"
    fi
    unshare -rn true 2>/dev/null ||
      fail "$why, and a private network namespace is not available (unshare -rn failed; user namespaces may be disabled)"
    echo "demo: serving on port 80 of $address inside a private network namespace ($why)"
    if ! real_root; then
      # Inside, id -u says 0: the namespace's own root, which is this user.
      echo "demo: running as $(id -un) (uid $(id -u)), an ordinary user: the namespace is a user" \
        "namespace of this user's own, where it shows as uid 0 with no privilege outside it"
      ((page)) && echo "demo: Chromium runs there without its sandbox (--no-sandbox): the sandbox" \
        "makes user namespaces of its own, which cannot nest in this one"
    fi
    exec unshare -rn "$self" --inside-netns "${args[@]}"
  fi
else
  ip link set lo up 2>/dev/null || fail "cannot bring the loopback interface up in the namespace (is iproute2 installed?)"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vtdemo.XXXXXX")
nginx_pid=""
cleanup() {
  if [[ -n "$nginx_pid" ]] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -TERM "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export VT_ROOT="$tmp/root"
mkdir -p "$app" "$(dirname "$png")"
((fresh)) && find "$app" -mindepth 1 -delete
app=$(cd "$app" && pwd)

say "Platform root: $VT_ROOT (fresh)"
"$bin/vthost" regsvr "$bin/VTPULLWIRE.OCX" || fail "registering the request control failed"
"$bin/vthost" regsvr "$bin/VTSTARTER.OCX" || fail "registering the starter control failed"
"$bin/vthost" trust add "$(cat "$publisher_key")" || fail "trusting the example publisher's key failed"
echo "trusted publisher key (vthost trust list): $("$bin/vthost" trust list)"
echo "  so the boot file runs only when BOOT.INF.sig beside it verifies under that key"
# Whether loopback is the only interface up here (as in a private network
# namespace, whether made by this script or by whoever started it).
only_loopback() {
  ! ip -o link show up 2>/dev/null | awk -F': ' '{print $2}' | grep -qvx lo
}
if ((inside)) || only_loopback; then
  # The namespace has no interface but loopback, so the WinInet stand-in
  # would call the machine offline and refuse every request, and the switch
  # to that transport after a failure would fail for that reason alone.
  echo "only loopback in this namespace: telling the WinInet stand-in to assume it is online"
  printf '\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"VantorelAssumeOnline"=dword:00000001\n' \
    >>"$VT_ROOT/registry.txt"
fi

say "Starting nginx for $site"
mkdir -p "$tmp/nginx/logs" "$tmp/nginx/tmp"
# Run as whoever runs the demo: as root nginx would otherwise hand its
# temporary folders to "nobody", which a private namespace does not map.
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user $(id -un) $(id -gn);"
cat >"$tmp/nginx/nginx.conf" <<CONF
$user_line
daemon off;
master_process off;
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 64; }
http {
  log_format demo '\$request_uri \$status \$body_bytes_sent';
  access_log $tmp/nginx/logs/access.log demo;
  default_type application/octet-stream;
  client_body_temp_path $tmp/nginx/tmp;
  proxy_temp_path $tmp/nginx/tmp;
  fastcgi_temp_path $tmp/nginx/tmp;
  uwsgi_temp_path $tmp/nginx/tmp;
  scgi_temp_path $tmp/nginx/tmp;
  server {
    listen $address:80;
    root $site;
    location /NEXT/ { alias $tmp/next/; }
  }
}
CONF
"$nginx" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/logs/error.log" </dev/null >/dev/null 2>&1 &
nginx_pid=$!
for _ in $(seq 200); do
  port_80_taken && break
  kill -0 "$nginx_pid" 2>/dev/null || fail "nginx did not start: $(cat "$tmp/nginx/logs/error.log" 2>/dev/null)"
  sleep 0.05
done
port_80_taken || fail "nginx does not answer on $address:80 after 10 s"
echo "nginx (pid $nginx_pid) serves http://$address/BOOT.INF"

rm -f "$app/VIEWER.RUN"
status=0
if ((page)); then
  # The page installs by itself (?auto=1) only into its default directory,
  # C:\Program Files\Viewer; here that is a link to the writable
  # directory, which --allow-dir lets it write to.
  mkdir -p "$VT_ROOT/drive_c/Program Files"
  ln -sfn "$app" "$VT_ROOT/drive_c/Program Files/Viewer"
  url="http://$address/install.html?auto=1"
  view=(--screenshot "$png")
  if [[ -n "${DISPLAY:-}" ]]; then
    say "vthost page $url (a window on $DISPLAY; close it when the install is over)"
  else
    say "vthost page --headless $url (no DISPLAY: headless)"
    view+=(--headless)
    url+="&close=1"
  fi
  "$bin/vthost" page "${view[@]}" --allow-dir "$app" --timeout 300 "$url" || status=$?
else
  say "vthost update $app http://$address/BOOT.INF"
  update=("$bin/vthost" update --snapshot "$png" --timeout 120)
  "${update[@]}" "$app" "http://$address/BOOT.INF" || status=$?
fi
if ((status != 0)); then
  echo "nginx access log of this run (path, status, bytes):"
  sed 's/^/  /' "$tmp/nginx/logs/access.log"
  fail "vthost $( ((page)) && echo page || echo update) failed with exit status $status (its message is above); nothing more to show"
fi

say "Downloaded on this run (nginx access log: path, status, bytes)"
sed 's/^/  /' "$tmp/nginx/logs/access.log"
listed=$(grep -c -v -e '^/BOOT\.INF ' -e '^/BOOT\.INF\.sig ' -e '^/install\.html' -e '^/NOTES\.TXT ' -e '^/favicon' "$tmp/nginx/logs/access.log" || true)
if ((listed == 0)); then
  echo "  every listed file was current: nothing but the boot file and its signature was downloaded"
fi

say "Installed in $app"
for f in "$app"/*; do
  # Names with a colon are the starter's own: the release record and the
  # copies of the release before.
  [[ -f "$f" && "$f" != "$app/VIEWER.RUN" && "$(basename "$f")" != *:* ]] && printf '  %-14s %8d bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"
done

say "Registered (registry of the platform root, HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorel\\ExampleUtils)"
registry="$VT_ROOT/registry.txt"
if ! grep -q -i '^\[.*\\ExampleUtils\]' "$registry"; then
  fail "UTILS.DLL did not register: no ExampleUtils key in $registry"
fi
sed -n '/^\[.*\\ExampleUtils\]/,/^$/p' "$registry" | sed '/^$/d; s/^/  /'

say "Launched"
for _ in $(seq 200); do
  [[ -s "$app/VIEWER.RUN" ]] && break
  sleep 0.05
done
[[ -s "$app/VIEWER.RUN" ]] || fail "VIEWER.EXE did not leave $app/VIEWER.RUN within 10 s"
sed 's/^/  VIEWER.RUN: /' "$app/VIEWER.RUN"

say "Picture of the $( ((page)) && echo page || echo control): $png"
if ((page)) && [[ -n "${DISPLAY:-}" && ! -e "$png" ]]; then
  echo "  none: the window was closed by hand (a picture is taken when the page closes itself)"
else
  [[ $(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "vthost saved no PNG picture"
fi
echo "  $(stat -c %s "$png") bytes"

if ((!page)); then
  # A new build of the example application, served beside the first one as
  # the next release, then the way back to the release installed above.
  say "A new build: UTILS.DLL rebuilt, served under http://$address/NEXT/ as the next release"
  generator="$build/examples/make-boot-inf"
  private_key="$build/examples/key/publisher.pem"
  [[ -x "$generator" && -f "$private_key" ]] || fail "$generator or $private_key is missing: build the tree first"
  mkdir -p "$tmp/next"
  # The site's boot file as the starting point: its SERIAL is kept, so the
  # changed boot file is signed as the release after it.
  cp "$site/TV09INET.DLL" "$site/UTILS.DLL" "$site/VIEWER.EXE" "$site/BOOT.INF" "$tmp/next/"
  # Bytes after its end leave the module and its version block as they
  # are: a build that differs only in what it carries.
  printf '\nbuild of %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >>"$tmp/next/UTILS.DLL"
  "$generator" --vthost "$bin/vthost" --sign "$private_key" "$tmp/next" "http://$address/NEXT" ||
    fail "writing the next release's boot file failed"
  echo "  its boot file asks for a whole release: $(grep -c '^WHOLE=1$' "$tmp/next/BOOT.INF") x WHOLE=1"
  digest() { sha256sum <"$app/UTILS.DLL" | cut -c1-16; }
  first=$(digest)
  echo "  UTILS.DLL installed now: sha256 $first..."
  say "vthost update $app http://$address/NEXT/BOOT.INF"
  "$bin/vthost" update --timeout 120 "$app" "http://$address/NEXT/BOOT.INF" ||
    fail "the update to the new build failed (its message is above)"
  next=$(digest)
  echo "  UTILS.DLL installed now: sha256 $next..."
  [[ "$next" != "$first" ]] || fail "the new build's UTILS.DLL was not installed"
  say "vthost update --rollback $app"
  "$bin/vthost" update --rollback "$app" || fail "the rollback failed (its message is above)"
  back=$(digest)
  echo "  UTILS.DLL installed now: sha256 $back..."
  [[ "$back" == "$first" ]] || fail "the rollback did not put the first build's UTILS.DLL back"
  say "vthost update --rollback $app, again: only one release is kept"
  if "$bin/vthost" update --rollback "$app"; then
    fail "a second rollback went further back"
  fi
fi

cleanup
nginx_pid=""
trap - EXIT
echo
echo "demo: done; nginx stopped. Run it again: every file is current and nothing is downloaded."
