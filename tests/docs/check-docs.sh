#!/usr/bin/env bash
# The documentation against the programs it describes.
#
#   check-docs.sh help SOURCE_DIR VTHOST   the README's command list, option
#       tables and exit statuses are the ones each --help prints, the page
#       synopsis of docs/pages.md is vthost page's, the demo-run synopsis is
#       the script's own, and the top-level help names the default root
#   check-docs.sh links SOURCE_DIR         every relative link of every
#       Markdown file names a file (and a heading, after #) that exists
#
# Prints each disagreement and exits 1 when there is any.
set -uo pipefail
what=$1
src=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The lines of FILE between the line matching START and the next line
# matching STOP (both excluded).
between() {
  awk -v start="$2" -v stop="$3" 'f && $0 ~ stop { exit } f { print } $0 ~ start { f = 1 }' "$1"
}

# The lines of FILE from the line matching START (included) to the end of
# its code block.
synopsis() {
  awk -v start="$2" 'f && /^```/ { exit } $0 ~ start { f = 1 } f { print }' "$1"
}

# Option words ("-x", "--word") in the text on standard input, sorted, once each.
option_words() {
  grep -oE '(^|[^a-zA-Z0-9-])--?[a-zA-Z][a-zA-Z0-9-]*' | sed -E 's/^[^-]*//' | sort -u
}

# The options a --help text lists: the words at the start of its indented
# option lines ("  -h, --help   ..."), without -h, --help and --.
help_options() {
  grep -E '^  -' | sed -E 's/^  //; s/  .*//; s/ [A-Z][A-Z.]*( |$)/ /g' | tr ',' '\n' |
    option_words | grep -vxE -- '-h|--help'
}

# The first column of the Markdown table that follows the line matching
# HEADING in FILE: its option words.
table_options() {
  between "$1" "$2" '^#' | awk -F'|' '/^\| `/ { print $2 }' | option_words
}

# Compares two sorted lists; NAME says what they are.
same() {
  local name=$1 one=$2 two=$3
  if [[ "$one" != "$two" ]]; then
    fail "$name differ:"
    diff <(echo "$one") <(echo "$two") | sed -n 's/^[<>]/  &/p'
  fi
}

check_help() {
  local vthost=$1 readme="$src/README.md"
  local top
  top=$("$vthost" --help)
  # Commands: the README's list under "## vthost" and the help's list.
  same "commands (README.md, vthost --help)" \
    "$(between "$readme" '^## vthost$' '^### ' | sed -n 's/^vthost \([a-z]*\) .*/\1/p' | sort -u)" \
    "$(sed -n '/^commands:/,/^$/p' <<<"$top" | sed -n 's/^  \([a-z][a-z]*\).*/\1/p' | sort -u)"
  # shellcheck disable=SC2016 # the help names the variable, unexpanded
  for word in --version --help VT_ROOT '$XDG_DATA_HOME/vantorel/root'; do
    grep -qF -- "$word" <<<"$top" || fail "vthost --help does not name $word"
  done
  # shellcheck disable=SC2016
  grep -qF -- '$XDG_DATA_HOME/vantorel/root' "$readme" || fail "README.md does not name the default root"

  # Each command's option table and its help.
  for command in get update; do
    same "options of vthost $command (README.md, --help)" \
      "$(table_options "$readme" "^### vthost $command\$")" \
      "$("$vthost" "$command" --help | help_options)"
  done
  same "options of vthost page (docs/pages.md, --help)" \
    "$(synopsis "$src/docs/pages.md" '^vthost page \\[' | option_words)" \
    "$("$vthost" page --help | help_options)"

  # Exit statuses of get: the README's table and the help's list.
  same "exit statuses of vthost get (README.md, --help)" \
    "$(between "$readme" '^\| status \| cause \|' '^$' | sed -n 's/^| \([0-9+N]*\) |.*/\1/p' | sort)" \
    "$("$vthost" get --help | sed -n '/^Exit status/,/^With several/p' | sed -n 's/^  \([0-9][0-9+N]*\) .*/\1/p' |
      sort)"

  # The demo's synopsis in the README and the script's --help.
  local demo
  demo=$(bash "$src/scripts/demo-run.sh" --help)
  same "options of scripts/demo-run.sh (README.md, --help)" \
    "$(synopsis "$readme" '^scripts/demo-run.sh \\[' | option_words)" \
    "$(sed -n '/^Usage:/,/^ *--build/p' <<<"$demo" | option_words)"
  grep -qE '^  --page' <<<"$demo" || fail "scripts/demo-run.sh --help does not describe --page"
}

# GitHub's anchor of a heading: lower case, punctuation dropped, blanks as -.
slug() {
  tr '[:upper:]' '[:lower:]' | sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

check_links() {
  local md link target file anchor read=0
  while IFS= read -r md; do
    read=$((read + 1))
    while IFS= read -r link; do
      target=${link%%#*}
      anchor=""
      [[ "$link" == *"#"* ]] && anchor=${link#*#}
      if [[ -z "$target" ]]; then
        file=$md
      else
        file="$(dirname "$md")/$target"
      fi
      if [[ ! -e "$file" ]]; then
        fail "${md#"$src"/}: the link $link names nothing"
        continue
      fi
      if [[ -n "$anchor" ]] &&
        ! grep -E '^#+ ' "$file" | sed -E 's/^#+ //' | slug | grep -qxF -- "$anchor"; then
        fail "${md#"$src"/}: the link $link names no heading of ${file#"$src"/}"
      fi
    done < <(grep -oE '\]\([^)]+\)' "$md" | sed -E 's/^\]\(//; s/\)$//' | grep -vE '^[a-z]+:')
  done < <(cd "$src" && find . -name '*.md' -not -path './build*' -not -path './.git/*' \
    -not -path '*/node_modules/*' | sed "s|^\.|$src|")
  # The README and the files beside the code, at the least.
  ((read >= 5)) || fail "only $read Markdown files found under $src"
}

case "$what" in
  help) check_help "$3" ;;
  links) check_links ;;
  *)
    echo "usage: check-docs.sh help SOURCE_DIR VTHOST | links SOURCE_DIR" >&2
    exit 2
    ;;
esac
if ((failures > 0)); then
  exit 1
fi
echo "PASS"
