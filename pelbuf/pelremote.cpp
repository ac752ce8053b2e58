/*
 * Creates, fetches and counts pel roots in another process, and answers the same requests from
 * peers. A client form with a communicator sends a signature and its arguments and then reads the
 * reply; without one it runs the local form with a null owner. A server form reads the arguments
 * in the same order, runs that local form with the calling peer as owner, and sends back results
 * or an exception. The local forms share one id table under one lock: a create enters a root,
 * later calls find it by id and owner, and a count brought to 0 removes it.
 */
#include <cstring>
#include <new>
#include <type_traits>

#include <tqx/geometry/math/vector.h>
#include <tqx/kernel/qk_status.h>
#include <tqx/pelbuf/pelremote.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/resource.h>
#include <tqx/std/rpc/call.h>
#include <tqx/std/rpc/handler.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>

namespace {

// Limit on width times height, compared in 64 bits: 65536 x 32767 passes, while 65536 x 32768 is
// 2^31, one too many.
constexpr q_Int64 kMaxPels = 0x7FFFFFFF;

// The pel type's name in the signatures.
template <class P>
constexpr const char* kPelTypeName = nullptr;
// Specialises the name for each listed type; a type that is not in the list keeps the null name
// above.
#define qmPelTypeName(P, name) \
    template <>                \
    constexpr const char* kPelTypeName<P> = name;
qmPelRemoteTypes(qmPelTypeName)
#undef qmPelTypeName

