/*
 * Hands out fixed-size blocks from a free list threaded through the blocks themselves: the first
 * bytes of a free block point to the next one. An empty list makes an allocation carve another
 * chunk, and once the pool is marked for release, the last block returned drops them all. One
 * critical section guards this state; carving and freeing chunks take no lock themselves, so their
 * callers hold it, except in the constructor and destructor.
 */
#include "std/math/blockpool.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

constexpr std::size_t kAlign = 8;
constexpr std::size_t kMaxChunkBytes = 1048576;

// Scoped hold of the pool's critical section.
struct Hold {
    explicit Hold(qcCriticalSection& s) : section(s) { section.enter(); }
    ~Hold() { section.leave(); }
    qcCriticalSection& section;
};

}  // namespace

// A blockSize of 20 becomes 24, which caps doubling at 1048576 / 24 = 43690 blocks unless
// initialCount is larger. The cap divides by blockSize_, so that member must stay declared before
// it.
qcBlockPool::qcBlockPool(std::size_t blockSize, q_UInt32 initialCount, std::string name)
    : blockSize_((std::max<std::size_t>(blockSize, 16) + kAlign - 1) / kAlign * kAlign),
      nextChunkBlocks_(std::max<q_UInt32>(initialCount, 1)),
      maxChunkBlocks_(
          std::max<q_UInt32>(initialCount, static_cast<q_UInt32>(kMaxChunkBytes / blockSize_))),
      name_(std::move(name)) {
    carveChunk();
}

qcBlockPool::~qcBlockPool() {
    freeChunks();
}

void qcBlockPool::carveChunk() {
    const std::size_t n = nextChunkBlocks_;
    // Keeps the size computed below from wrapping around.
    if (n > (SIZE_MAX - sizeof(Chunk) - kAlign) / blockSize_) throw std::bad_alloc();
    auto* raw = static_cast<unsigned char*>(
        ::operator new(sizeof(Chunk) + kAlign - 1 + n * blockSize_, std::nothrow));
    if (!raw) throw std::bad_alloc();
    Chunk* chunk = reinterpret_cast<Chunk*>(raw);
    chunk->previous = chunks_;
    chunk->blocks = static_cast<q_UInt32>(n);
    chunks_ = chunk;
    // The extra kAlign - 1 bytes requested above leave room for this rounding up.
    const auto first =
        (reinterpret_cast<std::uintptr_t>(raw + sizeof(Chunk)) + kAlign - 1) / kAlign * kAlign;
    unsigned char* blocks = reinterpret_cast<unsigned char*>(first);
    // Links the blocks in address order; the last one continues into the old free list.
    for (std::size_t i = 0; i + 1 < n; ++i)
        *reinterpret_cast<void**>(blocks + i * blockSize_) = blocks + (i + 1) * blockSize_;
    *reinterpret_cast<void**>(blocks + (n - 1) * blockSize_) = freeList_;
    freeList_ = blocks;
    // Doubles up to the cap: 100 blocks, then 200, then 400.
    nextChunkBlocks_ = static_cast<q_UInt32>(std::min<std::size_t>(2 * n, maxChunkBlocks_));
}

void* qcBlockPool::allocate() {
    Hold hold(lock_);
    if (!freeList_) carveChunk();
    void* block = freeList_;
    freeList_ = *static_cast<void**>(block);
    ++outstanding_;
    return block;
}

void qcBlockPool::free(void* block) noexcept {
    if (!block) return;
    Hold hold(lock_);
    *static_cast<void**>(block) = freeList_;
    freeList_ = block;
    --outstanding_;
    if (releaseAtExit_ && outstanding_ == 0) freeChunks();
}

void qcBlockPool::releaseAtExit() noexcept {
    Hold hold(lock_);
    releaseAtExit_ = true;
    if (outstanding_ == 0) freeChunks();
}

void qcBlockPool::destroyIfUnused() noexcept {
    Hold hold(lock_);
    if (releaseAtExit_ && outstanding_ == 0) freeChunks();
}

void qcBlockPool::freeChunks() noexcept {
    while (chunks_) {
        // The link lies inside the chunk, so it is read before the delete.
        Chunk* previous = chunks_->previous;
        ::operator delete(chunks_);
        chunks_ = previous;
    }
    // The list pointed into the freed chunks; null makes the next allocation carve a new one.
    freeList_ = nullptr;
}

q_UInt32 qcBlockPool::outstanding() const noexcept {
    Hold hold(lock_);
    return outstanding_;
}

bool qcBlockPool::markedForRelease() const noexcept {
    Hold hold(lock_);
    return releaseAtExit_;
}

std::vector<q_UInt32> qcBlockPool::chunkBlockCounts() const {
    Hold hold(lock_);
    std::vector<q_UInt32> counts;
    for (const Chunk* c = chunks_; c; c = c->previous) counts.push_back(c->blocks);
    return counts;
}
