/// \file
/// Memory for objects that are made and dropped once a frame (the root and package over each
/// delivered image): a bounded stack of freed blocks of one size, so that the steady state of an
/// acquisition takes nothing from the heap. Shared by every thread; the lock is held for one push
/// or pop. A recycler is a constinit global that is never destroyed: objects may go in exit steps.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

/// A bounded stack of freed blocks of one size, for objects made and dropped once a frame.
class qcBlockRecycler {
  public:
    static constexpr int kCapacity = 64;

    explicit constexpr qcBlockRecycler(std::size_t size) noexcept : size_(size) {}
    qcBlockRecycler(const qcBlockRecycler&) = delete;
    qcBlockRecycler& operator=(const qcBlockRecycler&) = delete;

    /// A block of n bytes: a kept one when n is the recycled size, else from the heap.
    void* take(std::size_t n) {
        if (n == size_) {
            lock();
            void* p = count_ > 0 ? blocks_[--count_] : nullptr;
            unlock();
            if (p) return p;
        }
        return ::operator new(n);
    }
    /// Keeps a block of the recycled size while there is room; frees every other.
    void give(void* p, std::size_t n) noexcept {
        if (!p) return;
        if (n == size_) {
            lock();
            const bool kept = count_ < kCapacity;
            if (kept) blocks_[count_++] = p;
            unlock();
            if (kept) return;
        }
        ::operator delete(p);
    }

  private:
    void lock() noexcept {
        while (busy_.test_and_set(std::memory_order_acquire)) {
            while (busy_.test(std::memory_order_relaxed)) {
            }
        }
    }
    void unlock() noexcept { busy_.clear(std::memory_order_release); }

    std::size_t size_;
    std::atomic_flag busy_;
    int count_ = 0;
    void* blocks_[kCapacity] = {};
};
