#!/bin/sh
# Makes the bash completion of vthost from its own --help texts:
#
#   make-completion.sh VTHOST OUT
#
# The commands come from the "commands:" list of `vthost --help`; for each,
# `vthost COMMAND --help` gives its options (the words at the start of each
# line of its options list), what each option's value is (a placeholder
# naming a FILE or a DIR completes file or folder names, any other is typed
# by hand), the words that may follow the command (a lower-case word after
# it in a usage line, as in "trust add KEY") and whether its arguments are
# files (a usage line naming MODULE, FILE, BOOTINF or DIR).
set -eu
vthost=$1
out=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vt-completion.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# Help texts need no platform root; should one be made, it stays here.
VT_ROOT="$tmp/root"
export VT_ROOT

commands=$("$vthost" --help | awk '/^commands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }' |
  awk '!seen[$0]++')
[ -n "$commands" ] || {
  echo "make-completion.sh: '$vthost --help' lists no commands" >&2
  exit 1
}
top=$("$vthost" --help | awk '/^options:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  -/ {
  sub(/^  /, ""); n = split($0, w, /, /); for (i = 1; i <= n; i++) { split(w[i], x, " "); print x[1] } }' | tr '\n' ' ')

# One case branch of the completion function for a command, from its help.
branch() { # branch COMMAND
  "$vthost" "$1" --help | awk -v command="$1" '
    function add(list, word) { return list == "" ? word : list " " word }
    /^usage: / { usage = 1 }
    usage && /^$/ { usage = 0; next }
    usage {
      line = $0; sub(/^usage: /, "", line); sub(/^ +/, "", line)
      n = split(line, w, " ")
      if (w[1] == "vthost" && n >= 3 && w[3] ~ /^[a-z]+(\|[a-z]+)*$/) {
        m = split(w[3], s, "|"); for (i = 1; i <= m; i++) if (!(s[i] in seen)) { seen[s[i]] = 1; sub_words = add(sub_words, s[i]) }
      }
      for (i = 1; i <= n; i++) if (w[i] ~ /^(MODULE|[A-Z]*FILE|BOOTINF|DIR)$/) positional = "files"
      next
    }
    /^[a-z]+:$/ { in_options = ($0 == "options:"); next }
    /^[^ ]/ { in_options = 0 }
    in_options && /^  [-\/]/ {
      spec = substr($0, 3); sub(/  .*/, "", spec)
      n = split(spec, items, /, /)
      value = ""
      for (i = 1; i <= n; i++) {
        m = split(items[i], x, " ")
        if (m >= 2) value = x[2]
        names[i] = x[1]
      }
      for (i = 1; i <= n; i++) {
        if (names[i] == "--") continue
        options = add(options, names[i])
        if (value ~ /FILE/) files = add(files, names[i])
        else if (value ~ /DIR/) dirs = add(dirs, names[i])
        else if (value != "") values = add(values, names[i])
      }
    }
    END {
      # Every command takes --help, listed or not.
      if ((" " options " ") !~ / --help /) options = add(options, "-h --help")
      printf "    %s)\n", command
      printf "      options=\x27%s\x27\n", options
      printf "      files=\x27%s\x27 dirs=\x27%s\x27 values=\x27%s\x27\n", files, dirs, values
      printf "      words=\x27%s\x27 positional=\x27%s\x27\n", sub_words, positional
      printf "      ;;\n"
    }'
}

{
  cat <<'HEAD'
# bash completion of vthost: its commands, each command's options, file and
# folder names where an option or argument names one.
# Made by make-completion.sh from the --help texts of vthost.
_vthost() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command="" at i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *)
        command=${COMP_WORDS[i]}
        at=$i
        break
        ;;
    esac
  done
  COMPREPLY=()
  local options files dirs values words positional
  case $command in
    "")
HEAD
  printf "      mapfile -t COMPREPLY < <(compgen -W '%s' -- \"\$cur\")\n" "$(printf '%s' "$commands" | tr '\n' ' ') $top"
  printf '      return\n      ;;\n'
  for c in $commands; do
    branch "$c"
  done
  cat <<'TAIL'
    *) return ;;
  esac
  # After an option that takes a value: names for files and folders,
  # nothing for other values.
  if [[ " $files " == *" $prev "* || " $dirs " == *" $prev "* ]]; then
    compopt -o filenames 2>/dev/null
    if [[ " $files " == *" $prev "* ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    fi
    return
  fi
  [[ " $values " == *" $prev "* ]] && return
  if [[ $cur == [-/]* && -n $options ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    [[ $cur == /* && ${#COMPREPLY[@]} -gt 0 ]] && return
    [[ $cur == -* ]] && return
  fi
  if [[ -n $words && $COMP_CWORD -eq $((at + 1)) ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    return
  fi
  if [[ $positional == files ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _vthost vthost
TAIL
} >"$out.new"
mv -f "$out.new" "$out"
