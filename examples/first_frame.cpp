// A first TQX program: one frame from the first frame grabber, written as a picture.
//
//   tqx_example_first_frame [FORMAT [NAME]]
//
// It finds the first frame grabber, makes a FIFO of the video format called FORMAT ("TQX Sim
// Bayer 640x480" when none is given), sets the exposure through the FIFO's property set,
// completes one frame and writes it beside NAME ("first-frame"): a grey frame as NAME.pgm, a
// colour one as NAME.ppm. A library exception that escapes, an unknown format for one, is
// reported by the console entry point (status 99).
#include <tqx/tqx.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes a binary PGM (one byte a pel) or PPM (three), one row at a time: row(y, bytes).
template <class Row>
bool writePicture(const std::string& file, int channels, q_Int32 width, q_Int32 height, Row row) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "%s\n%d %d\n255\n", channels == 1 ? "P5" : "P6", width, height);
    std::vector<q_UInt8> bytes(static_cast<std::size_t>(width) * channels);
    bool written = true;
    for (q_Int32 y = 0; y < height && written; ++y) {
        row(y, bytes.data());
        written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }
    return std::fclose(out) == 0 && written;
}

// The grey image codes, of any depth and the range image's included; the others are colour.
bool isGrey(q_UInt32 code) {
    for (q_UInt32 grey : {qeAcqImageGrey8, qeAcqImageGrey10, qeAcqImageGrey12, qeAcqImageGrey14,
                          qeAcqImageGrey16, qeAcqImageGrey16BigEndian, qeAcqImageGrey10Packed,
                          qeAcqImageGrey12Packed, qeAcqImageRange16})
        if (code == grey) return true;
    return false;
}

}  // namespace

int qf_applicationMain(int argc, wchar_t* argv[]) {
    const std::wstring formatName = argc > 1 ? argv[1] : L"TQX Sim Bayer 640x480";
    std::string name = "first-frame";
    if (argc > 2 && !qf_wideToUtf8(name, argv[2])) return 2;

    // The driver modules were loaded before this function ran; the first frame grabber of the
    // board list is the one to use.
    qcFrameGrabber* frameGrabber = nullptr;
    for (q_UInt32 i = 0; i < qcBoard::count() && !frameGrabber; ++i)
        frameGrabber = dynamic_cast<qcFrameGrabber*>(qcBoard::get(static_cast<q_Int32>(i)));
    if (!frameGrabber) {
        qf_stdErrWrite(L"no frame grabber: NORVANE_PATH names the driver modules' folders\n");
        return 2;
    }

    // The format by name (qcVideoFormat::NotFound when there is none), and a FIFO of it on the
    // frame grabber, with a property set attached to its driver.
    const qcVideoFormat& format = qcVideoFormat::getByName(formatName);
    const std::unique_ptr<qcAcqFifo> fifo(format.newAcqFifo(*frameGrabber));
    if (qcAnalogAcqProps* properties = fifo->properties()) properties->setExposure(0.01);

    // One frame, as the driver delivered it: the driver FIFO's acquired image says what it is.
    qcCompleteArgs args;
    args.timeout = 5.0;  // seconds
    const qcPtrHandle<qcAcqImage> image = fifo->implementation()->completeAcqImage(args);
    if (image.isNull() || !image->isBound()) {
        qf_stdErrWrite(L"no frame arrived\n");
        return 1;
    }

    std::string file;
    qcPelRect w;
    bool written = false;
    const q_UInt32 code = image->formatCode();
    if (isGrey(code)) {
        // Grey of any depth as 8-bit grey.
        const qcPelBuffer<q_UInt8> grey = image->toGrey8();
        w = grey.window();
        file = name + ".pgm";
        written = writePicture(file, 1, w.width(), w.height(), [&](q_Int32 y, q_UInt8* bytes) {
            const q_UInt8* row = grey.rowPointer(w.y0() + y);
            std::copy(row, row + w.width(), bytes);
        });
    } else if (image->isConvertibleTo(qeAcqImage3Plane)) {
        // Colour (Bayer, YUV, RGB and the rest) as three planes: red, green and blue.
        const qc3PlanePelBuffer colour = image->to3Plane();
        w = colour.window();
        const qcPelBuffer<q_UInt8> planes[3] = {colour.plane(0), colour.plane(1), colour.plane(2)};
        file = name + ".ppm";
        written = writePicture(file, 3, w.width(), w.height(), [&](q_Int32 y, q_UInt8* bytes) {
            for (int k = 0; k < 3; ++k) {
                const q_UInt8* row = planes[k].rowPointer(w.y0() + y);
                for (q_Int32 x = 0; x < w.width(); ++x) bytes[3 * x + k] = row[x];
            }
        });
    } else {
        qf_stdErrWrite(L"the frame's pels (image code " + std::to_wstring(code) +
                       L") have no picture form\n");
        return 2;
    }
    if (!written) {
        qf_stdErrWrite(L"cannot write the file\n");
        return 1;
    }
    std::wstring shown;
    if (!qf_utf8ToWide(shown, file)) shown = L"the file";
    qf_conStdOutWrite(L"wrote " + shown + L", " + std::to_wstring(w.width()) + L"x" +
                      std::to_wstring(w.height()) + L" pels of image code " +
                      std::to_wstring(code) + L"\n");
    return 0;
}
