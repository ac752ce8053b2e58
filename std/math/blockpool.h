// A pool of fixed-size blocks carved from chunks that double in size up to about 1 MiB: no heap
// call while a block is free, freed blocks reused first (most recently freed first). Chunks go
// back to the heap only when the pool was marked for release at exit and no block is out; the
// record itself (and its lock) stays usable, so a block asked for later carves a new chunk.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "std/resource.h"
#include "std/types.h"

class qcBlockPool {
  public:
    // Block size max(blockSize, 16) rounded up to a multiple of 8; the first chunk of
    // initialCount blocks is carved at once (std::bad_alloc when the heap refuses).
    qcBlockPool(std::size_t blockSize, q_UInt32 initialCount, std::string name = {});
    // Gives every chunk back, whatever is still out.
    ~qcBlockPool();
    qcBlockPool(const qcBlockPool&) = delete;
    qcBlockPool& operator=(const qcBlockPool&) = delete;

    // One block; std::bad_alloc when a chunk is needed and the heap refuses (the pool is
    // unchanged).
    void* allocate();
    // Takes a block back (null is ignored); once marked for release, the last block back frees
    // the chunks.
    void free(void* block) noexcept;
    // Marks the pool for release at exit and frees its chunks if no block is out.
    void releaseAtExit() noexcept;
    // With the pool marked for release and no block out: every chunk goes back to the heap.
    void destroyIfUnused() noexcept;

    std::size_t blockSize() const noexcept { return blockSize_; }
    q_UInt32 outstanding() const noexcept;
    bool markedForRelease() const noexcept;
    // Block counts of the chunks, most recent first.
    std::vector<q_UInt32> chunkBlockCounts() const;
    const std::string& name() const noexcept { return name_; }

  private:
    struct Chunk {
        Chunk* previous;
        q_UInt32 blocks;
    };
    void carveChunk();
    void freeChunks() noexcept;

    void* freeList_ = nullptr;
    mutable qcCriticalSection lock_;
    Chunk* chunks_ = nullptr;
    std::size_t blockSize_;
    q_UInt32 nextChunkBlocks_;
    q_UInt32 maxChunkBlocks_;
    bool releaseAtExit_ = false;
    q_UInt32 outstanding_ = 0;
    std::string name_;
};
