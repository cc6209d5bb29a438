#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, when
# any is missing. Safe to run repeatedly. As root it installs them; another
# user needs a sudo that works without asking (sudo -n), otherwise it prints
# the one command an administrator runs and exits 1. apt's and dpkg's
# output goes to a log file (its path is printed); the terminal gets one
# line per stage. VT_WITH_CLANG=1 adds clang and its sanitizer runtime;
# VT_DEPS_EXTRA names more packages.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl libsodium-dev
  libfreetype-dev fonts-dejavu-core libpng-dev
  nlohmann-json3-dev
  nginx-light curl
  # The other servers of the compatibility table (tests/compat).
  lighttpd busybox python3
  # The cross compiler of the genuine 32-bit build of the placebo module
  # (i686-w64-mingw32-g++ and -windres); without it that build is skipped.
  g++-mingw-w64-i686-win32
  iproute2 util-linux procps file
  chromium
  # An X server of the window test's own, and xwd to read its screen back.
  xvfb x11-apps
)
# Packaging: help2man makes the man page, dpkg-shlibdeps (dpkg-dev) the
# package's Depends; lintian checks the package and man-db renders the page
# (scripts/package-check.sh).
PACKAGES+=(help2man dpkg-dev lintian man-db)
if [[ "${VT_WITH_CLANG:-0}" == 1 ]]; then
  PACKAGES+=(clang libclang-rt-14-dev clang-format clang-tidy)
fi
# More packages, separated by blanks (the test of this script names one that
# does not exist, to see what a user without sudo is told).
read -r -a extra <<<"${VT_DEPS_EXTRA:-}"
PACKAGES+=("${extra[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

command_line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
# shellcheck source=lib/identity.sh
source "$(dirname "$0")/lib/identity.sh"
SUDO=()
# The root of a user namespace (unshare -r) is an ordinary user outside it.
if ! real_root; then
  if ! command -v sudo >/dev/null 2>&1 || ! sudo -n true 2>/dev/null; then
    echo "deps.sh: missing Debian packages: ${missing[*]}" >&2
    echo "deps.sh: this user is not root and has no sudo that works without a password;" \
      "an administrator installs them with:" >&2
    echo "  $command_line" >&2
    exit 1
  fi
  SUDO=(sudo -n)
fi

log=$(mktemp "${TMPDIR:-/tmp}/vt-deps.XXXXXX.log")
echo "deps.sh: installing ${#missing[@]} missing packages: ${missing[*]} (log: $log)" >&2
export DEBIAN_FRONTEND=noninteractive
stage() {
  local what=$1
  shift
  echo "deps.sh: $what" >&2
  if ! "$@" >>"$log" 2>&1; then
    echo "deps.sh: $what failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}
stage "updating the package lists" "${SUDO[@]}" apt-get update
# What the install brings in besides the packages named, and its size.
summary=$("${SUDO[@]}" apt-get install -s --no-install-recommends "${missing[@]}" 2>>"$log" |
  grep -c '^Inst ' || true)
size=$("${SUDO[@]}" apt-get install --assume-no --no-install-recommends "${missing[@]}" 2>/dev/null |
  grep -E 'additional disk space|Need to get' | tr '\n' ' ' || true)
echo "deps.sh: $summary packages to install with their dependencies. ${size}" >&2
stage "downloading and installing" "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
echo "deps.sh: done" >&2
