# awk -v out=DIR -f scripts/doxygen-filter.awk HEADER...: each public header as Doxygen should
# read it, written to DIR/HEADER (scripts/build-docs.sh runs Doxygen over DIR; one run for all
# headers, as a filter of Doxygen's own would start a process for each header every time another
# includes it). The headers describe a declaration in the plain comment lines standing directly
# above it; Doxygen reads only its own comment forms, so this turns such a run of full-line "//"
# comments into "///" (a "/* */" block into "/** */") and the file's opening comment into the
# file's own description. Trailing comments, comments inside function bodies, comments above a
# blank line or a preprocessor line (other than #define) and comments inside a declaration that
# spans lines stay as they are. In those it turns, the characters that Doxygen would take as
# commands or markup (\ @ < > & # %) are escaped outside code spans and quotes, so that they read
# as their authors wrote them. Lines are neither added nor removed: Doxygen's line numbers stay the
# header's.

# The text of a comment (its lines joined by newlines) with Doxygen's command and markup
# characters escaped, except in a code span (a pair of backticks on one line) and between a pair
# of double quotes within a paragraph, which Doxygen takes as they are.
function escaped(text,    out, i, c, rest, pair, end) {
    out = ""
    while (text != "") {
        if (!match(text, /[`"\\@<>&#%:]/)) { out = out text; break }
        out = out substr(text, 1, RSTART - 1)
        c = substr(text, RSTART, 1)
        rest = substr(text, RSTART + 1)
        if (c == "`") {
            pair = index(rest, "`")
            end = index(rest, "\n")
            if (pair && (!end || pair < end)) {
                out = out codeSpan(substr(rest, 1, pair - 1))
                rest = substr(rest, pair + 1)
            } else {
                out = out c
            }
        } else if (c == "\"") {
            pair = index(rest, "\"")
            end = match(rest, /\n[ \t]*\n/) ? RSTART : 0
            if (pair && (!end || pair < end)) {
                out = out c substr(rest, 1, pair)
                rest = substr(rest, pair + 1)
            } else {
                out = out c
            }
        } else if (c == ":") {
            # A "::" after no name (qcPelRoot<q_UInt8>::copyToDestination) asks for a link.
            if (substr(rest, 1, 1) == ":" && out !~ /[A-Za-z0-9_]$/) {
                out = out "\\::"
                rest = substr(rest, 2)
            } else {
                out = out c
            }
        } else {
            out = out "\\" c
        }
        text = rest
    }
    return out
}

# A code span as Doxygen takes it: one between single backticks that holds a quote before a
# blank or a sign (`'H\\SOFTWARE'`) is text to Doxygen, and code between double ones.
function codeSpan(code) {
    return code ~ /'([^A-Za-z0-9_]|$)/ ? "``" code "``" : "`" code "`"
}

# Prints the pending comment run: as documentation when `doc` is 1, as the file's description
# when it is 2 (\file closes its last line), else unchanged. Each line is split into its comment
# marks with the blank after them (lead, tail) and its text, which is escaped.
function flush(doc,    i, k, p, first, code, line, text, parts, segment) {
    if (doc) {
        for (i = 1; i <= n; i++) {
            line = run[i]
            lead[i] = tail[i] = ""
            if (kindOfRun == "line" || i == 1) {
                p = index(line, kindOfRun == "line" ? "//" : "/*")
                lead[i] = substr(line, 1, p + 1) (kindOfRun == "line" ? "/" : "*")
                line = substr(line, p + 2)
                if (substr(line, 1, 1) == " ") {
                    lead[i] = lead[i] " "
                    line = substr(line, 2)
                }
            } else if (match(line, /^[ \t]*\*([ \t]|$)/) && line !~ /^[ \t]*\*\//) {
                lead[i] = substr(line, 1, RLENGTH)
                line = substr(line, RLENGTH + 1)
            }
            if (kindOfRun == "block" && i == n) {
                tail[i] = substr(line, index(line, "*/"))
                line = substr(line, 1, index(line, "*/") - 1)
            }
            body[i] = line
        }
        # A line indented four places past the text, after a blank one or another such, is a
        # code block: Doxygen shows it as it is. The other lines are escaped a paragraph at a time.
        for (i = 1; i <= n; i++) {
            code = body[i] ~ /^(    |\t)/ && i > 1 && (body[i - 1] ~ /^[ \t]*$/ || isCode[i - 1])
            isCode[i] = code
            if (code) {
                parts[i] = body[i]
                continue
            }
            for (first = i; i < n && !(body[i + 1] ~ /^(    |\t)/ && body[i] ~ /^[ \t]*$/); i++) {}
            text = body[first]
            for (k = first + 1; k <= i; k++) text = text "\n" body[k]
            split(escaped(text), segment, "\n")
            for (k = first; k <= i; k++) parts[k] = segment[k - first + 1]
        }
        for (i = 1; i <= n; i++) {
            line = lead[i] parts[i]
            if (doc == 2 && i == n) line = line (kindOfRun == "line" ? " \\file" : " \\file ")
            run[i] = line tail[i]
        }
    }
    for (i = 1; i <= n; i++) print run[i] > dest
    n = 0
}

# Whether a code line is one that Doxygen documents from the comment above it.
function documentable(line) {
    if (line ~ /^[ \t]*$/ || line ~ /^[ \t]*}/) return 0
    if (line ~ /^[ \t]*#/) return line ~ /^[ \t]*#[ \t]*define[ \t]/
    if (line ~ /^[ \t]*(public|private|protected)[ \t]*:/) return 0
    if (line ~ /^[ \t]*(static_assert|qmDriverStaticAssert)[ \t]*\(/) return 0
    if (line ~ /^[ \t]*(extern[ \t]+)?template[ \t]+(class|struct)[ \t]/) return 0
    if (line ~ /^[ \t]*using[ \t]+namespace[ \t]/) return 0
    return 1
}

# Whether the declaration text before a "{" opens a scope of declarations (class, struct,
# union, enum, namespace, extern "C") rather than a function body or an initialiser.
function opensScope(text,    i, c, depth, p) {
    if (text ~ /^[ \t]*template[ \t]*</) {
        depth = 0
        for (i = index(text, "<"); i <= length(text); i++) {
            c = substr(text, i, 1)
            if (c == "<") depth++
            else if (c == ">" && --depth == 0) break
        }
        text = substr(text, i + 1)
    }
    if (text ~ /extern[ \t]*""/) return 1
    p = index(text, "(")
    if (p) text = substr(text, 1, p - 1)
    return text ~ /(^|[^A-Za-z0-9_])(class|struct|union|enum|namespace)([^A-Za-z0-9_]|$)/
}

# Follows the braces of a code line: `bodies` counts the open function bodies and initialisers,
# `pending` holds the declaration text since the last ";", "{" or "}".
function scan(line,    i, c) {
    gsub(/\\./, "", line)
    gsub(/"[^"]*"/, "\"\"", line)
    gsub(/'[^']*'/, "''", line)
    sub(/\/\/.*/, "", line)
    gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, " ", line)
    for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c == "{") {
            scopeIsBody[++depth] = !opensScope(pending)
            if (scopeIsBody[depth]) bodies++
            pending = ""
        } else if (c == "}") {
            if (depth > 0 && scopeIsBody[depth--]) bodies--
            pending = ""
        } else if (c == ";") {
            pending = ""
        } else {
            pending = pending c
        }
    }
    pending = pending " "
    # An access label, or a line that only calls a macro (qmDeclareException(X)), ends nothing
    # with ";" but stands alone. (A function's head alone on its line may pass for a call: what
    # follows it, its body or its initialisers, opens no scope either way.)
    if (pending ~ /^[ \t]*(public|private|protected)[ \t]*:[ \t]*$/ ||
        pending ~ /^[ \t]*qm[A-Za-z0-9_]*[ \t]*$/ ||
        pending ~ /^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*\(.*\)[ \t]*$/)
        pending = ""
}

