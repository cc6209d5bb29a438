#!/bin/sh
# Makes the man page vthost(1) from vthost's own --help texts, so that it
# names every command and option the program takes:
#
#   make-man.sh HELP2MAN VTHOST VERSION SECTIONS OUT
#
# help2man turns `vthost --help` into the description and each
# `vthost COMMAND --help` (for every command that --help lists) into a
# subsection of COMMANDS; the usage lines of each text become its synopsis.
# SECTIONS (vthost.h2m) holds what no help text says: the synopsis of the
# whole, exit status, environment, files, examples. The commands are read
# from the "commands:" list of `vthost --help`: a new command or option
# appears in the page once its help text has it.
set -eu
help2man=$1
vthost=$2
version=$3
sections=$4
out=$5

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vt-man.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
# Help texts need no platform root; should one be made, it stays here.
VT_ROOT="$tmp/root"
export VT_ROOT

# Roff text of plain lines: backslashes and hyphens escaped, no line read as
# a request.
roff() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}
# The text of a help2man page from its DESCRIPTION on, the heading dropped.
body() {
  sed -n '/^\.SH DESCRIPTION/,$p' | sed '1d'
}
# A program printing `vthost ARGS... --help` without its usage lines (the
# text up to the first empty line), for help2man to read.
wrapper() {
  {
    echo '#!/bin/sh'
    printf '"%s"' "$vthost"
    for a in "$@"; do printf ' %s' "$a"; done
    echo ' --help | sed "1,/^\$/d"'
  } >"$tmp/bin/vthost"
  chmod +x "$tmp/bin/vthost"
}
man_of() {
  "$help2man" --no-info --no-discard-stderr --version-string="$version" "$tmp/bin/vthost"
}

commands=$("$vthost" --help | awk '/^commands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }' |
  awk '!seen[$0]++')
[ -n "$commands" ] || {
  echo "make-man.sh: '$vthost --help' lists no commands" >&2
  exit 1
}

{
  echo '[COMMANDS]'
  # printf, not echo: some shells' echo reads the backslashes.
  printf '%s\n' 'Each command takes \fB\-h\fR and \fB\-\-help\fR, which print its text below;' \
    '\fB\-\-\fR ends the options of every command.'
  for c in $commands; do
    echo ".SS \"vthost $c\""
    echo '.nf'
    "$vthost" "$c" --help | sed -n '1,/^$/p' | sed '/^$/d; s/^usage: //; s/^       //' | roff
    printf '.fi\n.PP\n'
    wrapper "$c"
    man_of | body | sed 's/^\.SS "\(.*\):"$/.PP\n.B \1/'
  done
  # The sections from the first bracketed name on (the lines before are notes).
  sed -n "/^\\[/,\$p" "$sections"
} >"$tmp/include"

wrapper
"$help2man" --no-info --no-discard-stderr --version-string="$version" --section=1 \
  --name="drive the Vantorel web installer's controls" --include="$tmp/include" "$tmp/bin/vthost" |
  sed '1s/.*/.\\" Made by make-man.sh with help2man from the --help texts of vthost./' >"$out.new"
mv -f "$out.new" "$out"
