#include <vector>

#include <tqx/kernel/qk_memory.h>
#include <tqx/pelbuf/pelcopy.h>
#include <tqx/pelbuf/pelremote.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>

namespace {

// Rows start on this alignment in every root made here, as the image-processing library wants.
constexpr q_Int32 kAlignment = 32;

void checkInside(const qc_PelRoot& root, const qcPelRect& window) {
    if (!qcPelRect(root.width(), root.height()).contains(window)) throw qcPel::BadWindow();
}

qc_FastImageTransfer& fastTransferOf(qcCommunicator* communicator) {
    qc_FastImageTransfer* fast = qf_fastImageTransfer(communicator);
    if (!fast) throw qcPelFunc::BadParams();
    return *fast;
}

// A buffer over a root that someone else holds: it lets go without disposing of the root, so a
// root at count 0 survives it.
struct BorrowedBuffer {
    explicit BorrowedBuffer(qcPelRoot<q_UInt8>* root) : buffer(root) {}
    ~BorrowedBuffer() { buffer.detachRoot(); }
    qcPelBuffer<q_UInt8> buffer;
};

// The id of a root held elsewhere, as the remote functions and fast transfers take it.
q_Int32 idOf(const qc_PelRoot& root) {
    return static_cast<q_Int32>(root.remoteId);
}

}  // namespace

template <>
qc_PelRoot* qcPelRoot<q_UInt8>::copyToDestination(qc_PelRoot* root, const qcPelRect& window,
                                                  qcCommunicator* destination, bool flag) {
    if (!root) throw qcBadPointer();
    if (window.isEmpty()) return nullptr;
    const q_Int32 w = window.width(), h = window.height();
    if (!root->communicator) {
        // A proxy needs the communicator of the process that holds the copy.
        if (!destination) throw qcPelFunc::BadParams();
        if (!root->hasPelType(typeid(q_UInt8))) throw qcBadPointer();
        std::vector<q_UInt8> pels;
        qf_copyRootWindowToPels(static_cast<const qcPelRoot<q_UInt8>&>(*root), window, pels);
        const q_Int32 id = qf_RPCPelRootCreate(qcRPCDestination{destination}, w, h, pels);
        // Id 0 names no root: the proxy would stand for nothing.
        if (id == 0) throw qcPelFunc::BadParams();
        return new qcPelRoot<q_UInt8>(destination, static_cast<q_UInt32>(id), w, h, false);
    }
    if (root->communicator == destination) return nullptr;
    checkInside(*root, window);
    const auto width = static_cast<q_UInt32>(root->width());
    if (!root->isRemote()) {
        // Driver-held: the driver copies straight into a new root whose image coordinates are
        // the source's root coordinates.
        qc_FastImageTransfer& fast = fastTransferOf(root->communicator);
        qcPelBuffer<q_UInt8> buffer(w, h, kAlignment);
        buffer.setOffset({window.x0(), window.y0()});
        fast.fetchGrey8(buffer, window, width, idOf(*root), flag);
        return buffer.detachRoot();
    }
    q_Int32 inOut = -1;
    std::vector<q_UInt8> pels = qf_RPCPelRootFetch<q_UInt8>(
        qcRPCDestination{root->communicator}, idOf(*root), 0, window, flag ? 1 : 0, inOut);
    qcPelBuffer<q_UInt8> buffer(w, h, kAlignment);
    if (inOut < 0) {
        qf_copyPelsToRootWindow(buffer.typedRoot(), qcPelRect(w, h), pels);
    } else {
        fastTransferOf(root->communicator).fetchGrey8(buffer, qcPelRect(w, h), width, inOut, flag);
    }
    return buffer.detachRoot();
}

template <>
void qcPelRoot<q_UInt8>::fetchWindowInto(qc_PelRoot* source, const qcPelRect& window,
                                         qcPelRoot<q_UInt8>* destination, const qcPelPair& point,
                                         bool flag) {
    if (!source || !destination) throw qcBadPointer();
    if (destination->communicator || !source->communicator || window.isEmpty()) return;
    const qcPelRect rect(point.x, point.y, window.width(), window.height());
    // Both checked before anything is sent.
    checkInside(*source, window);
    checkInside(*destination, rect);
    if (!source->isRemote()) {
        qf_transferPelWindow(source, source->communicator, idOf(*source), window, destination, rect,
                             flag);
        return;
    }
    q_Int32 inOut = -1;
    const std::vector<q_UInt8> pels = qf_RPCPelRootFetch<q_UInt8>(
        qcRPCDestination{source->communicator}, idOf(*source), 0, window, flag ? 1 : 0, inOut);
    if (inOut >= 0) {
        // The pels the value names are the window alone.
        qf_transferPelWindow(source, source->communicator, inOut,
                             qcPelRect(window.width(), window.height()), destination, rect, flag);
        return;
    }
    qf_copyPelsToRootWindow(*destination, rect, pels);
}

void qf_transferPelWindow(qc_PelRoot* source, qcCommunicator* communicator, q_Int32 id,
                          const qcPelRect& window, qcPelRoot<q_UInt8>* destination,
                          const qcPelRect& rect, bool flag) {
    if (!source || !destination) throw qcBadPointer();
    qc_FastImageTransfer& fast = fastTransferOf(communicator);
    BorrowedBuffer target(destination);
    target.buffer.setWindow(rect, false);
    // The transfer names source pels: the buffer's image coordinates are the source window's.
    target.buffer.setOffset({window.x0(), window.y0()});
    fast.fetchGrey8(target.buffer, window, static_cast<q_UInt32>(source->width()), id, flag);
}

