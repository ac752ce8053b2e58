/// \file
/// The board layer's wiring: the driver board of a module, and the seam the acquisition layer
/// fills at start-up. The library's own, not part of its public interface.
#pragma once

#include <tqx/boards/unknownfg.h>

/// The board `index` of a module: its record (type name from interface 22 operation 4), its board
/// interface (operation 5), the first board model that claims it or else a plain qcUnknownFG, and
/// its frame grabber. Not registered. MissingFunctionality when the module gives no board
/// interface or the board no frame-grabber interface; qcBadPointer for an empty handle.
qcUnknownFG* qf_newDriverBoard(const qcPtrHandle<qc_AcqModule>& module, q_UInt32 index);

/// Makes the driver-backed FIFO of a frame grabber for a format and a driver FIFO kind; the caller
/// owns it. Installed by the
/// acquisition layer at start-up; the setter answers the one it replaces (null: none).
using qf_UnknownAcqFifoCreator = qc_AcqFifo* (*)(qc_UnknownFrameGrabber* frameGrabber,
                                                 const qc_VidFormatDescriptor* descriptor,
                                                 q_UInt32 kind);
qf_UnknownAcqFifoCreator qf_setUnknownAcqFifoCreator(qf_UnknownAcqFifoCreator creator);
