// A first TQX program, tqx_example_first_frame [FORMAT [NAME]]: one frame of FORMAT ("TQX Sim
// Bayer 640x480") from the first frame grabber, written as a picture: NAME.pgm when it is grey,
// NAME.ppm when it is colour (NAME: "first-frame"). An unknown FORMAT ends it with status 2.
#include <memory>
#include <string>

#include <tqx/tqx.h>

#include "picture_file.h"  // the picture's bytes: PGM or PPM

int qf_applicationMain(int argc, wchar_t* argv[]) {
    const std::wstring formatName = argc > 1 ? argv[1] : L"TQX Sim Bayer 640x480";
    const std::wstring name = argc > 2 ? argv[2] : L"first-frame";
    qcFrameGrabber* frameGrabber = nullptr;  // the driver modules were loaded before this ran
    for (q_UInt32 i = 0; i < qcBoard::count() && !frameGrabber; ++i)
        frameGrabber = dynamic_cast<qcFrameGrabber*>(qcBoard::get(static_cast<q_Int32>(i)));
    if (!frameGrabber) {  // the simulated driver is named, never searched: NORVANE_PATH asks for it
        qf_stdErrWrite(L"no frame grabber: NORVANE_PATH names the driver modules' folders (" +
                       qf_moduleDirectory() + L"tqx/drivers/sim holds the simulated one)\n");
        return 2;
    }

    // The format by name, else those the frame grabber admits; a FIFO of it with its properties.
    const qcVideoFormat* format = nullptr;
    try {
        format = &qcVideoFormat::getByName(formatName);
    } catch (const qcVideoFormat::NotFound&) {
        qf_stdErrWrite(L"no video format \"" + formatName + L"\"; the frame grabber admits:\n");
        for (qcVideoFormat* f : qcVideoFormat::registeredFormats())
            if (frameGrabber->isFormatSupported(*f))
                qf_stdErrWrite(L"  " + std::wstring(f->name()) + L"\n");
        return 2;
    }
    const std::unique_ptr<qcAcqFifo> fifo(format->newAcqFifo(*frameGrabber));
    if (qcAnalogAcqProps* properties = fifo->properties()) properties->setExposure(0.01);

    // One frame as the driver delivered it: the acquired image's code says what its pels are.
    qcCompleteArgs args{.timeout = 5.0};  // seconds
    const qcPtrHandle<qcAcqImage> image = fifo->implementation()->completeAcqImage(args);
    if (image.isNull() || !image->isBound()) {
        qf_stdErrWrite(L"no frame arrived\n");
        return 1;
    }
    const q_UInt32 code = image->formatCode();  // names[code]: qeAcqImageGrey8 is 1, and so on
    static const wchar_t* const names[] = {
        L"none",         L"Grey8",        L"Grey16", L"Packed16", L"Packed32",        L"Bayer8",
        L"Bayer16",      L"UYYVYY",       L"UYVY",   L"UYV",      L"RGB24",           L"RGB48",
        L"3Plane",       L"Grey10",       L"Grey12", L"BGR24",    L"Grey16BigEndian", L"Grey14",
        L"Grey10Packed", L"Grey12Packed", L"none",   L"Range16"};
    const std::wstring codeName = code < std::size(names) ? names[code] : L"none";
    const std::wstring codeText = std::to_wstring(code) + L" (" + codeName + L")";
    const bool grey = codeName.starts_with(L"Grey") || code == qeAcqImageRange16;
    qcPelBuffer<q_UInt8> planes[3];
    if (grey) {
        planes[0] = image->toGrey8();  // grey of any depth as its 8 high bits
    } else if (image->isConvertibleTo(qeAcqImage3Plane)) {
        const qc3PlanePelBuffer colour = image->to3Plane();  // Bayer, YUV, RGB and the rest
        for (int k = 0; k < 3; ++k) planes[k] = colour.plane(k);
    } else {
        qf_stdErrWrite(L"image code " + codeText + L" has no picture form\n");
        return 2;
    }
    // Written whole or not at all: the name only when whole, never through a link.
    const std::wstring file = name + (grey ? L".pgm" : L".ppm");
    std::string path, why = "the name is not valid text";
    if (!qf_wideToUtf8(path, file) ||
        !tqx::platform::writeWholeFile(path, examples::pictureBytes(planes, grey ? 1 : 3), &why)) {
        qf_stdErrWrite(L"cannot write " + file + L": " + qf_systemTextToWide(why) + L"\n");
        return 1;
    }
    const qcPelRect w = planes[0].window();
    qf_conStdOutWrite(L"wrote " + file + L", " + std::to_wstring(w.width()) + L"x" +
                      std::to_wstring(w.height()) + L" pels of image code " + codeText + L"\n");
    return 0;
}
