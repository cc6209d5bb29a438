#!/usr/bin/env bash
# The man page and the bash completion against vthost's --help texts.
#
#   DocsTest.sh man VTHOST PAGE          PAGE renders without a warning and
#                                        has a subsection for every command
#                                        that `vthost --help` lists, naming
#                                        every option of its --help text
#   DocsTest.sh completion VTHOST FILE   FILE, sourced, completes every
#                                        command and option, and file and
#                                        folder names where they belong
# Exit 77 (skipped) when the man page was not made (no help2man).
set -uo pipefail
mode=$1
vthost=$(realpath "$2")
file=${3:-}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vt-docs.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export VT_ROOT="$tmp/root"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

commands=$("$vthost" --help | awk '/^commands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }' |
  awk '!seen[$0]++')
[[ -n $commands ]] || {
  echo "FAILED: '$vthost --help' lists no commands"
  exit 1
}
# The option words of a help text: each "-x", "--word" or "/u" at the start
# of an indented line, and those after it following ", ".
options_of() {
  awk '/^  [-\/]/ { spec = substr($0, 3); sub(/  .*/, "", spec); n = split(spec, w, /, /)
         for (i = 1; i <= n; i++) { split(w[i], x, " "); print x[1] } }'
}

if [[ $mode == man ]]; then
  if [[ -z $file ]]; then
    echo "skipped: the man page was not made (help2man is not installed; scripts/deps.sh installs it)"
    exit 77
  fi
  MANWIDTH=80 man --warnings -l "$file" >"$tmp/page" 2>"$tmp/warnings"
  status=$?
  ((status == 0)) || fail "man -l $file exits $status"
  [[ ! -s $tmp/warnings ]] || fail "man -l $file warns: $(cat "$tmp/warnings")"
  grep -q '^NAME' "$tmp/page" || fail "the page has no NAME section"
  for o in $("$vthost" --help | options_of); do
    sed -n '/^DESCRIPTION/,/^COMMANDS/p' "$tmp/page" | grep -qE -- "^       ([^ ]+, )*$o([ ,]|$)" ||
      fail "the description lacks vthost's option $o"
  done
  for c in $commands; do
    # The subsection "   vthost COMMAND" up to the next heading.
    sed -n "/^   vthost $c\$/,/^\\(   vthost \\|[A-Z]\\)/p" "$tmp/page" | sed '1d' >"$tmp/section-$c"
    if [[ ! -s $tmp/section-$c ]]; then
      fail "no subsection 'vthost $c'"
      continue
    fi
    for o in $("$vthost" "$c" --help | options_of); do
      # An entry of its own: the option at the start of an entry's line.
      grep -qE -- "^       ([^ ]+, )*$o([ ,]|$)" "$tmp/section-$c" || fail "vthost $c: the page has no entry for $o"
    done
  done
elif [[ $mode == completion ]]; then
  # shellcheck source=/dev/null
  source "$file" || fail "sourcing $file"
  # What the completion offers for the words given, the last one being
  # completed; sorted, one per line.
  offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _vthost
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
  }
  cd "$tmp" || exit 1
  mkdir beta
  touch alpha.txt bfile
  # words... => what is offered, exactly (sorted, blank-separated).
  cases=(
    "vthost get --out|--output --output-dir"
    "vthost get -o al|alpha.txt"
    "vthost get --output-dir b|beta"
    "vthost get --timeout |"
    "vthost get --header |"
    "vthost trust |add list remove"
    "vthost trust add |"
    "vthost update --create-dirs al|alpha.txt"
    "vthost page --screenshot al|alpha.txt"
    "vthost get http://x/|"
    "vthost --vers|--version"
    "vthost nosuchcommand -|"
  )
  for k in "${cases[@]}"; do
    words=${k%%|*}
    want=${k#*|}
    read -r -a argv <<<"$words"
    [[ $words == *" " ]] && argv+=("")
    got=$(offers "${argv[@]}" | tr '\n' ' ' | sed 's/ $//')
    [[ $got == "$want" ]] || fail "'$words': offered '$got', not '$want'"
  done
  # Every command, and every option of each.
  all=$(offers vthost "")
  for c in $commands; do
    grep -qx -- "$c" <<<"$all" || fail "'vthost ' does not offer the command $c"
    offered=$(offers vthost "$c" -)
    for o in $("$vthost" "$c" --help | options_of); do
      [[ $o == -- || $o == /* ]] && continue
      grep -qx -- "$o" <<<"$offered" || fail "'vthost $c -' does not offer $o"
    done
  done
else
  echo "usage: DocsTest.sh man|completion VTHOST FILE" >&2
  exit 2
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
