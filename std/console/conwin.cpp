#include "std/console/conwin.h"

#include <algorithm>
#include <atomic>

#include "std/archive/persist.h"
#include "std/msgcat.h"
#include "std/startup/startup.h"

qmDefineException(qc_ConWin::CantCreateWindow, 0x10000D00)
qmDefineArchiveLevel(qc_ConWin::Errors, qcException)
qmDefineArchiveLevel(qc_ConWin::CantCreateWindow, qc_ConWin::Errors)

namespace {

// Never freed: the at-exit step runs while the channels' windows still live, and they may
// still ask for a text or for help.
qcMessageModule* gModule = nullptr;
std::atomic<bool> gHelpFileSet{false};

void closeConsoleWindowUnit() {
    gHelpFileSet.store(false);
    if (gModule) gModule->close();
    tqx::startup::trace("console window module closed");
}

}  // namespace

qcMessageModule* qf_conWinMessageModule() {
    return gModule;
}

std::wstring qf_conWinHelpFile() {
    return gHelpFileSet.load() ? L"krelcnsl.hlp" : L"";
}

void qf_initConsoleWindow() {
    if (gModule == nullptr) gModule = new qcMessageModule(L"nrvstd");
    gHelpFileSet.store(true);
    qf_registerPersistentClass<qc_ConWin::CantCreateWindow>();
    tqx::startup::registerAtExit(&closeConsoleWindowUnit);
}

qc_ConWin::qc_ConWin(qcConStream* owner, const std::wstring& title, q_Int32 x, q_Int32 y,
                     q_Int32 width, q_Int32 height, q_UInt32 flags, q_Int32 font, q_Int32 textLimit)
    : owner_(owner),
      title_(title),
      x_(x),
      y_(y),
      width_(width),
      height_(height),
      flags_(flags),
      font_(font),
      textLimit_(std::clamp<q_Int32>(textLimit, 3000, 25000)) {}

qc_ConWin::~qc_ConWin() = default;

void qc_ConWin::write(const wchar_t* text, q_Int32 count) {
    if (text == nullptr || count <= 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    // Make room first: the oldest lines go, 25 at a time, until the new text fits.
    const std::size_t limit = static_cast<std::size_t>(textLimit_);
    while (!text_.empty() && text_.size() + static_cast<std::size_t>(count) > limit) {
        std::size_t cut = 0;
        for (int line = 0; line < 25 && cut < text_.size(); ++line) {
            const std::size_t end = text_.find(L'\n', cut);
            cut = end == std::wstring::npos ? text_.size() : end + 1;
        }
        text_.erase(0, cut);
    }
    text_.append(text, static_cast<std::size_t>(count));
    if (text_.size() > limit) text_.erase(0, text_.size() - limit);
}

void qc_ConWin::allowClose() {
    std::lock_guard<std::mutex> guard(lock_);
    outputEnded_ = true;
}

std::wstring qc_ConWin::text() const {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
}

bool qc_ConWin::outputEnded() const {
    std::lock_guard<std::mutex> guard(lock_);
    return outputEnded_;
}
