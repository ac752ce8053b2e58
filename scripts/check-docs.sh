#!/usr/bin/env bash
# scripts/check-docs.sh [SOURCE_DIR]: checks the README and the pages of docs/, as a test does.
# - Every relative link resolves: its file or folder exists, and an anchor names a heading of
#   the page it points at.
# - A code block opened as "```LANG FILE" holds exactly the text of FILE (relative to the
#   source folder), so that a program shown in a page is the one the build compiles.
# - The README stays a front page: at most 200 lines, code blocks included, and none past 160
#   characters outside them.
# Prints each fault as FILE:LINE: what; the status is 1 when there is any.
set -euo pipefail
shopt -s nullglob
cd "${1:-$(dirname "$0")/..}"
pages=(README.md docs/*.md)
faults=0
fault() {
  echo "$1" >&2
  faults=$((faults + 1))
}

# The headings of a page as anchors: lower case, without what is no letter, digit, blank, "-"
# or "_", blanks turned into "-", a repeated anchor numbered from 1.
anchors() {
  awk '
    /^(```|~~~)/ { code = !code; next }
    code || !/^#+ / { next }
    {
      sub(/^#+ +/, ""); s = tolower($0); gsub(/[^a-z0-9 _-]/, "", s); gsub(/ /, "-", s)
      if (s in seen) { n = seen[s]++; print s "-" n } else { seen[s] = 1; print s }
    }' "$1"
}

for page in "${pages[@]}"; do
  [[ -f $page ]] || continue
  dir=$(dirname "$page")
  # One line per link outside code: LINE<TAB>TARGET; one per named block: BLOCK<TAB>LINE<TAB>FILE.
  while IFS=$'\t' read -r kind line target; do
    if [[ $kind == BLOCK ]]; then
      if [[ ! -f $target ]]; then
        fault "$page:$line: the code block names $target, which does not exist"
      elif ! awk -v start="$line" 'NR > start && /^(```|~~~)/ { exit } NR > start' "$page" |
             cmp -s - "$target"; then
        fault "$page:$line: the code block differs from $target"
      fi
      continue
    fi
    case $target in
      *://* | mailto:*) continue ;;
    esac
    file=${target%%#*}
    anchor=""
    [[ $target == *"#"* ]] && anchor=${target#*#}
    if [[ -z $file ]]; then
      resolved=$page
    else
      resolved="$dir/$file"
    fi
    if [[ ! -e $resolved ]]; then
      fault "$page:$line: the link $target leads nowhere"
    elif [[ -n $anchor ]]; then
      if [[ $resolved != *.md ]] || ! anchors "$resolved" | grep -qxF -- "$anchor"; then
        fault "$page:$line: the link $target names no heading of $resolved"
      fi
    fi
  done < <(awk '
    /^(```|~~~)/ {
      if (!code && NF >= 2) { f = $0; sub(/^[`~]+[^ ]* +/, "", f); print "BLOCK\t" NR "\t" f }
      code = !code; next
    }
    code { next }
    {
      s = $0; gsub(/`[^`]*`/, "", s)  # link syntax inside code spans is text
      while (match(s, /\]\([^) ]+\)/)) {
        print "LINK\t" NR "\t" substr(s, RSTART + 2, RLENGTH - 3)
        s = substr(s, RSTART + RLENGTH)
      }
    }' "$page")
done

# The README's length, and its long lines outside code blocks.
while IFS= read -r problem; do
  fault "README.md$problem"
done < <(awk '
  /^(```|~~~)/ { code = !code; next }
  code { next }
  length($0) > 160 { print ":" NR ": " length($0) " characters, more than 160" }
  END { if (NR > 200) print ": " NR " lines, more than 200" }' README.md)

if ((faults)); then
  echo "$faults faults in the README and docs/" >&2
  exit 1
fi
echo "README.md and ${#pages[@]} pages checked: every link resolves"