    // One pel with the archive primitive of its width.
    template <class P>
    void movePel(qcArchive& a, P& v) {
    if constexpr (std::is_same_v<P, double>) {
        a.archiveDouble(v);
    } else if constexpr (sizeof(P) == 1) {
        // The casts reinterpret the pel's own storage, so signed and packed pels travel with their
        // bits unchanged.
        a.archiveUInt8(reinterpret_cast<q_UInt8&>(v));
    } else if constexpr (sizeof(P) == 2) {
        a.archiveUInt16(reinterpret_cast<q_UInt16&>(v));
    } else {
        // A new pel type of any other width stops the build here instead of being moved with the
        // wrong number of bytes.
        static_assert(sizeof(P) == 4);
        a.archiveUInt32(reinterpret_cast<q_UInt32&>(v));
    }
}

// --- the roots made for peers --------------------------------------------------------------------

struct PeerRoot {
    qc_PelRoot* root;
    // The peer whose request made it; null for this process.
    qcCommunicator* owner;
};

// The roots this process made for peers, by remote id. Every look-up, count change, copy and
// removal happens under the one lock, so a root cannot be disposed of while another connection
// copies it.
struct qcPelRootIdTable {
    qcMutex lock{false, L"", false};
    std::map<q_UInt32, PeerRoot> roots;
    // The id given out last. The search for the next one starts after it, so a removed root's id
    // is not reused until the numbers wrap, and a late request with an old id finds nothing.
    q_UInt32 last = 0;
};

// Never destroyed: a peer's request may still arrive while the process ends.
qcPelRootIdTable& pelRootIdTable() {
    static qcPelRootIdTable* const table = new qcPelRootIdTable;
    return *table;
}

// An id that is not in the table, or that another peer made, reaches nothing.
std::map<q_UInt32, PeerRoot>::iterator findRoot(qcPelRootIdTable& table, q_Int32 id,
                                                qcCommunicator* owner) {
    // A negative id converts to a key above 0x7FFFFFFF, which localCreate never hands out, so it
    // needs no check of its own.
    const auto it = table.roots.find(static_cast<q_UInt32>(id));
    // Both cases raise the same exception, so a peer cannot tell an unused id from one that
    // belongs to another peer. The caller must hold the table's lock for as long as it uses the
    // iterator.
    if (it == table.roots.end() || it->second.owner != owner) throw qcPelFunc::BadParams();
    return it;
}

// One atomic step that checks the range and changes the count together, so that a copy counted
// between a check and a change cannot pass either end: a count may neither pass 0 nor leave
// 32 bits. A root brought to 0 leaves the table and is disposed of.
q_Int32 changeCount(qcPelRootIdTable& table, std::map<q_UInt32, PeerRoot>::iterator it,
                    q_Int32 delta) {
    // Copied out of the entry first, because erasing the entry below invalidates `it`.
    qc_PelRoot* root = it->second.root;
    const q_Int32 n = root->changeCountBy(delta);
    if (n < 0) throw qcPelFunc::BadParams();
    // A delta of 0 only asks for the count, so a root that nobody has counted yet survives the
    // question. With count 2, a delta of -2 gives 0 and ends the root.
    if (n == 0 && delta != 0) {
        table.roots.erase(it);
        qc_PelRoot::dispose(root);
    }
    return n;
}

// The upper edges may equal the root's size: in a root 10 wide, x0 = 4 with x1 = 10 passes and x1
// = 11 does not. The copies below turn x0 and y0 into unsigned offsets, so a negative one must be
// stopped here.
void checkWindowInRoot(const qc_PelRoot& root, const qcPelRect& window) {
    if (window.x0() < 0 || window.y0() < 0 || window.x1() > root.width() ||
        window.y1() > root.height()) {
        throw qcPel::BadWindow();
    }
}

// Builds and fills the root before taking the lock, since no other thread can reach it until it
// has an id. The unique_ptr owns it up to that point, so a failure on the way frees it.
template <class P>
q_Int32 localCreate(qcCommunicator* owner, q_Int32 width, q_Int32 height,
                    const std::vector<P>& pels) {
    // Checked before anything is allocated, because the sizes may come from a peer. Two 32-bit
    // sizes cannot overflow the 64-bit product.
    if (width < 1 || height < 1 || q_Int64{width} * height > kMaxPels) throw qcPelFunc::BadParams();
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (!pels.empty() && pels.size() != n) throw qcPelFunc::BadParams();
    auto root = std::make_unique<qcPelRoot<P>>(width, height, 32);
    // The fill uses the pitch, so it covers the row padding too: 10 x 4 pels of 2 bytes aligned to
    // 32 have a pitch of 16, and 4 * 16 * 2 = 128 bytes are cleared.
    if (pels.empty()) {
        // Fetched later, the pels must never be what the allocator left there.
        std::memset(static_cast<void*>(root->firstPel()), 0,
                    static_cast<std::size_t>(height) * static_cast<std::size_t>(root->rowUpdate()) *
                        sizeof(P));
    } else {
        qf_copyPelsToRootWindow(*root, qcPelRect(width, height), pels);
    }
    qcPelRootIdTable& table = pelRootIdTable();
    qcLockGuard guard(table.lock, true);
    // Positive ids, never 0 (to a proxy, 0 means no root), none in use.
    q_UInt32 id = table.last;
    // After 0x7FFFFFFF the numbering starts again at 1, and ids whose roots are still in the table
    // are skipped.
    do {
        id = id >= 0x7FFFFFFFu ? 1 : id + 1;
    } while (table.roots.count(id));
    table.roots.emplace(id, PeerRoot{root.get(), owner});
    table.last = id;
    // Given up only once the table holds the pointer: if emplace throws, the unique_ptr still
    // disposes of the root.
    root.release();
    return static_cast<q_Int32>(id);
}

// Look-up, checks, copy and the optional release run under one lock. All checks come before the
// copy, so a refused request leaves the count as it was.
template <class P>
std::vector<P> localFetch(qcCommunicator* owner, q_Int32 id, const qcPelRect& window, q_Int32 flag,
                          q_Int32& inOut) {
    qcPelRootIdTable& table = pelRootIdTable();
    qcLockGuard guard(table.lock, true);
    const auto it = findRoot(table, id, owner);
    qc_PelRoot* root = it->second.root;
    // A root of another pel type would be read past its pels.
    if (!root->hasPelType(typeid(P))) throw qcPelFunc::BadParams();
    checkWindowInRoot(*root, window);
    // Giving up a reference that nobody holds would leave a root that is never disposed of.
    if (flag != 0 && root->refCount() < 1) throw qcPelFunc::BadParams();
    std::vector<P> pels;
    qf_copyRootWindowToPels(static_cast<const qcPelRoot<P>&>(*root), window, pels);
    // Tells the caller that the pels are in the returned vector; the value passed in is not used.
    inOut = -1;
    // Must follow the copy: with a count of 1 this disposes of the root, after which `root` and
    // `it` are invalid and the id raises BadParams.
    if (flag != 0) changeCount(table, it, -1);
    return pels;
}

// The lock spans both look-up and change, so the entry cannot be removed between the two.
q_Int32 localChangeCount(qcCommunicator* owner, q_Int32 id, q_Int32 delta) {
    qcPelRootIdTable& table = pelRootIdTable();
    qcLockGuard guard(table.lock, true);
    return changeCount(table, findRoot(table, id, owner), delta);
}

// --- server side ---------------------------------------------------------------------------------

void replyFailure(qcTransferArchive& out, qcException& e) noexcept {
    try {
        q_UInt8 status = qeRPCException;
        out.archiveUInt8(status);
        out.archivePersistentPointer(&e, nullptr);
    } catch (...) {
        // The channel is gone: nobody is left to tell.
    }
}

// Runs one request; whatever fails travels back as the reply's exception.
template <class Body>
void serve(qcTransferArchivePair* archives, Body body) {
    // The peer handed to the body comes from the connection's input archive, not from the
    // request's arguments, so a request cannot name another owner.
    qcTransferArchive& out = *archives->output;
    try {
        body(*archives->input, out, archives->input->communicator);
    } catch (qcException& e) {
        replyFailure(out, e);
    } catch (const std::bad_alloc&) {
        try {
            // A bad_alloc is no qcException and cannot be archived as one, so the library's own
            // out-of-memory error is raised to have an object to send.
            qf_throwIfError(qk_kOutOfMemory);
        } catch (qcException& e) {
            replyFailure(out, e);
        }
    }
}

// The bodies call this only after the local form has succeeded, so a failure there finds nothing
// written yet and its status byte is the first of the reply.
void replyResults(qcTransferArchive& out) {
    q_UInt8 ok = qeRPCResults;
    out.archiveUInt8(ok);
}

}  // namespace

