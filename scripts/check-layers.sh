#!/usr/bin/env bash
# scripts/check-layers.sh [SOURCE_DIR]: fails on an include that runs up the build layers.
# The layers are the table of the top CMakeLists.txt, `tqx_subsystem(FOLDER DEPENDS ...)`, one
# top-level folder each: a file of one may include its own layer's headers and those of the layers
# it depends on, directly or through others, and no other. An include names a header as
# <tqx/FOLDER/...> or "FOLDER/..."; any other quoted name is resolved against the including file's
# folder (or, with a folder in it, the source root), and one that names no file there is a fault
# too (it can only be found through another layer's include path). Driver modules (drivers/) include only their own files and the C driver
# header; the string-table maker (drivers/strres/), a build-time program, also the platform layer.
# Prints each such include as FILE:LINE: includes HEADER (LAYER), above LAYER; the status is 1
# when there is any.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
[[ -f CMakeLists.txt ]] || { echo "check-layers: no CMakeLists.txt in $PWD" >&2; exit 2; }
# The table's lines, each joined onto one line.
table=$(awk '/^tqx_subsystem\(/ { line = $0; while (line !~ /\)/ && (getline more) > 0) line = line " " more
                                  print line }' CMakeLists.txt)
[[ -n $table ]] || { echo "check-layers: CMakeLists.txt names no layer" >&2; exit 2; }
dirs=(drivers)
for d in $(awk '{ sub(/^tqx_subsystem\(/, ""); sub(/[ )].*/, ""); print }' <<<"$table"); do
  dirs+=("$d")
done
existing=()
for d in "${dirs[@]}"; do [[ -d $d ]] && existing+=("$d"); done
# FILE:LINE:HEADER:KIND, KIND "tqx" for <tqx/...> and "quoted" for "...", with a quoted name
# resolved against the file's folder ("-" where no such file exists).
grep -rn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<tqx/)' --include='*.h' --include='*.cpp' \
  --include='*.c' --include='*.inc' "${existing[@]}" | sort -u |
  while IFS= read -r hit; do
    file=${hit%%:*} rest=${hit#*:} lineNo=${rest%%:*} text=${rest#*:}
    if [[ $text =~ \<tqx/([^\>]+)\> ]]; then
      printf '%s:%s:%s:tqx\n' "$file" "$lineNo" "${BASH_REMATCH[1]}"
    elif [[ $text =~ \"([^\"]+)\" ]]; then
      name=${BASH_REMATCH[1]} beside=-
      if [[ -f $(dirname "$file")/$name ]]; then
        beside=$(realpath -m --relative-to=. "$(dirname "$file")/$name")
      elif [[ $name == */* && -f $name ]]; then
        beside=$name  # a path from the source root (drivers/sim/...)
      fi
      printf '%s:%s:%s:quoted:%s\n' "$file" "$lineNo" "$name" "$beside"
    fi
  done |
  awk -F: -v table="$table" '
    BEGIN {
      n = split(table, lines, "\n")
      for (i = 1; i <= n; i++) {
        line = lines[i]; sub(/^tqx_subsystem\(/, "", line); sub(/\)[ \t]*$/, "", line)
        k = split(line, w, /[ \t]+/); name = w[1]; names[name] = 1; mode = ""
        for (j = 2; j <= k; j++) {
          if (w[j] == "DEPENDS") { mode = w[j]; continue }
          if (mode == "DEPENDS") deps[name] = deps[name] " " w[j]
        }
      }
      # What each layer may include: itself and every layer below it.
      for (a in names) { below[a, a] = 1; reach(a, a) }
    }
    function reach(top, from,   list, m, x) {
      m = split(deps[from], list, " ")
      for (x = 1; x <= m; x++)
        if ((list[x] in names) && !((top, list[x]) in below)) { below[top, list[x]] = 1; reach(top, list[x]) }
    }
    # The layer of a path: its top-level folder when that is a layer, else "".
    function layer(path,   top) {
      top = path; sub(/\/.*/, "", top)
      return (top in names) && top != path ? top : ""
    }
    {
      file = $1; lineNo = $2; header = $3; kind = $4; beside = $5
      if (kind == "quoted") {
        if (layer(header) != "") kind = "tqx"
        else if (beside == "-") {
          print file ":" lineNo ": includes \"" header "\", which names no file beside it"
          faults++; next
        } else header = beside
      }
      if (index(file, "drivers/") == 1) {
        tool = index(file, "drivers/strres/") == 1 && index(header, "platform/") == 1
        if (!tool && index(header, "drivers/") != 1 && header != "boards/driver_interface.h") {
          print file ":" lineNo ": includes " header ", and a driver module includes only the C driver header"
          faults++
        }
        next
      }
      from = layer(file); to = layer(header)
      if (from == "" || to == "" || ((from, to) in below)) next
      print file ":" lineNo ": includes " header " (" to "), above " from
      faults++
    }
    END { exit faults > 0 }' || { echo "check-layers: includes run up the layers (see above)" >&2; exit 1; }
# One form for a layer's own headers: FOLDER/internal/NAME.h, never NAME_internal.h beside the
# public ones.
stray=$(find "${existing[@]}" -name '*_internal.*' | sort)
if [[ -n $stray ]]; then
  printf "%s: a layer's own header belongs in its internal/ folder, without the suffix\n" $stray
  echo "check-layers: internal headers outside internal/ (see above)" >&2
  exit 1
fi
echo "check-layers: every include points down the layers"
