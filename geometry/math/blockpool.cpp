#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <tqx/geometry/math/blockpool.h>

namespace {

constexpr std::size_t kAlign = 8;
constexpr std::size_t kMaxChunkBytes = 1048576;
// A full cache gives kRunBlocks back at once and an empty one takes up to kRunBlocks, so a thread
// that only frees or only allocates takes the lock once a run.
constexpr q_UInt32 kRunBlocks = 32;
constexpr int kCacheSlots = qcBlockPoolCaches::kSlots;

// Scoped hold of the pool's critical section.
struct Hold {
    explicit Hold(qcCriticalSection& s) : section(s) { section.enter(); }
    ~Hold() { section.leave(); }
    qcCriticalSection& section;
};

void*& nextOf(void* block) {
    return *static_cast<void**>(block);
}

// The block `steps` links after `first`.
void* walk(void* first, q_UInt32 steps) {
    while (steps-- > 0) first = nextOf(first);
    return first;
}

std::atomic<std::uint64_t> gNextPoolId{1};

// The pools alive: a thread's end gives a cache back only to a pool that still exists (a pool may
// be destroyed while another thread's cache names it; its id is never used again).
struct LivePools {
    std::mutex lock;
    std::vector<std::pair<std::uint64_t, qcBlockPool*>> pools;
};
// Never destroyed: threads may end after the static destructors ran.
LivePools& livePools() {
    static LivePools* const pools = new LivePools;
    return *pools;
}

}  // namespace

constinit thread_local qcBlockPoolCaches tqx_blockPoolCaches
    __attribute__((tls_model("initial-exec"))) = {};

namespace {

// Built on a thread's first use of a cache; gives the caches back when the thread ends.
struct CacheFlush {
    CacheFlush() noexcept { tqx_blockPoolCaches.state = qcBlockPoolCaches::Live; }
    ~CacheFlush() {
        tqx_blockPoolCaches.state = qcBlockPoolCaches::Ended;
        for (qcBlockPoolCaches::Slot& s : tqx_blockPoolCaches.slots) qcBlockPoolCaches::giveBack(s);
    }
};

}  // namespace

qcBlockPoolCaches::Slot* qcBlockPoolCaches::claim(const qcBlockPool& pool) noexcept {
    qcBlockPoolCaches& caches = tqx_blockPoolCaches;
    if (caches.state == Ended) return nullptr;
    if (caches.state == Fresh) {
        static thread_local CacheFlush flush;
        (void)flush;
    }
    if (Slot* s = caches.find(pool.id_)) return s;
    // The new slot goes first and the others move down into the first free one; with none free,
    // the slot claimed longest ago goes back to its pool.
    Slot* const slots = caches.slots;
    int free = kCacheSlots - 1;
    for (int i = 0; i < kCacheSlots; ++i)
        if (slots[i].pool == 0) {
            free = i;
            break;
        }
    giveBack(slots[free]);
    for (int i = free; i > 0; --i) slots[i] = slots[i - 1];
    slots[0] = Slot{pool.id_, nullptr, 0};
    return &slots[0];
}

void qcBlockPoolCaches::giveBack(Slot& slot) noexcept {
    if (slot.count != 0) {
        LivePools& l = livePools();
        const std::lock_guard<std::mutex> hold(l.lock);
        for (const auto& [id, pool] : l.pools)
            if (id == slot.pool) {
                pool->takeBack(slot.head, walk(slot.head, slot.count - 1), slot.count);
                break;
            }
    }
    slot = Slot{0, nullptr, 0};
}

qcBlockPool::qcBlockPool(std::size_t blockSize, q_UInt32 initialCount, std::string name)
    : blockSize_((std::max<std::size_t>(blockSize, 16) + kAlign - 1) / kAlign * kAlign),
      nextChunkBlocks_(std::max<q_UInt32>(initialCount, 1)),
      maxChunkBlocks_(
          std::max<q_UInt32>(initialCount, static_cast<q_UInt32>(kMaxChunkBytes / blockSize_))),
      id_(gNextPoolId.fetch_add(1)),
      name_(std::move(name)) {
    carveChunk();
    try {
        LivePools& l = livePools();
        const std::lock_guard<std::mutex> hold(l.lock);
        l.pools.emplace_back(id_, this);
    } catch (...) {
        freeChunks();
        throw;
    }
}

qcBlockPool::~qcBlockPool() {
    {
        LivePools& l = livePools();
        const std::lock_guard<std::mutex> hold(l.lock);
        std::erase_if(l.pools, [this](const auto& p) { return p.first == id_; });
    }
    // The caller's cache lies inside the chunks; other threads' caches are now stale, never
    // read again.
    if (qcBlockPoolCaches::Slot* s = tqx_blockPoolCaches.find(id_))
        *s = qcBlockPoolCaches::Slot{0, nullptr, 0};
    freeChunks();
}

