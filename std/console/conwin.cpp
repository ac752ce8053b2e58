#include "std/console/conwin.h"

#include <algorithm>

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
