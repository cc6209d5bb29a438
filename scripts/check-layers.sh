#!/usr/bin/env bash
# Checks every quoted include against the layers (CONTRIBUTING.md):
#  - a module (request/, starter/, common/, placebo/) or the container
#    (host/) reaches the platform only through the Windows-named headers of
#    platform/include and vtplatform.h, never through a folder of the
#    platform (the build catches internal headers already; this also keeps
#    the public folder headers out, so modules read as written for the
#    platform they were designed for);
#  - a folder of the platform includes only the folders below it, the same
#    table as the object libraries' links in platform/*/CMakeLists.txt.
# Prints one line per offending include and exits 1 if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
offend() {
  printf '%s: includes "%s": %s\n' "$1" "$2" "$3" >&2
  status=1
}

# The quoted includes of a file, one per line.
includes() {
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1"
}

platform_folders=(afx base gdi ole registry resource shell sock user wininet)
is_platform_folder() {
  local f
  for f in "${platform_folders[@]}"; do
    [[ $1 == "$f" ]] && return 0
  done
  return 1
}

# What each folder of the platform may include besides itself, with what
# those include in turn.
declare -A below=(
  [base]=""
  [resource]="base"
  [registry]="base"
  [shell]="base registry"
  [afx]="base resource"
  [gdi]="base resource afx"
  [user]="base resource registry afx gdi"
  [sock]="base resource registry afx gdi user"
  [ole]="base resource registry afx gdi user"
  [wininet]="base registry resource"
)

for part in "${platform_folders[@]}"; do
  while IFS= read -r file; do
    while IFS= read -r inc; do
      folder=${inc%%/*}
      [[ $inc == */* ]] || continue
      is_platform_folder "$folder" || continue
      [[ $folder == "$part" ]] && continue
      [[ " ${below[$part]} " == *" $folder "* ]] && continue
      offend "$file" "$inc" "platform/$part does not build on platform/$folder"
    done < <(includes "$file")
  done < <(find "platform/$part" -name '*.h' -o -name '*.cpp' | sort)
done

for component in request starter common placebo host; do
  while IFS= read -r file; do
    dir=$(dirname "$file")
    while IFS= read -r inc; do
      # The component's own headers, by path from the file or from the
      # component's folder.
      [[ -e $dir/$inc || -e $component/$inc ]] && continue
      [[ -e platform/include/$inc ]] && continue
      folder=${inc%%/*}
      if [[ $inc == */* ]] && is_platform_folder "$folder"; then
        offend "$file" "$inc" "modules and the container use the headers of platform/include"
      fi
    done < <(includes "$file")
  done < <(find "$component" -path '*/tests' -prune -o \( -name '*.h' -o -name '*.cpp' \) -print | sort)
done

exit "$status"
