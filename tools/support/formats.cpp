/*
 * Builds the message for a refused video format: noSuchFormat quotes the name and appends the list
 * from admittedFormats, which puts each registered format to the frame grabber in turn.
 */
#include <tqx/boards/framegrabber.h>
#include <tqx/formats/vidformat.h>
#include <tqx/tools/support/formats.h>

namespace tqx::programs {

std::wstring admittedFormats(qcFrameGrabber& frameGrabber) {
    std::wstring out;
    for (qcVideoFormat* f : qcVideoFormat::registeredFormats())
        if (frameGrabber.isFormatSupported(*f)) out += L"  " + std::wstring(f->name()) + L"\n";
    return out.empty() ? L"  (none)\n" : out;
}

std::wstring noSuchFormat(const std::wstring& name, qcFrameGrabber& frameGrabber) {
    return L"no video format \"" + name + L"\"; the frame grabber admits:\n" +
           admittedFormats(frameGrabber);
}

}  // namespace tqx::programs
