#include <exception>
#include <string>

#include <tqx/boards/callback.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/except/except.h>
#include <tqx/std/wtext.h>

namespace {

// The innermost call running on this thread; each links to the one it runs inside.
thread_local const void* tInnermost = nullptr;

}  // namespace

void qf_reportCallbackException() noexcept {
    try {
        const std::wstring text =
            L"a callback raised an exception: " + qf_inFlightExceptionText(L"of an unknown type");
        qf_conDebugWrite(text);
    } catch (...) {
        // Nothing may leave towards the driver, not even a failing report.
    }
}

qc_CallbackCalls::Running::Running(qc_CallbackCalls& calls) noexcept
    : calls_(calls), outer_(static_cast<const Running*>(tInnermost)) {
    ++calls_.running_;  // the caller holds lock_
    tInnermost = this;
}

qc_CallbackCalls::Running::~Running() {
    tInnermost = outer_;
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(calls_.lock_);
        --calls_.running_;
        last = calls_.disposed_ && calls_.running_ == 0;
        // A waiter may be waiting for a count above 0 (its own calls), so every end is news.
        calls_.idle_.notify_all();
    }
    if (last) delete &calls_;
}

void qc_CallbackCalls::dispose() noexcept {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (running_ > 0) {
            disposed_ = true;
            return;
        }
    }
    delete this;
}

void qc_CallbackCalls::waitIdle() {
    q_Int32 own = 0;
    for (auto r = static_cast<const Running*>(tInnermost); r; r = r->outer_)
        if (&r->calls_ == this) ++own;
    std::unique_lock<std::mutex> guard(lock_);
    idle_.wait(guard, [&] { return running_ <= own; });
}

// --- The plain callback object -------------------------------------------------------------------

const qcICallbackFn_Table qcCallbackWrap::kTable = {
    [](qcICallbackFn* self) { reinterpret_cast<Face*>(self)->owner->invoke(); },
    [](qcICallbackFn* self) { reinterpret_cast<Face*>(self)->owner->dispose(); },
};

void qcCallbackWrap::invoke() noexcept {
    try {
        callWith([](qcCallback& callback) { callback.call(); });
    } catch (...) {
        qf_reportCallbackException();
    }
}
