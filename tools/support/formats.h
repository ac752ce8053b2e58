// The video formats a frame grabber admits, as the programs list them when a format is refused.
#pragma once

#include <string>

class qcFrameGrabber;

namespace tqx::programs {

// The registered video formats that `frameGrabber` admits, each on a line of its own indented by
// two blanks; "  (none)" when it admits none.
std::wstring admittedFormats(qcFrameGrabber& frameGrabber);

// What a program says of a format name that names no video format: that, then the formats the
// frame grabber admits.
std::wstring noSuchFormat(const std::wstring& name, qcFrameGrabber& frameGrabber);

}  // namespace tqx::programs
