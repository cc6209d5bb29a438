#!/usr/bin/env bash
# Runs scripts/demo-run.sh against the built tree, as the demo does:
#   1. into an empty writable directory: every file is downloaded, installed
#      byte for byte, UTILS.DLL registered, VIEWER.EXE launched, a PNG saved;
#   2. again: only the boot file is downloaded, and the module is registered
#      and the program launched again;
#   3. from a site whose VIEWER.EXE was altered after the boot file was
#      written: the run fails with 313 and nothing of the altered file is
#      stored, and the demo says it failed; from a site whose boot file was
#      altered after it was signed: 316, and nothing but the boot file and
#      its signature is fetched;
#   4. the install page in headless Chromium (vthost page), where installed;
#   5. a first run inside a private network namespace, where one can be made.
# Usage: DemoTest.sh SOURCE_DIR BUILD_DIR. Exit 77 (skipped) when this user
# can neither bind port 80 nor make a private network namespace.
set -uo pipefail
src=$1
build=$2
demo="$src/scripts/demo-run.sh"
site="$build/examples/site"

failures=0
check() { # check "what" command...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
has() { grep -q -- "$2" <<<"$1"; }
lacks() { ! grep -q -- "$2" <<<"$1"; }

if [[ $(id -u) -ne 0 ]] && ! unshare -rn true 2>/dev/null; then
  echo "skipped: cannot bind port 80 and no private network namespace"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vtdemotest.XXXXXX")
trap 'rm -rf "$work"' EXIT
app="$work/app"

run() { # run NAME args...: output in $out, status in $status
  local name=$1
  shift
  out=$("$demo" --build "$build" --app "$app" --snapshot "$work/$name.png" "$@" 2>&1)
  status=$?
  printf -- '--- %s (exit %d)\n%s\n' "$name" "$status" "$out"
}

run first
check "first run exits 0" test "$status" -eq 0
for f in BOOT.INF BOOT.INF.sig TV09INET.DLL UTILS.DLL VIEWER.EXE; do
  check "first run downloads $f" has "$out" "^  /$f 200 "
done
for f in TV09INET.DLL UTILS.DLL VIEWER.EXE; do
  check "$f is installed as served" cmp -s "$site/$f" "$app/$f"
done
check "VIEWER.EXE is installed executable" test -x "$app/VIEWER.EXE"
check "UTILS.DLL registered its path" has "$out" "\"InstallPath\"=sz:\"$app/UTILS.DLL\""
check "VIEWER.EXE was launched from the writable directory" has "$out" "VIEWER.RUN: launched .* from $app/VIEWER.EXE"
check "the picture is a PNG" test "$(head -c 8 "$work/first.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a
first_marker=$(cat "$app/VIEWER.RUN" 2>/dev/null)

run second
check "second run exits 0" test "$status" -eq 0
check "second run downloads the boot file" has "$out" "^  /BOOT.INF 200 "
for f in TV09INET.DLL UTILS.DLL VIEWER.EXE; do
  check "second run does not download $f" lacks "$out" "^  /$f "
done
check "second run says nothing was downloaded" has "$out" "nothing but the boot file and its signature was downloaded"
check "second run registers again" has "$out" "\"InstallPath\"=sz:\"$app/UTILS.DLL\""
check "second run launches again (a new marker)" test "$(cat "$app/VIEWER.RUN" 2>/dev/null)" != "$first_marker"

# A served file that no longer matches the boot file's digest, and the same
# size, into an empty directory.
cp -r "$site" "$work/site"
printf 'X' | dd of="$work/site/VIEWER.EXE" bs=1 seek=200 conv=notrunc status=none
rm -rf "$app"
run tampered --site "$work/site"
check "tampered run fails" test "$status" -eq 1
check "tampered run reports 313" has "$out" "error 313: "
check "tampered run says the demo failed" has "$out" "^demo: vthost update failed"
check "the altered VIEWER.EXE is not stored" test ! -e "$app/VIEWER.EXE"
check "nothing was launched" test ! -e "$app/VIEWER.RUN"

# A boot file changed after it was signed: one more blank line.
rm -rf "$work/site"
cp -r "$site" "$work/site"
printf '\n' >>"$work/site/BOOT.INF"
rm -rf "$app"
run resigned --site "$work/site"
check "altered boot file fails" test "$status" -eq 1
check "altered boot file reports 316" has "$out" "error 316: Boot file signature does not match"
check "altered boot file: its signature is fetched" has "$out" "^  /BOOT.INF.sig 200 "
for f in TV09INET.DLL UTILS.DLL VIEWER.EXE; do
  check "altered boot file: $f is not downloaded" lacks "$out" "^  /$f "
done
check "altered boot file: nothing is stored" test -z "$(ls -A "$app" 2>/dev/null)"

# The install page in headless Chromium (vthost page), into an empty
# directory, when Chromium is installed.
if command -v chromium >/dev/null 2>&1; then
  rm -rf "$app"
  run page --page
  check "page run exits 0" test "$status" -eq 0
  check "the page reports Done 0" has "$out" "install: Done 0:"
  for f in TV09INET.DLL UTILS.DLL VIEWER.EXE; do
    check "page run installs $f as served" cmp -s "$site/$f" "$app/$f"
  done
  check "page run launches VIEWER.EXE" test -s "$app/VIEWER.RUN"
  check "the page's picture is a PNG" test "$(head -c 8 "$work/page.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a
else
  echo "note: chromium is not installed; the page run was not made"
fi

# The same first run inside a private network namespace, as for a user who
# may not bind port 80.
if unshare -rn true 2>/dev/null; then
  rm -rf "$app"
  run namespace --netns
  check "namespace run exits 0" test "$status" -eq 0
  check "namespace run says where it serves" has "$out" "^demo: serving on port 80 of .* inside a private network namespace"
  for f in TV09INET.DLL UTILS.DLL VIEWER.EXE; do
    check "namespace run installs $f as served" cmp -s "$site/$f" "$app/$f"
  done
  check "namespace run launches VIEWER.EXE" test -s "$app/VIEWER.RUN"
else
  echo "note: no private network namespace here; the namespace run was not made"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
