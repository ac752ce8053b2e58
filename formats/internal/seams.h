/// \file
/// The format layer's seams, which the layers above fill at start-up: the library's own wiring,
/// not part of its public interface.
#pragma once

#include <tqx/formats/vidformat.h>

// Each setter installs its function (null: none) and answers the one it replaces. They are meant
// for start-up; the functions are read atomically.

/// Whether the frame grabber accepts the format (the board layer's format admission). Unfilled:
/// nothing is accepted.
using qf_FormatAdmission = bool (*)(qcFrameGrabber& frameGrabber, const qcVideoFormat& format);
qf_FormatAdmission qf_setFormatAdmission(qf_FormatAdmission admission);

/// One new grey FIFO of the acquisition layer, seen as itself and as its FIFO base, built from
/// the format and the frame grabber; the caller owns it.
struct qs_GreyAcqFifos {
    qcGreyAcqFifo* grey;
    qcAcqFifo* fifo;
};
using qf_GreyAcqFifoMaker = qs_GreyAcqFifos (*)(const qcVideoFormat& format,
                                                qcFrameGrabber& frameGrabber);
qf_GreyAcqFifoMaker qf_setGreyAcqFifoMaker(qf_GreyAcqFifoMaker maker);

/// Loads the file-defined formats; answers whether the loading is done (false: ask again at the
/// next look-up by name). Runs under the library mutex, once per successful load. Unfilled: done,
/// nothing read.
using qf_CcfFormatLoader = bool (*)();
qf_CcfFormatLoader qf_setCcfFormatLoader(qf_CcfFormatLoader loader);