// --- vectors and window copies -------------------------------------------------------------------

template <class P>
qcArchive& qf_archivePelVector(qcArchive& archive, std::vector<P>& pels) {
    if constexpr (std::is_same_v<P, double>) {
        return qf_archiveDoubleVector(archive, pels);
    } else if constexpr (std::is_same_v<P, q_UInt8>) {
        return qf_archiveByteVector(archive, pels);
    } else if constexpr (std::is_same_v<P, q_UInt32>) {
        return qf_archiveUInt32Vector(archive, pels);
    } else {
        // The remaining types, the 16-bit, signed and packed pels, go one by one through movePel.
        return qf_archiveList(archive, pels, [](qcArchive& a, P& v) { movePel(a, v); });
    }
}

// Offsets count pels, not bytes. With a pitch of 16, a 4 x 2 window at (2, 3) starts at 3 * 16 + 2
// = 50; its rows are read from 50 and 66 and land at 0 and 4 in the vector.
template <class P>
void qf_copyRootWindowToPels(const qcPelRoot<P>& root, const qcPelRect& window,
                             std::vector<P>& pels) {
    checkWindowInRoot(root, window);
    const auto w = static_cast<std::size_t>(window.width());
    const auto h = static_cast<std::size_t>(window.height());
    if (pels.size() != w * h) pels.resize(w * h);
    // An empty window returns before the storage is looked at, so it succeeds even on a root
    // without pels.
    if (w * h == 0) return;
    const P* first = root.firstPel();
    if (!first) throw qcPel::UnboundWindow();
    const auto pitch = static_cast<std::size_t>(root.rowUpdate());
    const P* from = first + static_cast<std::size_t>(window.y0()) * pitch +
                    static_cast<std::size_t>(window.x0());
    // The window is at most as wide as the root, and the root at most as wide as its pitch.
    // Equality therefore means whole rows without padding, which lie in one block.
    if (w == pitch) {
        std::memcpy(static_cast<void*>(pels.data()), from, w * h * sizeof(P));
        return;
    }
    for (std::size_t y = 0; y < h; ++y)
        std::memcpy(static_cast<void*>(pels.data() + y * w), from + y * pitch, w * sizeof(P));
}

