#include <string>

#include <tqx/std/console/constream.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/options.h>
#include <tqx/std/wtext.h>
#include <tqx/tools/support/output.h>

namespace tqx::programs {

std::string utf8(std::wstring_view text) {
    std::string out;
    if (!qf_wideToUtf8(out, text)) out = "(text that is no Unicode)";
    return out;
}

// The standard output channel moves to a window of its own when the stream fails: text that
// went there never reached standard output.
int standardOutputStatus() {
    const auto* channel = dynamic_cast<const qcConStream*>(&qf_conStdOut());
    if (!channel || !(channel->flags() & qcConStream::kToWindow)) return 0;
    qf_stdErrWrite(std::wstring(qf_programName()) +
                   L": standard output did not take all the text written to it\n");
    return 1;
}

}  // namespace tqx::programs
