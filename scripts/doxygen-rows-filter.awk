# doxygen-rows-filter.awk: for the API reference, writes each property class's row accessors out
# as documented members. A property class declares its values as rows of an X-macro list
# (props/prop_rows.h), which Doxygen cannot see through: in the copy Doxygen reads, each
# `qmPropertyRows(CLASS, ROWS)` becomes the getter and setter of every row of ROWS, with what the
# value is, its default, its check, the driver setting it is sent as and its first archive version.
# Run as: awk -f doxygen-rows-filter.awk phase=1 HEADER... phase=2 HEADER...
# (the first pass reads every row list, the second rewrites each header in place).

# The row lists: `#define qmNameRows(X, C)` and its continuation lines, one X(...) per row.
phase == 1 && /^#define qm[A-Za-z0-9_]*Rows\(X, C\)/ {
    name = $2; sub(/\(.*/, "", name)
    text = $0
    while (text ~ /\\[ \t]*$/ && (getline more) > 0) { sub(/\\[ \t]*$/, "", text); text = text " " more }
    sub(/^#define [^)]*\)/, "", text)
    n = 0
    while (match(text, /X\(C,[^)]*\)/)) {
        row = substr(text, RSTART + 5, RLENGTH - 6)
        text = substr(text, RSTART + RLENGTH)
        gsub(/[ \t]+/, " ", row); sub(/^ /, "", row)
        rows[name, ++n] = row
    }
    count[name] = n
    next
}
phase == 1 { next }

FNR == 1 && phase == 2 { if (file != "") flush(); file = FILENAME; body = "" }

phase == 2 && /^[ \t]*qmPropertyRows\([A-Za-z0-9_]*, *[A-Za-z0-9_]*\)/ {
    line = $0; sub(/^[ \t]*qmPropertyRows\(/, "", line); sub(/\).*/, "", line)
    split(line, w, /, */); cls = w[1]; list = w[2]
    if (!(list in count)) { body = body $0 "\n"; next }
    body = body "  public:\n"
    for (i = 1; i <= count[list]; i++) {
        k = split(rows[list, i], f, /, */)
        type = f[1]; getter = f[2]; setter = "set" f[3]; def = f[4]; rule = f[5]; op = f[6]; since = f[7]
        sub(/^&/, "", rule); sub(/^C::/, cls "::", rule); sub(/^&/, "", op)
        sent = op == "qmNoForward" ? "sent with the rest of the class's group when attached" \
                                   : "sent to the attached FIFO as `" op "`"
        kept = since == "qmNotArchived" ? "not archived" : "archived from version " since
        check = rule == "qf_anyValue" ? "any value is taken" : "checked by `" rule "`: a refused value throws BadParams"
        num = getter; gsub(/[^0-9]/, "", num)
        what = num != "" ? "The value of driver setting " num : "The value `" getter "`"
        body = body "    /// " what " (default " def "; " kept ").\n"
        body = body "    " type " " getter "() const;\n"
        body = body "    /// Sets " tolower(substr(what, 1, 1)) substr(what, 2) "; " check "; " sent ".\n"
        body = body "    void " setter "(" type " value);\n"
    }
    body = body "    /// Binds the property to a FIFO's implementation (null: none); values set while it is\n"
    body = body "    /// bound are sent to it.\n    void attach(qc_AcqFifo* fifo);\n"
    body = body "    /// Stores or loads the values of the archive's version.\n    int archive(qcArchive& a) override;\n"
    next
}
phase == 2 { body = body $0 "\n" }

function flush() { printf "%s", body > file; close(file) }
END { if (file != "") flush() }