// The reverse of the copy above, with the same offsets. The vector is the source here, so a wrong
// size is refused instead of adjusted.
template <class P>
void qf_copyPelsToRootWindow(qcPelRoot<P>& root, const qcPelRect& window,
                             const std::vector<P>& pels) {
    checkWindowInRoot(root, window);
    const auto w = static_cast<std::size_t>(window.width());
    const auto h = static_cast<std::size_t>(window.height());
    if (pels.size() != w * h) throw qcPelFunc::BadParams();
    if (w * h == 0) return;
    P* first = root.firstPel();
    if (!first) throw qcPel::UnboundWindow();
    // Comes after the checks and before the first write, so a refused or empty copy does not reach
    // it.
    root.leaveArchiveTable();
    const auto pitch = static_cast<std::size_t>(root.rowUpdate());
    P* to = first + static_cast<std::size_t>(window.y0()) * pitch +
            static_cast<std::size_t>(window.x0());
    if (w == pitch) {
        std::memcpy(static_cast<void*>(to), pels.data(), w * h * sizeof(P));
        return;
    }
    for (std::size_t y = 0; y < h; ++y)
        std::memcpy(static_cast<void*>(to + y * pitch), pels.data() + y * w, w * sizeof(P));
}

// --- signatures ----------------------------------------------------------------------------------

// Never destroyed: a proxy's last release may run in an exit step.
const qcRPCSignature& qf_pelRootChangeRefCountSignature() {
    static const qcRPCSignature* const s =
        new qcRPCSignature("qf_RPCPelRootChangeRefCount", 0, "q_Int32", 3, 0,
                           "const qcRPCDestination&", "q_Int32", "q_Int32");
    return *s;
}

// The two numbers match the strings that follow: 4 parameter types, then 1 template parameter with
// its type name. That name gives each pel type a signature of its own, and client and handler
// registration both take it from here.
template <class P>
const qcRPCSignature& qf_pelRootCreateSignature() {
    static const qcRPCSignature* const s =
        new qcRPCSignature("qf_RPCPelRootCreate", 0, "q_Int32", 4, 1, "const qcRPCDestination&",
                           "q_Int32", "q_Int32", "const qmStd vector<P>&", "P", kPelTypeName<P>);
    return *s;
}

template <class P>
const qcRPCSignature& qf_pelRootFetchSignature() {
    static const qcRPCSignature* const s = new qcRPCSignature(
        "qf_RPCPelRootFetch", 0, "qmStd vector<P>", 6, 1, "const qcRPCDestination&", "q_Int32", "P",
        "const qcPelRect&", "q_Int32", "q_Int32&", "P", kPelTypeName<P>);
    return *s;
}

// --- client forms --------------------------------------------------------------------------------

q_Int32 qf_RPCPelRootChangeRefCount(const qcRPCDestination& destination, q_Int32 id,
                                    q_Int32 delta) {
    // A null owner matches only roots that this process created through the same local path, never
    // a peer's.
    if (!destination.communicator) return localChangeCount(nullptr, id, delta);
    qcRPCCall call(destination.communicator, qePelRootRPCChannel);
    // The server form reads this leading 0 and drops it, but it must be sent to keep the later
    // arguments in place.
    q_UInt32 placeholder = 0;
    call.sendFunctionIndex(qf_pelRootChangeRefCountSignature())
        .archiveUInt32(placeholder)
        .archiveInt32(id)
        .archiveInt32(delta);
    call.receiveReply();
    q_Int32 count = 0;
    call.input().archiveInt32(count);
    return count;
}

