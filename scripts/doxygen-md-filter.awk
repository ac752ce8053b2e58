# awk -v out=DIR -f scripts/doxygen-md-filter.awk PAGE...: each page of docs/ as Doxygen should
# read it, written to DIR/PAGE (see scripts/build-docs.sh), so that it reads in the reference as
# it does on the web.
# - Each section heading gets the anchor that the web form gives it (as scripts/check-docs.sh
#   forms them), named after the page (Doxygen's anchors are global): "## The registry store"
#   of settings.md is settings-the-registry-store; links to "#anchor" and "page.md#anchor"
#   follow.
# - A link to a file of the clone that is no page (../std/options.h) keeps its text only: the
#   reference stands apart from the clone.
# - A backslash or "@" before a letter is text, not a Doxygen command.
# Code blocks and code spans stay as they are (see codeSpan); lines are neither added nor
# removed.

function anchorOf(heading,    s) {
    s = tolower(heading)
    gsub(/[^a-z0-9 _-]/, "", s)
    gsub(/ /, "-", s)
    if (s in seen) return s "-" seen[s]++
    seen[s] = 1
    return s
}

function pageOf(file) {
    sub(/.*\//, "", file)
    sub(/\.md$/, "", file)
    return file
}

# A link as the reference needs it.
function mendLink(link,    target, label, page, anchor) {
    label = link
    sub(/\]\([^)]*\)$/, "", label)
    label = substr(label, 2)
    target = link
    sub(/^.*\]\(/, "", target)
    target = substr(target, 1, length(target) - 1)
    if (target ~ /^[a-z]+:/) return link
    if (target ~ /^#/) return "[" label "](#" thisPage "-" substr(target, 2) ")"
    if (target !~ /^[^\/]*\.md(#|$)/) return label
    page = target
    sub(/#.*/, "", page)
    anchor = target
    if (!sub(/^[^#]*#/, "", anchor)) return link
    return "[" label "](#" pageOf(page) "-" anchor ")"
}

# A line outside code blocks: code spans kept, links mended, the rest escaped.
function mendLine(line,    out, text, c, pair) {
    out = ""
    text = ""
    while (line != "") {
        c = substr(line, 1, 1)
        if (c == "[" && match(line, /^\[[^]]*\]\([^) ]+\)/)) {
            out = out escaped(text) mendLink(substr(line, 1, RLENGTH))
            text = ""
            line = substr(line, RLENGTH + 1)
        } else if (c == "`" && (pair = index(substr(line, 2), "`")) > 0) {
            out = out escaped(text) codeSpan(substr(line, 2, pair - 1))
            text = ""
            line = substr(line, pair + 2)
        } else {
            text = text c
            line = substr(line, 2)
        }
    }
    return out escaped(text)
}

# A code span as Doxygen takes it: one between single backticks that holds a quote before a
# blank or a sign ('H\\SOFTWARE' ...) is text to Doxygen, and code between double ones.
function codeSpan(code) {
    return code ~ /'([^A-Za-z0-9_]|$)/ ? "``" code "``" : "`" code "`"
}

function escaped(text) {
    gsub(/\\[A-Za-z]/, "\\\\&", text)
    gsub(/@[A-Za-z]/, "\\\\&", text)
    return text
}

FNR == 1 {
    if (dest != "") close(dest)
    dest = out "/" FILENAME
    thisPage = pageOf(FILENAME)
    code = 0
    split("", seen)
}

/^(```|~~~)/ { code = !code; print > dest; next }

code { print > dest; next }

# The page's title counts among its headings (a later heading of the same text is numbered)
# but keeps Doxygen's own name of the page.
/^#+ / {
    heading = $0
    sub(/^#+ +/, "", heading)
    anchor = anchorOf(heading)
    if ($0 !~ /^# /) anchor = " {#" thisPage "-" anchor "}"
    else anchor = ""
    print mendLine($0) anchor > dest
    next
}

{ print mendLine($0) > dest }
