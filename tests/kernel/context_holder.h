// A thread that takes a kernel context, hands out a reference to its thread object and holds
// the context until told to leave; it then detaches from the kernel.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/kernel/qk_thread.h>

namespace tqx::kernel::test {

class ContextHolder {
  public:
    ContextHolder() {
        thread_ = std::thread([this] {
            qk_ThreadRef self{};
            qk_currentThreadRefInit(&self);
            {
                std::unique_lock<std::mutex> lk(m_);
                ref_ = self;  // the count passes to this object
                ready_ = true;
                cv_.notify_all();
                cv_.wait(lk, [this] { return leave_; });
            }
            detachResult_ = qk_threadDetach();
        });
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return ready_; });
    }
    ~ContextHolder() {
        leave();
        qk_threadRefRelease(&ref_);
    }
    ContextHolder(const ContextHolder&) = delete;
    ContextHolder& operator=(const ContextHolder&) = delete;

    qk_ThreadRef* ref() { return &ref_; }
    // Lets the thread detach and waits for it to end.
    void leave() {
        {
            std::lock_guard<std::mutex> lk(m_);
            leave_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }
    // Lets the thread detach without waiting for it.
    void release() {
        std::lock_guard<std::mutex> lk(m_);
        leave_ = true;
        cv_.notify_all();
    }
    qk_Status detachResult() const { return detachResult_; }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool leave_ = false;
    qk_ThreadRef ref_{};
    qk_Status detachResult_ = 1;
    std::thread thread_;
};

}  // namespace tqx::kernel::test
