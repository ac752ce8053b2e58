/*
 * Gathers wide text in small blocks and passes it as UTF-8 to a standard stream, or to a console
 * window once that stream has failed. Stream output enters through xsputn, passOn empties the
 * gathering area, and writeLocked picks the destination and then feeds the transcript. The
 * recursive lock_ covers this whole path, so these methods can call one another while holding it.
 * The two process-wide channels are built in static storage on first use and retired at exit,
 * after which text skips the gathering area, the window and the transcript.
 */
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <new>

#include <tqx/platform/stdstream.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/console/conwin.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/startup/internal/rows.h>

namespace {

// The window lets the system choose a negative position or size.
q_Int32 orDefault(q_Int32 v) {
    return v < 0 ? -32768 : v;
}

}  // namespace

// ---- qc_ConBuf --------------------------------------------------------------------------------
// No put area is handed to the stream: every character arrives through overflow or xsputn, which
// take the channel's lock, so writers of several threads cannot overrun the gathering area.

qc_ConBuf::qc_ConBuf(qcConStream* channel) : channel_(channel) {}

qc_ConBuf::~qc_ConBuf() {
    std::lock_guard<std::recursive_mutex> guard(channel_->lock_);
    passOn();
}

void qc_ConBuf::passOn() {
    if (used_ == 0) return;
    const int count = used_;
    // The area counts as empty before the text is handed on, so a writeLocked that throws does not
    // leave the same text to be sent again.
    used_ = 0;
    channel_->writeLocked(area_, static_cast<std::size_t>(count));
}

// With no put area, a single character put to the stream lands here and is gathered through
// xsputn. An end-of-file value carries no character and just reports success.
qc_ConBuf::int_type qc_ConBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const wchar_t ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

std::streamsize qc_ConBuf::xsputn(const wchar_t* text, std::streamsize count) {
    std::lock_guard<std::recursive_mutex> guard(channel_->lock_);
    if (channel_->retired_) {
        channel_->writeLocked(text, static_cast<std::size_t>(count));
        return count;
    }
    std::streamsize done = 0;
    // A full area is passed on only when more text follows: 250 characters into an empty area go
    // out as two blocks of 100, and 50 stay behind until a flush or until the area has filled up.
    while (done < count) {
        if (used_ == kSize) passOn();
        const std::streamsize n = std::min<std::streamsize>(count - done, kSize - used_);
        std::wmemcpy(area_ + used_, text + done, static_cast<std::size_t>(n));
        used_ += static_cast<int>(n);
        done += n;
    }
    return count;
}

int qc_ConBuf::sync() {
    std::lock_guard<std::recursive_mutex> guard(channel_->lock_);
    passOn();
    return 0;
}

// ---- qcConStream ------------------------------------------------------------------------------

qcConStream::qcConStream(const std::wstring& title, q_Int32 width, q_Int32 height, q_Int32 x,
                         q_Int32 y, q_UInt32 flags, q_Int32 textLimit, Sink sink)
    : std::wostream(nullptr),
      flags_(flags),
      title_(title),
      width_(width),
      height_(height),
      x_(x),
      y_(y),
      textLimit_(textLimit),
      sink_(sink ? std::move(sink) : Sink(&tqx::platform::writeStandardOutput)) {
    buffer_ = std::make_unique<qc_ConBuf>(this);
    // The base was built without a buffer, which marks the stream bad; setting the buffer clears
    // that state.
    rdbuf(buffer_.get());
    if (flags_ & kOpenAtStart) openWindow();
}

qcConStream::~qcConStream() {
    flush();
    rdbuf(nullptr);
    // The buffer's destructor writes through this channel, so it must run before closeWindow: a
    // later write would find opened_ cleared and could open a new window.
    buffer_.reset();
    closeWindow();
}

void qcConStream::write(const wchar_t* text, q_Int32 count) {
    if (text == nullptr || count < 0) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    writeLocked(text, count == 0 ? std::wcslen(text) : static_cast<std::size_t>(count));
}

bool qcConStream::toStandardStream(const wchar_t* text, std::size_t count) {
    return sink_(qf_displayUtf8(std::wstring_view(text, count)));
}

