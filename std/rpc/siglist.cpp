/*
 * Reads and writes lists of strings and of signatures through one template, in which the same
 * calls run in both directions, so the order of the fields is the stored format. Each list is a
 * version byte, a 32-bit count and its elements.
 */
#include <tqx/std/archive/archive.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/rpc/signature.h>

namespace {

template <class T, class Move>
qcArchive& archiveList(qcArchive& archive, std::vector<T>& list, Move move) {
    qf_archiveVersionByte(archive, nullptr, 0);
    // The cast below would cut a longer list's count to its low 32 bits, and a reader would then
    // stop early.
    if (archive.isStoring() && list.size() > 0xFFFFFFFFu)
        throw qcArchive::BadContent("std/rpc/rpc", __LINE__);
    q_UInt32 count = static_cast<q_UInt32>(list.size());
    archive.archiveUInt32(count);
    if (archive.isStoring()) {
        for (T& v : list) move(archive, v);
        return archive;
    }
    // A list from a peer grows with what actually arrives; the announced count sizes nothing.
    list.clear();
    while (list.size() < count) {
        list.emplace_back();
        move(archive, list.back());
    }
    return archive;
}

}  // namespace

qcArchive& qf_archiveStringVector(qcArchive& archive, std::vector<std::string>& list) {
    return archiveList(archive, list, [](qcArchive& a, std::string& s) { a.archiveString(s); });
}

qcArchive& qf_archiveRPCSignatureVector(qcArchive& archive, std::vector<qcRPCSignature>& list) {
    return archiveList(archive, list, [](qcArchive& a, qcRPCSignature& d) {
        qf_archiveVersionByte(a, "std/rpc/rpc", 1150);
        a.archiveString(d.name);
        a.archiveUInt8(d.flags);
        a.archiveString(d.returnType);
        qf_archiveStringVector(a, d.argumentTypes);
        qf_archiveStringVector(a, d.templateValues);
        qf_archiveStringVector(a, d.templateNames);
        // The hash is not archived; lessThan compares it first, so it is rebuilt once all fields
        // are in.
        if (a.isLoading()) d.computeHash();
    });
}
