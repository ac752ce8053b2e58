#!/usr/bin/env bash
# scripts/check-layers.sh [SOURCE_DIR]: fails on an include that runs up the build layers.
# The layers are the subsystem targets of the top CMakeLists.txt (`tqx_subsystem(NAME DIRS ...
# EXCLUDE REGEX DEPENDS ...)`): a file of one may include its own layer's headers and those of
# the layers it depends on, directly or through others, and no other. A file belongs to the
# subsystem whose folder holds it most closely (qip/xform/ is not qip's). Driver modules
# (drivers/) include only their own files and the C driver header; the string-table maker
# (drivers/strres/), a build-time program, also the platform layer. Prints each such include as
# FILE:LINE: includes HEADER (LAYER), above LAYER; the status is 1 when there is any.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
[[ -f CMakeLists.txt ]] || { echo "check-layers: no CMakeLists.txt in $PWD" >&2; exit 2; }
# The subsystem lines, each joined onto one line.
table=$(awk '/^tqx_subsystem\(/ { line = $0; while (line !~ /\)/ && (getline more) > 0) line = line " " more
                                  print line }' CMakeLists.txt)
[[ -n $table ]] || { echo "check-layers: CMakeLists.txt names no subsystem" >&2; exit 2; }
dirs=(drivers)
for d in $(awk '{ sub(/.*DIRS /, ""); sub(/ (EXCLUDE|DEPENDS) .*/, ""); sub(/\).*/, ""); print }' <<<"$table"); do
  dirs+=("$d")
done
existing=()
for d in "${dirs[@]}"; do [[ -d $d ]] && existing+=("$d"); done
grep -rn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' \
  --include='*.c' "${existing[@]}" | sort -u |
  awk -v table="$table" '
    BEGIN {
      n = split(table, lines, "\n")
      for (i = 1; i <= n; i++) {
        line = lines[i]; sub(/^tqx_subsystem\(/, "", line); sub(/\)[ \t]*$/, "", line)
        k = split(line, w, /[ \t]+/); name = w[1]; mode = ""
        for (j = 2; j <= k; j++) {
          if (w[j] == "DIRS" || w[j] == "EXCLUDE" || w[j] == "DEPENDS") { mode = w[j]; continue }
          if (mode == "DIRS") { ndirs++; dirOf[ndirs] = w[j] "/"; ownerOf[ndirs] = name }
          else if (mode == "EXCLUDE") exclude[name] = w[j]
          else if (mode == "DEPENDS" && w[j] ~ /^tqx_/) deps[name] = deps[name] " " w[j]
        }
        names[name] = 1
      }
      # What each layer may include: itself and every layer below it.
      for (a in names) { below[a, a] = 1; reach(a, a) }
    }
    function reach(top, from,   list, m, x) {
      m = split(deps[from], list, " ")
      for (x = 1; x <= m; x++)
        if (!((top, list[x]) in below)) { below[top, list[x]] = 1; reach(top, list[x]) }
    }
    # The subsystem of a path: the one whose folder holds it most closely, or "".
    function layer(path,   i, best, len) {
      best = ""; len = 0
      for (i = 1; i <= ndirs; i++) {
        if (index(path, dirOf[i]) != 1 || length(dirOf[i]) <= len) continue
        if (ownerOf[i] in exclude && path ~ exclude[ownerOf[i]]) continue
        best = ownerOf[i]; len = length(dirOf[i])
      }
      return best
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); lineNo = rest; sub(/:.*/, "", lineNo)
      header = rest; sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
      if (index(file, "drivers/") == 1) {
        tool = index(file, "drivers/strres/") == 1 && index(header, "platform/") == 1
        if (!tool && index(header, "drivers/") != 1 && header != "acq/boards/driver_interface.h" && header !~ /^[^\/]*$/) {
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
echo "check-layers: every include points down the layers"