template <class P>
q_Int32 qf_RPCPelRootCreate(const qcRPCDestination& destination, q_Int32 width, q_Int32 height,
                            const std::vector<P>& pels) {
    if (!destination.communicator) return localCreate(nullptr, width, height, pels);
    qcRPCCall call(destination.communicator, qePelRootRPCChannel);
    q_UInt32 placeholder = 0;
    qcTransferArchive& out = call.sendFunctionIndex(qf_pelRootCreateSignature<P>());
    out.archiveUInt32(placeholder).archiveInt32(width).archiveInt32(height);
    // The archive function serves both directions and so takes a non-const vector; the cast lets a
    // const one be stored.
    qf_archivePelVector(out, const_cast<std::vector<P>&>(pels));
    call.receiveReply();
    q_Int32 id = 0;
    call.input().archiveInt32(id);
    return id;
}

// `tag` carries no data: it selects the pel type, is sent because the signature lists it, and is
// dropped by the server form. The reply brings the value first and the vector second.
template <class P>
std::vector<P> qf_RPCPelRootFetch(const qcRPCDestination& destination, q_Int32 id, P tag,
                                  const qcPelRect& window, q_Int32 flag, q_Int32& inOut) {
    if (!destination.communicator) return localFetch<P>(nullptr, id, window, flag, inOut);
    qcRPCCall call(destination.communicator, qePelRootRPCChannel);
    q_UInt32 placeholder = 0;
    // Copies, because the archive calls take non-const references.
    qcPelRect sent = window;
    q_Int32 value = inOut;
    qcTransferArchive& out = call.sendFunctionIndex(qf_pelRootFetchSignature<P>());
    out.archiveUInt32(placeholder).archiveInt32(id);
    movePel(out, tag);
    qf_archivePelRect(out, sent);
    out.archiveInt32(flag).archiveInt32(value);
    call.receiveReply();
    std::vector<P> pels;
    call.input().archiveInt32(value);
    qf_archivePelVector(call.input(), pels);
    // Pels in the vector must be exactly the window's.
    if (value < 0 && pels.size() != static_cast<std::size_t>(window.width()) *
                                        static_cast<std::size_t>(window.height())) {
        throw qcPelFunc::BadParams();
    }
    // Set only after the reply has been read and checked, so a failed call leaves the caller's
    // value unchanged.
    inOut = value;
    return pels;
}

// --- server forms --------------------------------------------------------------------------------

void qf_servePelRootChangeRefCount(qcTransferArchivePair* archives) {
    serve(archives, [](qcTransferArchive& in, qcTransferArchive& out, qcCommunicator* peer) {
        q_UInt32 placeholder = 0;
        q_Int32 id = 0, delta = 0;
        in.archiveUInt32(placeholder).archiveInt32(id).archiveInt32(delta);
        q_Int32 count = localChangeCount(peer, id, delta);
        replyResults(out);
        out.archiveInt32(count);
    });
}

// The arguments must be read in exactly the order in which qf_RPCPelRootCreate sends them; the
// stream carries no names that would show a mismatch.
template <class P>
void qf_servePelRootCreate(qcTransferArchivePair* archives) {
    serve(archives, [](qcTransferArchive& in, qcTransferArchive& out, qcCommunicator* peer) {
        q_UInt32 placeholder = 0;
        q_Int32 width = 0, height = 0;
        std::vector<P> pels;
        in.archiveUInt32(placeholder).archiveInt32(width).archiveInt32(height);
        qf_archivePelVector(in, pels);
        q_Int32 id = localCreate(peer, width, height, pels);
        replyResults(out);
        out.archiveInt32(id);
    });
}

