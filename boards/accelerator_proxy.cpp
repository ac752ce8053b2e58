/*
 * Copies windows of images that a driver keeps into local pel buffers, and holds the table that
 * names those images by 32-bit id. The three fetch methods pass their own copy operation to one
 * shared template, which resolves the id, asks the image for its transfer interface and turns a
 * failed copy into an exception. The table serves the whole process under one lock. A lookup takes
 * its reference inside that lock, so an image cannot vanish between being found and being used.
 */
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <tqx/boards/accelerator_proxy.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelpool.h>
#include <tqx/std/clock.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/resource.h>

namespace {

struct KeptTable {
    std::mutex lock;
    // Plain pointers without a reference: an entry has to be removed before its image is released.
    std::unordered_map<q_UInt32, qcIDriverImage*> live;
    q_UInt32 next = 1;
};
KeptTable& keptTable() {
    // Never destroyed: packages may go in exit steps.
    static KeptTable* table = new KeptTable;
    return *table;
}

using Copy = int32_t (*qcIFastImageTransfer_Table::*)(qcIFastImageTransfer*, void*, uint32_t,
                                                      uint32_t, int32_t, int32_t, int32_t, int32_t,
                                                      uint32_t);

template <class T>
void fetch(qc_UnknownFrameGrabber* frameGrabber, Copy copy, qcPelBuffer<T>& destination,
           const qcPelRect& window, q_Int32 targetId, bool flag) {
    if (targetId == 0) return;
    // Only sizes are compared with the destination. A 100 x 50 window at (300, 200) fits a 100 x
    // 50 buffer, because the offset applies to the driver's image.
    const q_Int32 width = window.width(), height = window.height();
    // The driver writes width x height pels from the destination's first pel at its pitch.
    if (destination.isBound() &&
        (width > destination.rootWindow().width() || height > destination.rootWindow().height()))
        throw qcPel::BadWindow();
    // Holds its reference until the function ends, so the image outlives the copy even if its id
    // is taken off the table meanwhile.
    const qcDriverRef<qcIDriverImage> target = qf_keptResult(static_cast<q_UInt32>(targetId));
    if (!target) throw qcPel::UnboundWindow();
    qcDriverRef<qcIFastImageTransfer> transfer =
        qf_askInterface<qcIFastImageTransfer>(target.get(), qeIIdFastImageTransfer);
    if (!transfer) return;
    T* first = destination.firstPelPointer();  // unbound or without local pels: UnboundWindow
    const qc_PelRoot& root = destination.root();
    const int32_t result =
        (transfer->table->*copy)(transfer.get(), first, static_cast<uint32_t>(root.rowUpdate()),
                                 static_cast<uint32_t>(root.alignment()), window.x0(), window.y0(),
                                 width, height, flag ? 1u : 0u);
    // Given back before an error is raised, so the frame grabber's error handling runs without
    // this interface being held.
    transfer.reset();
    if (result == 0) return;
    // Without a frame grabber there is nobody to ask for the driver's report, so the bare result
    // code goes into the exception.
    if (!frameGrabber) throw qcUnknownFG::MissingFunctionality(result);
    frameGrabber->raiseDriverError(result);
}

}  // namespace

// --- The module transfer ------------------------------------------------------------------------

void qc_ModFastImageTransfer::fetchPackedRGB32(qcPelBuffer<qcPackedRGB32Pel>& destination,
                                               const qcPelRect& window, q_UInt32, q_Int32 targetId,
                                               bool flag) {
    fetch(frameGrabber, &qcIFastImageTransfer_Table::copyPackedRGB32, destination, window, targetId,
          flag);
}

void qc_ModFastImageTransfer::fetchPackedRGB16(qcPelBuffer<qcPackedRGB16Pel>& destination,
                                               const qcPelRect& window, q_UInt32, q_Int32 targetId,
                                               bool flag) {
    fetch(frameGrabber, &qcIFastImageTransfer_Table::copyPackedRGB16, destination, window, targetId,
          flag);
}

void qc_ModFastImageTransfer::fetchGrey8(qcPelBuffer<q_UInt8>& destination, const qcPelRect& window,
                                         q_UInt32, q_Int32 targetId, bool flag) {
    fetch(frameGrabber, &qcIFastImageTransfer_Table::copyGrey8, destination, window, targetId,
          flag);
}

// --- The module proxy ----------------------------------------------------------------------------

bool qc_ModAcceleratorProxy::supportsDepthPair(q_Int32 first, q_Int32 second) {
    if (first == 8) return second == 8 || second == 16 || second == 32;
    return first == 16 && second == 32;
}

void qc_ModAcceleratorProxy::openStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&,
                                         double) {
    throw qc_Resource::BrokenLock();
}

bool qc_ModAcceleratorProxy::timedWait(q_UInt64, double seconds) {
    // A deadline waits for ever on NaN; this wait does not wait at all.
    if (std::isnan(seconds)) return false;
    qcDeadline deadline;
    deadline.start(seconds);
    // Not above 0 for a zero or negative timeout, so the sleep is skipped.
    const double left = deadline.remainingSeconds();
    if (left > 0) qf_sleepSeconds(left);
    return false;
}

// --- Kept results
// ---------------------------------------------------------------------------------

q_UInt32 qf_enterKeptResult(qcIDriverImage* result) {
    KeptTable& t = keptTable();
    std::lock_guard<std::mutex> guard(t.lock);
    while (t.next == 0 || t.live.count(t.next)) ++t.next;
    // After 0xFFFFFFFF the counter wraps to 0. The loop above steps over it on the next call,
    // since fetch takes id 0 to mean that there is nothing to copy.
    const q_UInt32 id = t.next++;
    t.live.emplace(id, result);
    return id;
}

void qf_leaveKeptResult(q_UInt32 id) {
    KeptTable& t = keptTable();
    std::lock_guard<std::mutex> guard(t.lock);
    t.live.erase(id);
}

qcDriverRef<qcIDriverImage> qf_keptResult(q_UInt32 id) {
    KeptTable& t = keptTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.live.find(id);
    // The empty reference makes fetch raise UnboundWindow.
    if (it == t.live.end()) return {};
    // Its package releases the result only after taking it off the table under this lock.
    it->second->table->AddRef(qf_driverUnknown(it->second));
    // Takes over the reference added on the line above and adds none of its own.
    return qcDriverRef<qcIDriverImage>(it->second);
}

// The count can be out of date as soon as the lock is released.
q_UInt32 qf_keptResultCount() {
    KeptTable& t = keptTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return static_cast<q_UInt32>(t.live.size());
}