void qcConStream::writeLocked(const wchar_t* text, std::size_t count) {
    if (count == 0) return;
    if (retired_) {
        toStandardStream(text, count);  // at exit: best effort, no window any more
        return;
    }
    if (closing_) return;
    // Takes at most two passes. Without kToWindow, openWindow only sets opened_ and the text goes
    // to the sink. If the sink fails, closeWindow clears opened_ again, so the second pass builds
    // the window and the same text goes there in full.
    for (;;) {
        openWindow();
        if (window_) {
            window_->write(text, static_cast<q_Int32>(count));
            break;
        }
        if (flags_ & kToWindow) break;  // a window that could not be made drops the text
        if (toStandardStream(text, count)) break;
        // The standard stream failed: move to a window for good.
        closeWindow();
        flags_ |= kToWindow;
    }
    // Taken only after the window has accepted the text. The window's menu handlers need this lock
    // on the window's thread; a writer holding it while waiting for that thread would leave both
    // stuck.
    std::lock_guard<std::mutex> transcriptGuard(transcriptLock_);
    if (transcript_ != nullptr) {
        transcript_->write(text, static_cast<std::streamsize>(count));
        transcript_->flush();
    }
}

void qcConStream::openWindow() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (opened_ || retired_) return;
    if (flags_ & kToWindow) {
        // The system's stock fixed-pitch font, obtained once.
        static const tqx::platform::Font font =
            tqx::platform::stockFont(tqx::platform::kAnsiFixedFont);
        window_ = std::make_unique<qc_ConWin>(this, title_, orDefault(x_), orDefault(y_),
                                              orDefault(width_), orDefault(height_), flags_, font,
                                              textLimit_);
    }
    opened_ = 1;
}

void qcConStream::closeWindow() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!closing_) {
        closing_ = 1;
        if (window_) window_->allowClose();
    }
    window_.reset();
    closing_ = 0;
    opened_ = 0;
}

std::wostream* qcConStream::transcript() const {
    std::lock_guard<std::mutex> guard(transcriptLock_);
    return transcript_;
}

void qcConStream::setTranscript(std::wostream* transcript) {
    std::lock_guard<std::mutex> guard(transcriptLock_);
    transcript_ = transcript;
}

qc_ConWin* qcConStream::window() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return window_.get();
}

q_UInt32 qcConStream::flags() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return flags_;
}

void qcConStream::retire() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (retired_) return;
    // Held text goes out first, while the window and the transcript can still take it; once
    // retired_ is set, writeLocked uses the standard stream alone.
    buffer_->passOn();
    closeWindow();
    setTranscript(nullptr);
    retired_ = true;
}

bool qcConStream::retired() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return retired_;
}

// ---- The two process-wide channels ------------------------------------------------------------
// Their storage is never freed: a library thread that still writes after the at-exit step has
// retired a channel finds a valid object that passes its text straight to the standard stream.

namespace {

struct ChannelSpec {
    const wchar_t* title;
    q_Int32 x, y;
    bool (*sink)(std::string_view);
    const char* exitStep;
};

constexpr ChannelSpec kStdOut{L"Norvane Standard Output", 10, 50,
                              &tqx::platform::writeStandardOutput,
                              "standard output channel destroyed"};
constexpr ChannelSpec kDebugOut{L"Norvane Debugging Output", 10, 400,
                                &tqx::platform::writeStandardError,
                                "debugging output channel destroyed"};

struct Channel {
    constexpr explicit Channel(const ChannelSpec& s) : spec(s) {}
    const ChannelSpec& spec;
    std::atomic<qcConStream*> stream{nullptr};
    alignas(qcConStream) unsigned char storage[sizeof(qcConStream)]{};
};

// Constant-initialised: the start-up table asks for the channels before any dynamic initializer.
constinit Channel gStdOut{kStdOut};
constinit Channel gDebugOut{kDebugOut};

void retireStdOut() {
    gStdOut.stream.load()->retire();
    tqx::startup::trace(kStdOut.exitStep);
}
void retireDebugOut() {
    gDebugOut.stream.load()->retire();
    tqx::startup::trace(kDebugOut.exitStep);
}

qcConStream& channel(Channel& c, void (*retire)()) {
    // The first test avoids the library lock once the channel exists; the second catches a channel
    // made by another thread during the wait for the lock. The release store below pairs with
    // these acquire loads, so whoever sees the pointer also sees a finished object.
    if (qcConStream* s = c.stream.load(std::memory_order_acquire)) return *s;
    qcLockGuard guard(qf_libraryMutex());
    if (qcConStream* s = c.stream.load(std::memory_order_acquire)) return *s;
    auto* s = new (c.storage)
        qcConStream(c.spec.title, 620, 300, c.spec.x, c.spec.y, 0, 20000, c.spec.sink);
    tqx::startup::registerAtExit(retire);
    c.stream.store(s, std::memory_order_release);
    return *s;
}

}  // namespace

std::wostream& qf_conStdOut() {
    return channel(gStdOut, &retireStdOut);
}
std::wostream& qf_conDebugOut() {
    return channel(gDebugOut, &retireDebugOut);
}

void qf_conDebugWrite(std::wstring_view text) {
    std::wostream& out = qf_conDebugOut();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Without the flush, up to 100 characters would wait in the gathering area.
    out.flush();
}