template <class P>
void qf_servePelRootFetch(qcTransferArchivePair* archives) {
    serve(archives, [](qcTransferArchive& in, qcTransferArchive& out, qcCommunicator* peer) {
        q_UInt32 placeholder = 0;
        q_Int32 id = 0, flag = 0, inOut = 0;
        P tag{};
        qcPelRect window;
        in.archiveUInt32(placeholder).archiveInt32(id);
        movePel(in, tag);
        qf_archivePelRect(in, window);
        in.archiveInt32(flag).archiveInt32(inOut);
        // localFetch sets inOut to -1, so the reply sent from here has its pels in the vector,
        // whatever value the peer sent.
        std::vector<P> pels = localFetch<P>(peer, id, window, flag, inOut);
        replyResults(out);
        out.archiveInt32(inOut);
        qf_archivePelVector(out, pels);
    });
}

// Counts the whole table, including roots that this process made for itself with a null owner.
std::size_t qf_peerRootCount() {
    qcPelRootIdTable& table = pelRootIdTable();
    qcLockGuard guard(table.lock, true);
    return table.roots.size();
}

// References still counted are ignored, since their holder is gone. A null `peer` would release
// the roots this process made for itself.
std::size_t qf_releasePeerRoots(qcCommunicator* peer) {
    qcPelRootIdTable& table = pelRootIdTable();
    qcLockGuard guard(table.lock, true);
    std::size_t released = 0;
    for (auto it = table.roots.begin(); it != table.roots.end();) {
        if (it->second.owner != peer) {
            ++it;
            continue;
        }
        qc_PelRoot::dispose(it->second.root);
        // erase answers the next entry, so the loop advances here without touching the removed
        // one.
        it = table.roots.erase(it);
        ++released;
    }
    return released;
}

// Registers 17 handlers: the count change once, then create and fetch for each of the 8 pel types,
// each under the signature its client form sends.
void qf_registerRemotePelRootFunctions() {
    qcRPCHandler(&qf_servePelRootChangeRefCount, qf_pelRootChangeRefCountSignature());
#define qmRegisterPelRemote(P, name)                                         \
    qcRPCHandler(&qf_servePelRootCreate<P>, qf_pelRootCreateSignature<P>()); \
    qcRPCHandler(&qf_servePelRootFetch<P>, qf_pelRootFetchSignature<P>());
    qmPelRemoteTypes(qmRegisterPelRemote)
#undef qmRegisterPelRemote
}

// The template bodies exist only in this source file and the header declares them extern, so
// callers link against these instantiations. A pel type added to qmPelRemoteTypes gets its name,
// handlers and instantiations together.
#define qmDefinePelRemote(P, name)                                                      \
    template qcArchive& qf_archivePelVector<P>(qcArchive&, std::vector<P>&);            \
    template q_Int32 qf_RPCPelRootCreate<P>(const qcRPCDestination&, q_Int32, q_Int32,  \
                                            const std::vector<P>&);                     \
    template std::vector<P> qf_RPCPelRootFetch<P>(const qcRPCDestination&, q_Int32, P,  \
                                                  const qcPelRect&, q_Int32, q_Int32&); \
    template void qf_servePelRootCreate<P>(qcTransferArchivePair*);                     \
    template void qf_servePelRootFetch<P>(qcTransferArchivePair*);                      \
    template void qf_copyRootWindowToPels<P>(const qcPelRoot<P>&, const qcPelRect&,     \
                                             std::vector<P>&);                          \
    template void qf_copyPelsToRootWindow<P>(qcPelRoot<P>&, const qcPelRect&,           \
                                             const std::vector<P>&);                    \
    template const qcRPCSignature& qf_pelRootCreateSignature<P>();                      \
    template const qcRPCSignature& qf_pelRootFetchSignature<P>();
qmPelRemoteTypes(qmDefinePelRemote)
#undef qmDefinePelRemote
