/*
 * Builds function signatures, orders them for use as map keys and renders them as declarations.
 * The constructors fill the fields and then store a packed hash, which lessThan compares before it
 * looks at any text. Code that changes a field afterwards must call computeHash again, or lookups
 * go by the old value.
 */
#include <cstdarg>

#include <tqx/std/classname.h>
#include <tqx/std/rpc/signature.h>

namespace {

const char* orEmpty(const char* text) {
    return text ? text : "";
}

// Byte-wise order with the shorter text first on an equal common part; true when a is before b,
// and sets `decided` when the two differ.
bool textBefore(const std::string& a, const std::string& b, bool& decided) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) {
            decided = true;
            return ca < cb;
        }
    }
    decided = a.size() != b.size();
    return a.size() < b.size();
}

}  // namespace

qcRPCSignature::qcRPCSignature() : flags(16), hash(0) {
    computeHash();
}

// The variable arguments are C strings: first the argument types, then a name and a value for each
// template parameter. The counts must match what is passed, since va_arg cannot detect the end; a
// null string becomes an empty one.
qcRPCSignature::qcRPCSignature(const char* name_, q_UInt8 flags_, const char* returnType_,
                               q_Int32 argumentCount, q_Int32 templateCount, ...)
    : flags(flags_), name(orEmpty(name_)), returnType(orEmpty(returnType_)), hash(0) {
    // Negative counts from a careless caller mean "none" rather than a huge allocation.
    const std::size_t nArgs = argumentCount > 0 ? static_cast<std::size_t>(argumentCount) : 0;
    const std::size_t nTemplates = templateCount > 0 ? static_cast<std::size_t>(templateCount) : 0;
    argumentTypes.resize(nArgs);
    templateValues.resize(nTemplates);
    templateNames.resize(nTemplates);
    va_list args;
    va_start(args, templateCount);
    for (std::size_t i = 0; i < nArgs; ++i) argumentTypes[i] = orEmpty(va_arg(args, const char*));
    for (std::size_t i = 0; i < nTemplates; ++i) {
        // Name and value are read in separate statements because their order in the call matters.
        templateNames[i] = orEmpty(va_arg(args, const char*));
        templateValues[i] = qf_normalizeClassName(orEmpty(va_arg(args, const char*)));
    }
    va_end(args);
    computeHash();
}

// Packs, from the top bit down, 14 bits of the name's byte sum, then the low bits of the template
// count (2), argument count (3), return type length (3), name length (6) and flags (4). Name "ab",
// one argument, return type "int" and flags 16 give 195<<18 | 1<<13 | 3<<10 | 2<<4 = 51129376;
// flag 16 lies outside the mask.
void qcRPCSignature::computeHash() {
    q_UInt32 sum = 0;
    for (char c : name) sum += static_cast<unsigned char>(c);
    const auto t = static_cast<q_UInt32>(templateValues.size());
    const auto a = static_cast<q_UInt32>(argumentTypes.size());
    const auto r = static_cast<q_UInt32>(returnType.size());
    const auto n = static_cast<q_UInt32>(name.size());
    hash = (sum & 0x3FFFu) << 18 | (t & 3u) << 16 | (a & 7u) << 13 | (r & 7u) << 10 |
           (n & 63u) << 4 | (flags & 15u);
}

bool qcRPCSignature::lessThan(const qcRPCSignature& other) const {
    if (hash != other.hash) return hash < other.hash;
    return compareContents(other);
}

// Settles equal hashes by name, counts, argument types and template values. The return type and
// flags affect the order only through the hash.
bool qcRPCSignature::compareContents(const qcRPCSignature& other) const {
    bool decided = false;
    bool before = textBefore(name, other.name, decided);
    if (decided) return before;
    const auto na = static_cast<q_Int32>(argumentTypes.size());
    const auto nb = static_cast<q_Int32>(other.argumentTypes.size());
    if (na != nb) return na < nb;
    const auto ta = static_cast<q_Int32>(templateValues.size());
    const auto tb = static_cast<q_Int32>(other.templateValues.size());
    if (ta != tb) return ta < tb;
    for (std::size_t i = 0; i < argumentTypes.size(); ++i) {
        before = textBefore(argumentTypes[i], other.argumentTypes[i], decided);
        if (decided) return before;
    }
    for (std::size_t i = 0; i < templateValues.size(); ++i) {
        before = textBefore(templateValues[i], other.templateValues[i], decided);
        if (decided) return before;
    }
    // Equal contents must answer false both ways, as std::map requires of a strict ordering.
    return false;
}

// Gives, for example, "template<T=int> void f(int, int) const".
void qcRPCSignature::text(std::string& out) const {
    out.clear();
    if (!templateValues.empty()) {
        out += "template<";
        for (std::size_t i = 0; i < templateValues.size(); ++i) {
            if (i) out += ",";
            // Names and values are archived as separate lists, so their lengths may differ; a
            // missing name prints as nothing before the "=".
            out += i < templateNames.size() ? templateNames[i] : std::string();
            out += "=";
            out += templateValues[i];
        }
        out += "> ";
    }
    out += returnType;
    out += " ";
    out += name;
    out += "(";
    for (std::size_t i = 0; i < argumentTypes.size(); ++i) {
        if (i) out += ", ";
        out += argumentTypes[i];
    }
    out += ")";
    if (flags & memberFunction) {
        if (flags & constMember) out += " const";
        if (flags & volatileMember) out += " volatile";
    }
}

std::string qcRPCSignature::text() const {
    std::string out;
    text(out);
    return out;
}
