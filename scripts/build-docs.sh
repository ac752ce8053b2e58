#!/usr/bin/env bash
# scripts/build-docs.sh [--if-installed] [OUTPUT]: generates the API reference with Doxygen from
# the public headers (those installed under include/tqx/) and the pages of docs/, into
# OUTPUT/html (default build/docs/html; open index.html). Installs Doxygen first when it is
# missing, or with --if-installed ends with status 77 instead (the test's "skipped").
# Doxygen's warnings go to OUTPUT/warnings.txt. A broken reference, a doc-comment error, a class
# without a description (nested classes too) or an undocumented member of the starting classes
# (see below) goes to standard error and makes the status 1; the other undocumented members are
# counted.
set -euo pipefail
cd "$(dirname "$0")/.."
if_installed=0
if [[ ${1:-} == --if-installed ]]; then
  if_installed=1
  shift
fi
out=${1:-build/docs}
if ! command -v doxygen >/dev/null; then
  if ((if_installed)); then
    echo "doxygen is not installed: no API reference" >&2
    exit 77
  fi
  scripts/setup-deps.sh
fi
# The public headers are the ones the install copies: those of the layer folders (the table of the
# top CMakeLists.txt and the console entry's folder) outside internal/. Their comments are in
# Doxygen's own form, so Doxygen reads them as
# they stand; the pages go through the page filter. Both are read from a copy in OUTPUT/src, so
# that each file is named as it is in the clone.
read -ra listed <<<"$(sed -n 's/^tqx_\(subsystem\|console\)(\([a-z]*\).*/\2/p' CMakeLists.txt | tr '\n' ' ')"
dirs=()
for d in "${listed[@]}"; do
  if [[ -d $d ]]; then dirs+=("$d"); fi
done
version=$(sed -n 's/^project(TQX VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
if ((${#dirs[@]} == 0)) || [[ -z $version ]]; then
  echo "no layer folders or version found in CMakeLists.txt" >&2
  exit 2
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/src
rm -rf "$src" "$out/html" "$out/warnings.txt"
mapfile -t headers < <(find "${dirs[@]}" -name '*.h' ! -path '*/internal/*' |
                       sort)
pages=(docs/*.md)
declare -A folders=()
for f in "${headers[@]}" "${pages[@]}"; do folders[$src/${f%/*}]=1; done
mkdir -p "${!folders[@]}"
cp --parents "${headers[@]}" "$src"
# The headers include each other as <tqx/FOLDER/...>: the copy is that include root too.
ln -s . "$src/tqx"
# The property classes' row accessors, written out as members for Doxygen to document.
mapfile -t rowed < <(cd "$src" && grep -l 'qmPropertyRows(' "${headers[@]}")
if ((${#rowed[@]})); then
  (cd "$src" && awk -f "$OLDPWD/scripts/doxygen-rows-filter.awk" phase=1 "${headers[@]}" phase=2 "${rowed[@]}")
fi
awk -v out="$src" -f scripts/doxygen-md-filter.awk "${pages[@]}"
{
  cat docs/Doxyfile
  echo "INPUT = ${dirs[*]} docs"
  echo "PROJECT_NUMBER = $version"
  echo "OUTPUT_DIRECTORY = $out"
  echo "WARN_LOGFILE = $out/warnings.txt"
} | (cd "$src" && doxygen -)
# Every class needs a description, and so does every member of the classes a program meets on
# the way to its first frame and of their bases (every qc...Prop class is a base of qcAcqProps):
# those warnings fail the reference as any other does. Other members without one are counted;
# Doxygen names such a member again in every class that inherits it, so the count is of distinct
# members, written to OUTPUT/undocumented.txt.
start='qcBoard|qcFrameGrabber|qcVideoFormat|qcAcqFifo|qcGreyAcqFifo|qcAcqImage|qcPelBuffer'
start+='|qcPelBuffer_const|qc_PelBuffer|qc_PelRoot|qcRepBase|qcRemoteObject|qcPersistent'
start+='|qcException|qcExceptionWithString|qcAnalogAcqProps|qcAcqProps|qc[A-Za-z0-9]*Prop'
start+='|qcCompleteArgs'
undocumented='warning: Member .* is not documented\.$'
startMember="warning: Member .* of (class|struct) ($start)(<[^:]*>)?(::[A-Za-z0-9_]+)* is not documented\\.$"
touch "$out/warnings.txt"
sed -i "s|$src/||g" "$out/warnings.txt"
# Doxygen does not warn of a class without a description, nested or not: its class list (every
# class and struct, nested ones under their outer class) shows the brief description of each,
# blank for a class that has none. Each such row is a fault, named as the class is: the page's
# file name decoded (Doxygen writes "_1" for ":", "__" for "_", "_3" and "_4" for "<" and ">").
undescribed=$(awk '
  function decode(s,    out, i, c, n) {
    sub(/^(class|struct|union)/, "", s); sub(/\.html$/, "", s)
    out = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      n = substr(s, i + 1, 1)
      if (c != "_") { out = out c; continue }
      if (n == "_") { out = out "_"; i++ }
      else if (n == "1") { out = out ":"; i++ }
      else if (n == "3") { out = out "<"; i++ }
      else if (n == "4") { out = out ">"; i++ }
      else if (n == "0" && substr(s, i + 2, 1) == "0") { out = out ","; i += 2 }
      else if (n == "0" && substr(s, i + 2, 1) == "1") { out = out " "; i += 2 }
      else out = out c
    }
    return out
  }
  /<tr id="row_/ && /class="icon">[^N]</ && /<td class="desc"><\/td>/ {
    if (match($0, /href="[^"]*"/)) print decode(substr($0, RSTART + 6, RLENGTH - 7))
  }' "$out/html/annotated.html" 2>/dev/null | sort -u)
if [[ ! -s $out/html/annotated.html ]]; then
  echo "warning: Doxygen wrote no class list ($out/html/annotated.html)" >>"$out/warnings.txt"
fi
while IFS= read -r name; do
  [[ -n $name ]] && echo "warning: Compound $name has no description." >>"$out/warnings.txt"
done <<<"$undescribed"
grep -E "$undocumented" "$out/warnings.txt" | grep -Ev "$startMember" | sort -u \
  >"$out/undocumented.txt" || true
{
  grep -Ev "$undocumented" "$out/warnings.txt" || true
  grep -E "$startMember" "$out/warnings.txt" | sort -u || true
} >"$out/faults.txt"
echo "$(wc -l <"$out/undocumented.txt") members outside the starting classes have no" \
     "description: see $out/undocumented.txt"
if [[ -s $out/faults.txt ]]; then
  cat "$out/faults.txt" >&2
  echo "$(grep -c 'warning:' "$out/faults.txt") Doxygen warnings: see $out/faults.txt" >&2
  exit 1
fi
echo "API reference: $out/html/index.html"
