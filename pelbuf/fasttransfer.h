/// \file
/// The object a communicator is built on (qcCommunicator::boundObject) when it can move pels
/// straight into a destination buffer: a driver's copy of a window of its image, or an
/// accelerator's transfer. The pel-root layer calls only fetchGrey8; the packed forms belong to
/// the same interface for the transfers that implement them.
#pragma once

#include <tqx/geometry/qh_core/rect.h>
#include <tqx/pelbuf/peltypes.h>
#include <tqx/std/rpc/remote.h>
#include <tqx/std/types.h>

template <class T>
class qcPelBuffer;

/// The object that moves pels of a driver's image or an accelerator straight into a destination
/// buffer.
class qc_FastImageTransfer {
  public:
    virtual void hook() = 0;
    /// Each copies `window` (the source's coordinates, also the destination's image coordinates)
    /// of the pels that the object named by `targetId` holds into `destination`. `sourceWidth` is
    /// the width of the root that holds them; `flag` is the caller's fetch flag.
    virtual void fetchPackedRGB32(qcPelBuffer<qcPackedRGB32Pel>& destination,
                                  const qcPelRect& window, q_UInt32 sourceWidth, q_Int32 targetId,
                                  bool flag) = 0;
    virtual void fetchPackedRGB16(qcPelBuffer<qcPackedRGB16Pel>& destination,
                                  const qcPelRect& window, q_UInt32 sourceWidth, q_Int32 targetId,
                                  bool flag) = 0;
    virtual void fetchGrey8(qcPelBuffer<q_UInt8>& destination, const qcPelRect& window,
                            q_UInt32 sourceWidth, q_Int32 targetId, bool flag) = 0;
    virtual bool trueQuery() { return true; }
    virtual ~qc_FastImageTransfer() = default;
};

/// The communicator's fast transfer object; null when it has none.
inline qc_FastImageTransfer* qf_fastImageTransfer(qcCommunicator* communicator) {
    return communicator ? static_cast<qc_FastImageTransfer*>(communicator->boundObject()) : nullptr;
}