void qf_clipToCommonWindow(qc_PelBuffer& source, qc_PelBuffer& destination) {
    if (!source.isBound()) throw qcPel::UnboundWindow();
    if (!destination.isBound()) return;
    const qcPelRect common = source.window().intersection(destination.window(), false);
    if (common.width() > 0 && common.height() > 0) {
        source.setImageWindow(common, false);
        destination.setImageWindow(common, false);
    } else {
        source.selectSubWindow(0, 0, 0, 0);
        destination.selectSubWindow(0, 0, 0, 0);
    }
    if (source != destination && source.overlaps(destination)) throw qcPelFunc::Overlap();
}

namespace {

bool hasStandardPitch(const qc_PelRoot& root) {
    return static_cast<q_Int64>(root.rowUpdate()) - root.width() ==
           qf_pelsToAlignRow(root.width(), 1, root.alignment());
}

// The common window of two working copies, both of roots in this process.
void copyLocalPels(const qcPelBuffer_const<q_UInt8>& s, qcPelBuffer<q_UInt8>& d) {
    const q_Int32 w = s.rootWindow().width(), h = s.rootWindow().height();
    const q_UInt8* from = s.rowPointer(s.offset().y);
    q_UInt8* to = d.rowPointer(d.offset().y);
    const q_Int32 sourcePitch = s.root().rowUpdate(), destinationPitch = d.root().rowUpdate();
    if (from == to) return;  // a buffer copied into itself
    if (w == sourcePitch && w == destinationPitch) {
        qf_throwIfError(qk_copyBytes(q_Int64{w} * h, from, to));
    } else if (s.isWholeRoot() && d.isWholeRoot() && sourcePitch == destinationPitch &&
               hasStandardPitch(s.root()) && hasStandardPitch(d.root())) {
        // One block, padding included, up to the last pel (a root over caller memory need not
        // hold the last row's padding).
        qf_throwIfError(qk_copyBytes(q_Int64{sourcePitch} * (h - 1) + w, from, to));
    } else {
        qf_throwIfError(qk_copy2D(w, h, sourcePitch, destinationPitch, from, to));
    }
}

}  // namespace

void qf_copyPelBuffer(const qcPelBuffer_const<q_UInt8>& source, qcPelBuffer<q_UInt8>& destination) {
    qcPelBuffer_const<q_UInt8> s = source;
    qcPelBuffer<q_UInt8> d = destination;
    const bool unbound = !destination.isBound();
    qf_clipToCommonWindow(s, d);
    const q_Int32 w = s.rootWindow().width(), h = s.rootWindow().height();
    if (w == 0 || h == 0) return;
    // No pels reach a destination held elsewhere: refused before anything changes.
    if (!unbound && d.root().communicator) throw qcPelFunc::BadParams();
    qc_PelRoot& sourceRoot = s.root();
    if (!sourceRoot.communicator) {
        if (unbound) {
            // The copy keeps the source's image coordinates.
            d = qcPelBuffer<q_UInt8>(w, h, kAlignment);
            d.setOffset(s.offset());
        }
        copyLocalPels(s, d);
        if (unbound) destination = d;
    } else if (unbound) {
        qcPelBuffer<q_UInt8> copy(static_cast<qcPelRoot<q_UInt8>*>(
            qcPelRoot<q_UInt8>::copyToDestination(&sourceRoot, s.rootWindow(), nullptr, false)));
        copy.setOffset(s.offset());
        destination = copy;
    } else {
        qcPelRoot<q_UInt8>::fetchWindowInto(&sourceRoot, s.rootWindow(), &d.typedRoot(),
                                            {d.rootWindow().x0(), d.rootWindow().y0()}, false);
    }
    destination.copyClientXform(source);
}

template <>
qcPelBuffer<q_UInt8>::qcPelBuffer(const qcPelBuffer_const<q_UInt8>& copyOf) : qcPelBuffer() {
    qf_copyPelBuffer(copyOf, *this);
}

qcPelBuffer<q_UInt8> qf_localizePelBuffer(qcPelBuffer_const<q_UInt8>& buffer, bool flag) {
    if (!buffer.isBound()) throw qcPel::UnboundWindow();
    qc_PelRoot& root = buffer.root();
    if (!root.communicator || flag || root.refCount() != 1 || buffer.rootWindow().isEmpty())
        throw qcPelFunc::BadParams();
    if (!root.hasPelType(typeid(q_UInt8))) throw qcBadPointer();
    qcPelBuffer<q_UInt8> local(static_cast<qcPelRoot<q_UInt8>*>(
        qcPelRoot<q_UInt8>::copyToDestination(&root, buffer.rootWindow(), nullptr, true)));
    local.setOffset(buffer.offset());
    local.copyClientXform(buffer);
    // The fetch gave up the peer's reference: the proxy's release must send nothing, and its
    // entry goes only now that the copy is here.
    if (root.isRemote()) qf_unregisterRemoteRoot(root.communicator, root.remoteId);
    root.skipNextRelease = true;
    buffer.setRoot(nullptr);
    return local;
}

// The pel functions' errors: their start-up row, after the transform errors.
void qf_registerPelFunctionTypes() {
    qf_registerPersistentClass<qcPelFunc::Range>();
    qf_registerPersistentClass<qcPelFunc::Overlap>();
    qf_registerPersistentClass<qcPelFunc::BadParams>();
}
