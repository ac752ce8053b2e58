/// \file
/// The accelerator of a driver module in this process, and the driver's fast image transfer.
///
/// Every driver-backed frame grabber holds one module proxy. Pels that a driver keeps (a
/// completion whose result stays with it) lie on roots whose communicator is that proxy: it
/// answers that it is local, so their references are counted here, and it opens no channels.
/// Its bound object, the module transfer, lets the driver copy a window of such a result into a
/// local buffer through the result's interface 73.
///
/// A kept result is named by a 32-bit id from the table below, which the package over the result
/// fills and empties; the transfer turns an id back into the result only while it is listed.
#pragma once

#include <tqx/boards/accelerator.h>
#include <tqx/boards/driverref.h>
#include <tqx/pelbuf/fasttransfer.h>

class qc_UnknownFrameGrabber;

/// The fast image transfer of a driver module's accelerator: copies windows of the driver's results
/// into local pel roots through the result's interface 73.
class qc_ModFastImageTransfer : public qc_FastImageTransfer {
  public:
    void hook() override {}
    /// Each copies `window` of the result that `targetId` names into `destination` through the
    /// result's interface 73 (operations 5, 4 and 3), with the destination root's pitch and
    /// alignment; `sourceWidth` plays no part. Id 0, or a result without 73: nothing is copied.
    /// Raised before any driver call: a window larger than the destination's
    /// (qcPel::BadWindow), an id that names no live result (qcPel::UnboundWindow). An unbound
    /// destination: qcPel::UnboundWindow. A failed copy raises the module's report through the
    /// frame grabber. 73 is released on every path.
    void fetchPackedRGB32(qcPelBuffer<qcPackedRGB32Pel>& destination, const qcPelRect& window,
                          q_UInt32 sourceWidth, q_Int32 targetId, bool flag) override;
    void fetchPackedRGB16(qcPelBuffer<qcPackedRGB16Pel>& destination, const qcPelRect& window,
                          q_UInt32 sourceWidth, q_Int32 targetId, bool flag) override;
    void fetchGrey8(qcPelBuffer<q_UInt8>& destination, const qcPelRect& window,
                    q_UInt32 sourceWidth, q_Int32 targetId, bool flag) override;

    /// The frame grabber whose driver errors the transfer raises (not owned); set once by it.
    qc_UnknownFrameGrabber* frameGrabber = nullptr;
};

/// The accelerator of a driver-backed frame grabber: a qcAccelerator over its module's fast image
/// transfer, which it owns.
class qc_ModAcceleratorProxy : public qcAccelerator {
  public:
    /// Takes over the transfer.
    explicit qc_ModAcceleratorProxy(qc_ModFastImageTransfer* transfer) noexcept
        : qcAccelerator(transfer) {}

    bool isLocal() override { return true; }
    /// (8, 8), (8, 16), (8, 32) and (16, 32).
    bool supportsDepthPair(q_Int32 first, q_Int32 second) override;
    bool usesOffsetChannel() override { return true; }
    /// A driver module has no byte-stream channels: qc_Resource::BrokenLock.
    void openStreams(q_UInt16 channel, qcChannelStreamBuf*& input, qcChannelStreamBuf*& output,
                     double timeout) override;
    void openRPCStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {}
    void hookA() override {}
    bool timedChannelRead(double) override { return false; }
    void hookB() override {}
    void hookC() override {}
    /// Blocks for the timeout (+infinity: for ever; zero, negative or NaN: not at all), then
    /// answers false; the value plays no part.
    bool timedWait(q_UInt64 value, double seconds) override;
};

// --- Kept results by id ------------------------------------------------------------------------
/// Enters a result (not referenced) under a new id: from 1, skipping 0 and ids still listed.
q_UInt32 qf_enterKeptResult(qcIDriverImage* result);
/// Takes the id off the table; an unknown id is ignored.
void qf_leaveKeptResult(q_UInt32 id);
/// The result an id names, with one reference of its own taken while it is listed; empty for an
/// id that names none.
qcDriverRef<qcIDriverImage> qf_keptResult(q_UInt32 id);
/// How many results are listed.
q_UInt32 qf_keptResultCount();
