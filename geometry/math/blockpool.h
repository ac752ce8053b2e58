/// \file
/// A pool of fixed-size blocks carved from chunks that double in size up to about 1 MiB: no heap
/// call while a block is free, freed blocks reused first (most recently freed first). Each thread
/// keeps up to 64 freed blocks of a pool in a cache of its own, taken and given without the lock;
/// blocks move between a cache and the pool's shared list in runs, and a cache goes back to its
/// pool when its thread ends, when the thread marks the pool for release, and on every return
/// after that. Chunks go back to the heap only when the pool was marked for release at exit and no
/// block is out (blocks in the caches of running threads count as out); the record itself (and its
/// lock) stays usable, so a block asked for later carves a new chunk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <tqx/std/resource.h>
#include <tqx/std/types.h>

class qcBlockPool;

/// The calling thread's caches, one slot per pool; read inline by the fast paths.
struct qcBlockPoolCaches {
    /// A thread caches at most kCacheBlocks of a pool.
    static constexpr q_UInt32 kCacheBlocks = 64;
    /// Pools one thread caches at a time; one is the usual case.
    static constexpr int kSlots = 4;
    /// One pool's cache in this thread: a run of freed blocks linked through their first word.
    struct Slot {
        std::uint64_t pool;  ///< 0: free
        /// The first cached block, or null; the others follow through each block's first word.
        void* head;
        /// Blocks in the run, at most kCacheBlocks.
        q_UInt32 count;
    };
    /// Where the thread's life stands: caches are used only while Live; Ended once its end gave
    /// them back.
    enum State : std::uint8_t { Fresh, Live, Ended };
    /// One slot per pool the thread caches, found by the pool's id.
    Slot slots[kSlots];
    /// Fresh until the first claim, Live after it, Ended at the thread's end.
    State state;

    /// The slot of a pool, or null (the fast path: no lock, no call).
    Slot* find(std::uint64_t id) noexcept {
        if (state != Live) return nullptr;
        for (Slot& s : slots)
            if (s.pool == id) return &s;
        return nullptr;
    }
    /// The slot of a pool, claimed if need be; null once the thread's end gave its caches back.
    static Slot* claim(const qcBlockPool& pool) noexcept;
    /// Gives a slot's blocks to its pool if the pool still exists, and frees the slot.
    static void giveBack(Slot& slot) noexcept;
};

/// In the static block of thread storage: reached without a call, as the heap reaches its own.
extern constinit thread_local qcBlockPoolCaches tqx_blockPoolCaches
    __attribute__((tls_model("initial-exec")));

/// A pool of fixed-size blocks for a class's operator new and delete (see the file's comment): the
/// 2D linear transform's objects come from one. A class makes one for the whole process (its record
/// is never destroyed), with its object size and a first chunk's count, and its operators call
/// allocateObject() and freeObject(); allocate() and free() serve blocks of the pool's own size.
class qcBlockPool {
  public:
    /// Block size max(blockSize, 16) rounded up to a multiple of 8; the first chunk of
    /// initialCount blocks is carved at once (std::bad_alloc when the heap refuses).
    qcBlockPool(std::size_t blockSize, q_UInt32 initialCount, std::string name = {});
    /// Gives every chunk back, whatever is still out.
    ~qcBlockPool();
    qcBlockPool(const qcBlockPool&) = delete;
    qcBlockPool& operator=(const qcBlockPool&) = delete;

    /// One block; std::bad_alloc when a chunk is needed and the heap refuses (the pool is
    /// unchanged).
    void* allocate() {
        if (qcBlockPoolCaches::Slot* s = tqx_blockPoolCaches.find(id_); s && s->head) {
            void* block = s->head;
            s->head = *static_cast<void**>(block);
            --s->count;
            return block;
        }
        return allocateShared();
    }
    /// Takes a block back (null is ignored); once marked for release, the last block back frees
    /// the chunks.
    void free(void* block) noexcept {
        qcBlockPoolCaches::Slot* s = tqx_blockPoolCaches.find(id_);
        if (s && block && s->count < qcBlockPoolCaches::kCacheBlocks &&
            !releaseAtExit_.load(std::memory_order_relaxed)) {
            *static_cast<void**>(block) = s->head;
            s->head = block;
            ++s->count;
            return;
        }
        freeShared(block);
    }
    /// A class's operator new and sized delete over the pool: a block when the size fits (a
    /// derived class may be larger), else the heap.
    void* allocateObject(std::size_t size) {
        return size > blockSize_ ? ::operator new(size) : allocate();
    }
    /// Gives back what allocateObject() gave for `size`: to the pool when it fits a block, else to
    /// the heap.
    void freeObject(void* block, std::size_t size) noexcept {
        if (size > blockSize_) {
            ::operator delete(block);
        } else {
            free(block);
        }
    }
    /// Gives back the calling thread's cache, marks the pool for release at exit and frees its
    /// chunks if no block is out.
    void releaseAtExit() noexcept;
    /// Gives back the calling thread's cache; with the pool marked for release and no block out,
    /// every chunk goes back to the heap.
    void destroyIfUnused() noexcept;

    /// The size of each block in bytes: the asked size, at least 16, rounded up to a multiple of 8.
    std::size_t blockSize() const noexcept { return blockSize_; }
    /// Blocks handed out and not returned; blocks that other threads' caches hold count as out.
    q_UInt32 outstanding() const noexcept;
    /// True once releaseAtExit() was called.
    bool markedForRelease() const noexcept;
    /// Block counts of the chunks, most recent first.
    std::vector<q_UInt32> chunkBlockCounts() const;
    /// The name given at construction, for the reports of blocks still out.
    const std::string& name() const noexcept { return name_; }

  private:
    friend struct qcBlockPoolCaches;
    struct Chunk {
        Chunk* previous;
        q_UInt32 blocks;
    };
    void carveChunk();
    void freeChunks() noexcept;
    void* allocateShared();
    void freeShared(void* block) noexcept;
    /// Takes back a run of `count` blocks linked through their first word, under the lock.
    void takeBack(void* first, void* last, q_UInt32 count) noexcept;
    void flushCallersCache() noexcept;

    void* freeList_ = nullptr;
    mutable qcCriticalSection lock_;
    Chunk* chunks_ = nullptr;
    std::size_t blockSize_;
    q_UInt32 nextChunkBlocks_;
    q_UInt32 maxChunkBlocks_;
    std::atomic<bool> releaseAtExit_{false};
    /// Blocks outside the shared list, those in threads' caches included.
    q_UInt32 outstanding_ = 0;
    /// Names the pool in the threads' caches; never reused, so a cache never mistakes a pool made
    /// where a destroyed one stood for it.
    std::uint64_t id_;
    std::string name_;
};