# Each file starts afresh, in its own copy.
FNR == 1 {
    if (dest != "") {
        flush(0)
        close(dest)
    }
    dest = out "/" FILENAME
    n = depth = bodies = seenCode = inMacro = inBlock = inSpecialisation = 0
    pending = ""
}

inMacro { print > dest; inMacro = /\\$/; next }

# An explicit specialisation that only declares (a member defined in a source file) is left out
# of the reference, comments above it unchanged: Doxygen finds no member of the template to
# match it with. One with a body is a class of its own, which its comments describe.
inSpecialisation {
    special[++specials] = $0
    scan($0)
    if (index($0, "{")) {
        flush(1)
        for (i = 1; i <= specials; i++) print special[i] > dest
        inSpecialisation = 0
    } else if (index($0, ";")) {
        flush(0)
        for (i = 1; i <= specials; i++) {
            line = special[i]
            if (i == 1) line = "/** \\cond */ " line
            if (i == specials) line = line " /** \\endcond */"
            print line > dest
        }
        inSpecialisation = 0
    }
    next
}

inBlock {
    run[++n] = $0
    if (index($0, "*/")) inBlock = 0
    next
}

/^[ \t]*\/\/[\/!]/ { flush(0); print > dest; seenCode = 1; next }

/^[ \t]*\/\// {
    if (n && kindOfRun != "line") flush(0)
    if (!n) { kindOfRun = "line"; runStart = FNR }
    run[++n] = $0
    next
}

/^[ \t]*\/\*[^*!]/ || /^[ \t]*\/\*$/ {
    flush(0)
    p = index($0, "*/")
    if (p == 0 || substr($0, p + 2) ~ /^[ \t]*$/) {
        kindOfRun = "block"
        runStart = FNR
        run[++n] = $0
        inBlock = p == 0
        next
    }
}

{
    # The comments above an explicit specialisation wait for what it is (see above).
    if (bodies == 0 && pending ~ /^[ \t]*$/ && $0 ~ /^[ \t]*template[ \t]*<[ \t]*>[ \t]*$/) {
        seenCode = 1
        scan($0)
        special[specials = 1] = $0
        inSpecialisation = 1
        next
    }
    if (n) {
        if (!seenCode && runStart == 1 && ($0 ~ /^[ \t]*$/ || $0 ~ /^[ \t]*#/))
            flush(2)
        else
            flush(bodies == 0 && pending ~ /^[ \t]*$/ && documentable($0))
    }
    if ($0 ~ /^[ \t]*#/) {
        seenCode = 1
        inMacro = /\\$/
        print > dest
        next
    }
    if ($0 !~ /^[ \t]*$/) {
        seenCode = 1
        scan($0)
    }
    print > dest
}

END { if (dest != "") flush(0) }
