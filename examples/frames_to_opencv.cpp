// A frame's pels as an OpenCV matrix without a copy: one frame, wrapped in a cv::Mat header over
// the pel buffer's rows, then handed to OpenCV. Built only where OpenCV is installed.
//
//   tqx_example_frames_to_opencv [FORMAT]
//
// FORMAT defaults to "TQX Sim 640x480" (8-bit grey); a 16-bit grey format gives a CV_16UC1
// matrix. It prints the matrix's size, its mean and whether it reads the pel buffer's memory. A
// FORMAT that names no video format ends it with status 2, listing the formats the frame grabber
// admits.
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include <tqx/tqx.h>

#include "tools/support/formats.h"  // the formats a frame grabber admits

// A cv::Mat header over the window of an 8- or 16-bit pel buffer: the first row's address, the
// size and the row pitch in bytes. It does not hold the pels: `pels` (or a copy of it) must
// outlive the matrix and every header taken from it. A matrix is writable; one made from a buffer
// meant only to be read should be read only.
template <class T>
cv::Mat matOf(const qcPelBuffer_const<T>& pels) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2);
    const qcPelRect w = pels.window();
    if (w.width() <= 0 || w.height() <= 0) return {};
    const std::size_t pitch = static_cast<std::size_t>(pels.root().rowUpdate()) * sizeof(T);
    return cv::Mat(w.height(), w.width(), sizeof(T) == 1 ? CV_8UC1 : CV_16UC1,
                   const_cast<T*>(pels.rowPointer(w.y0())), pitch);
}

int qf_applicationMain(int argc, wchar_t* argv[]) {
    const std::wstring formatName = argc > 1 ? argv[1] : L"TQX Sim 640x480";
    qcFrameGrabber* frameGrabber = nullptr;
    for (q_UInt32 i = 0; i < qcBoard::count() && !frameGrabber; ++i)
        frameGrabber = dynamic_cast<qcFrameGrabber*>(qcBoard::get(static_cast<q_Int32>(i)));
    if (!frameGrabber) {
        qf_stdErrWrite(L"no frame grabber: NORVANE_PATH names the driver modules' folders\n");
        return 2;
    }
    const qcVideoFormat* format = nullptr;
    try {
        format = &qcVideoFormat::getByName(formatName);
    } catch (const qcVideoFormat::NotFound&) {
        qf_stdErrWrite(tqx::programs::noSuchFormat(formatName, *frameGrabber));
        return 2;
    }
    const std::unique_ptr<qcAcqFifo> fifo(format->newAcqFifo(*frameGrabber));
    qcCompleteArgs args{.timeout = 5.0};
    const qcPtrHandle<qcAcqImage> image = fifo->implementation()->completeAcqImage(args);
    if (image.isNull() || !image->isBound()) {
        qf_stdErrWrite(L"no frame arrived\n");
        return 1;
    }
    // A grey image's conversion to its own depth shares the driver's pels; the buffer holds them
    // until it goes, and the matrix reads them while it does.
    const bool deep = image->formatCode() != qeAcqImageGrey8;
    const qcPelBuffer<q_UInt8> grey8 = deep ? qcPelBuffer<q_UInt8>() : image->toGrey8();
    const qcPelBuffer<q_UInt16> grey16 = deep ? image->toGrey16() : qcPelBuffer<q_UInt16>();
    const cv::Mat mat = deep ? matOf<q_UInt16>(grey16) : matOf<q_UInt8>(grey8);
    const void* first = deep ? static_cast<const void*>(grey16.firstPelPointer())
                             : static_cast<const void*>(grey8.firstPelPointer());
    qf_conStdOutWrite(std::to_wstring(mat.cols) + L"x" + std::to_wstring(mat.rows) + L" " +
                      (deep ? L"CV_16UC1" : L"CV_8UC1") + L", mean " +
                      std::to_wstring(cv::mean(mat)[0]) +
                      (mat.data == first ? L", over the pel buffer's memory\n" : L", a copy\n"));
    return 0;
}