void qcBlockPool::carveChunk() {
    const std::size_t n = nextChunkBlocks_;
    if (n > (SIZE_MAX - sizeof(Chunk) - kAlign) / blockSize_) throw std::bad_alloc();
    auto* raw = static_cast<unsigned char*>(
        ::operator new(sizeof(Chunk) + kAlign - 1 + n * blockSize_, std::nothrow));
    if (!raw) throw std::bad_alloc();
    Chunk* chunk = reinterpret_cast<Chunk*>(raw);
    chunk->previous = chunks_;
    chunk->blocks = static_cast<q_UInt32>(n);
    chunks_ = chunk;
    const auto first =
        (reinterpret_cast<std::uintptr_t>(raw + sizeof(Chunk)) + kAlign - 1) / kAlign * kAlign;
    unsigned char* blocks = reinterpret_cast<unsigned char*>(first);
    for (std::size_t i = 0; i + 1 < n; ++i)
        *reinterpret_cast<void**>(blocks + i * blockSize_) = blocks + (i + 1) * blockSize_;
    *reinterpret_cast<void**>(blocks + (n - 1) * blockSize_) = freeList_;
    freeList_ = blocks;
    nextChunkBlocks_ = static_cast<q_UInt32>(std::min<std::size_t>(2 * n, maxChunkBlocks_));
}

void* qcBlockPool::allocateShared() {
    qcBlockPoolCaches::Slot* s =
        releaseAtExit_.load(std::memory_order_relaxed) ? nullptr : qcBlockPoolCaches::claim(*this);
    Hold hold(lock_);
    if (!freeList_) carveChunk();
    void* block = freeList_;
    freeList_ = nextOf(block);
    ++outstanding_;
    // The run after it goes to the caller's cache, without carving for it.
    if (s && freeList_) {
        void* first = freeList_;
        void* last = first;
        q_UInt32 n = 1;
        for (; n < kRunBlocks - 1 && nextOf(last); ++n) last = nextOf(last);
        freeList_ = nextOf(last);
        nextOf(last) = s->head;
        s->head = first;
        s->count += n;
        outstanding_ += n;
    }
    return block;
}

void qcBlockPool::freeShared(void* block) noexcept {
    if (!block) return;
    const bool marked = releaseAtExit_.load(std::memory_order_relaxed);
    qcBlockPoolCaches::Slot* s = tqx_blockPoolCaches.find(id_);
    if (!marked) {
        if (!s) s = qcBlockPoolCaches::claim(*this);
        if (s && s->count < qcBlockPoolCaches::kCacheBlocks) {
            nextOf(block) = s->head;
            s->head = block;
            ++s->count;
            return;
        }
    }
    // A full cache gives a run back with the block; once the pool is marked, all of it.
    void* last = block;
    q_UInt32 n = 1;
    if (s && s->count != 0) {
        const q_UInt32 run = marked ? s->count : kRunBlocks;
        nextOf(block) = s->head;
        last = walk(s->head, run - 1);
        s->head = nextOf(last);
        s->count -= run;
        n += run;
    }
    takeBack(block, last, n);
}

void qcBlockPool::takeBack(void* first, void* last, q_UInt32 count) noexcept {
    Hold hold(lock_);
    nextOf(last) = freeList_;
    freeList_ = first;
    outstanding_ -= count;
    if (releaseAtExit_ && outstanding_ == 0) freeChunks();
}

void qcBlockPool::flushCallersCache() noexcept {
    qcBlockPoolCaches::Slot* s = tqx_blockPoolCaches.find(id_);
    if (!s || s->count == 0) return;
    void* first = s->head;
    const q_UInt32 n = s->count;
    s->head = nullptr;
    s->count = 0;
    takeBack(first, walk(first, n - 1), n);
}

void qcBlockPool::releaseAtExit() noexcept {
    flushCallersCache();
    Hold hold(lock_);
    releaseAtExit_ = true;
    if (outstanding_ == 0) freeChunks();
}

void qcBlockPool::destroyIfUnused() noexcept {
    flushCallersCache();
    Hold hold(lock_);
    if (releaseAtExit_ && outstanding_ == 0) freeChunks();
}

void qcBlockPool::freeChunks() noexcept {
    while (chunks_) {
        Chunk* previous = chunks_->previous;
        ::operator delete(chunks_);
        chunks_ = previous;
    }
    freeList_ = nullptr;
}

q_UInt32 qcBlockPool::outstanding() const noexcept {
    const qcBlockPoolCaches::Slot* s = tqx_blockPoolCaches.find(id_);
    Hold hold(lock_);
    return outstanding_ - (s ? s->count : 0);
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
