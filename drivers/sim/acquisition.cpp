/*
 * Makes simulated camera frames and delivers them as completion results. In free run a thread
 * calls acquireFrame and queues up to two frames, which complete() hands out; otherwise complete()
 * makes one frame on the caller's thread while the trigger is enabled. acquireFrame sizes the
 * frame with frameLayout, takes one pool image per plane or keeps the pels in driver memory, and
 * draws the test pattern. The resulting Frame answers the library's questions through several
 * interface tables. One mutex guards the pool pointer, queue, refusal text and run flags, while an
 * atomic abort byte and a semaphore reach into a pool wait that no lock can end.
 */
#include "drivers/sim/acquisition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "drivers/sim/colour.h"
#include "drivers/sim/pattern.h"
#include "drivers/sim/ramp_rows.h"

namespace tqxsim {
namespace {

using Layout = DeliveryConfig::Layout;

// Packed grey stores two pels in three bytes. frameLayout sizes such rows by that ratio, and
// acquireFrame writes them as one continuous stream instead of row by row.
bool isPackedGrey(int32_t format) {
    return format == qeDriverPixelGrey10Packed || format == qeDriverPixelGrey12Packed;
}
// These formats take two bytes a pel and share one fill loop in acquireFrame. Only the 16-bit
// big-endian one writes the high byte first.
bool isTwoByteGrey(int32_t format) {
    return format == qeDriverPixelGrey16 || format == qeDriverPixelGrey10 ||
           format == qeDriverPixelGrey12 || format == qeDriverPixelGrey16BigEndian ||
           format == qeDriverPixelGrey14;
}

// The memory of kept frames that went, for the next kept frame of the same size: a frame of
// megabytes would otherwise be allocated and zeroed for every completion. It goes with the
// module, once no frame is left.
class KeptSpares {
  public:
    // The function-local static is built on first use, and C++ makes that initialisation safe when
    // frames are made on several threads at once.
    static KeptSpares& instance() {
        static KeptSpares spares;
        return spares;
    }
    // Pels of `bytes` bytes (their contents whatever they held before).
    std::vector<uint8_t> take(std::size_t bytes) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Only an exact size matches, so a change of format never hands out a buffer that is
            // too short or too long. The vector is moved out before its empty shell is erased, so
            // the pels themselves are not copied.
            for (auto it = spares_.begin(); it != spares_.end(); ++it) {
                if (it->size() != bytes) continue;
                std::vector<uint8_t> pels = std::move(*it);
                spares_.erase(it);
                return pels;
            }
        }
        // A new buffer is zeroed, unlike a reused one. With filling switched off, a kept frame can
        // therefore show the pels of an earlier frame.
        return std::vector<uint8_t>(bytes);
    }
    void giveBack(std::vector<uint8_t>&& pels) {
        if (pels.empty()) return;
        std::lock_guard<std::mutex> guard(lock_);
        // With four spares already held the vector is not moved from; it stays with the dying
        // Frame, which frees it.
        if (spares_.size() < kKept) spares_.push_back(std::move(pels));
    }

  private:
    static constexpr std::size_t kKept = 4;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> spares_;
};

// One completion result: the filled pool images it holds, and the geometry it reports.
class Frame : public Object {
  public:
    // The configuration is copied, and the layout is passed separately because complete() also
    // makes an empty frame from a configuration that names another layout.
    Frame(const DeliveryConfig& d, Layout layout) : Object("frame"), d_(d), layout_(layout) {}
    ~Frame() override {
        // The frame owns one reference to each image in images_, entries 0 to imageCount_ - 1. A
        // frame abandoned after two of three planes thus returns exactly those two.
        for (uint32_t k = 0; k < imageCount_; ++k)
            images_[k]->table->Release(qf_driverUnknown(images_[k]));
        if (!keptPels_.empty()) KeptSpares::instance().giveBack(std::move(keptPels_));
    }
    qcIUnknown* first() { return handOut(unknown_); }

    qcIImage_PoolImage_v0* images_[3] = {nullptr, nullptr, nullptr};
    uint32_t imageCount_ = 0;
    std::vector<uint8_t> keptPels_;                    // pels that stay with the driver
    uint32_t width_ = 0, height_ = 0, rowUpdate_ = 0;  // in root pels
    int32_t window_[4] = {0, 0, 0, 0};                 // in image pels
    uint32_t kind_ = qeDriverResultImage;
    int32_t pixelFormat_ = 0;

  protected:
    // The layout decides which interfaces exist. An empty frame answers only the unknown
    // interface; a remote one adds the image, the description and the transfer but refuses the
    // filled pool image, since it holds none. Null means the interface is not offered.
    qcIUnknown* query(int32_t id) override {
        switch (id) {
            case qeIIdUnknown:
                return share(unknown_);
            case qeIIdPelPackage:
                return layout_ == Layout::empty ? nullptr : share(image_);
            case qeIIdFilledPoolImage:
                return layout_ == Layout::empty || layout_ == Layout::remote ? nullptr
                                                                             : share(image_);
            case qeIIdDriverImageExtra:
                // The range geometry, asked of the description of a range frame.
                return layout_ == Layout::described && pixelFormat_ == qeDriverPixelRange &&
                               d_.hasRange
                           ? share(range_)
                           : nullptr;
            case qeIIdCompletionExtra:
                // A kept frame describes itself too; its pels stay here all the same.
                return layout_ == Layout::described || layout_ == Layout::raw ||
                               layout_ == Layout::remote
                           ? share(description_)
                           : nullptr;
            case qeIIdFastImageTransfer:
                return layout_ == Layout::remote ? share(transfer_) : nullptr;
            default:
                return nullptr;
        }
    }

  private:
    // Gives null for a plane the frame does not have. A kept frame has no pool images, so its
    // address is reported as 0 and its pels can be had only through the transfer interface.
    void* plane(uint32_t k) {
        if (k >= imageCount_) return nullptr;
        void* first = nullptr;
        images_[k]->table->firstPel(images_[k], &first);
        return first;
    }

    static const qcIUnknown_Table kUnknown;
    static const qcIDriverImage_Table kImage;
    static const qcIImageDescription_Table kDescription;
    static const qcIRangeGeometry_Table kRange;
    static const qcIFastImageTransfer_Table kTransfer;

    const DeliveryConfig d_;  // a copy: a frame may outlive its FIFO
    Layout layout_;
    Face<qcIUnknown> unknown_ = face<qcIUnknown>(&kUnknown, this);
    Face<qcIDriverImage> image_ = face<qcIDriverImage>(&kImage, this);
    Face<qcIImageDescription> description_ = face<qcIImageDescription>(&kDescription, this);
    Face<qcIRangeGeometry> range_ = face<qcIRangeGeometry>(&kRange, this);
    Face<qcIFastImageTransfer> transfer_ = face<qcIFastImageTransfer>(&kTransfer, this);

  public:
    // 73: copies a window of the kept pels (8-bit only) to the caller's memory.
    int32_t copyKept(int32_t op, uint8_t* destination, uint32_t rowUpdate, uint32_t alignment,
                     int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flag);
};

// Runs a slot's body on the Frame behind the interface, with 25 as the interface number. The op
// numbers follow the table positions: the common slots take 0 to 2, the offset slot is 3, the
// three slots that just answer 0 are 4 to 6, and the row update is 7.
template <class Body>
int32_t image(qcIDriverImage* self, int32_t op, Body&& body) {
    return Object::run<Frame>(self, 25, op, body);
}

const qcIUnknown_Table Frame::kUnknown = {qmSimCommonSlots(qcIUnknown)};

const qcIDriverImage_Table Frame::kImage = {
    qmSimCommonSlots(qcIDriverImage),
    [](qcIDriverImage* self, int32_t* x, int32_t* y) {
        return image(self, 3, [&](Frame& f) {
            *x = f.d_.offset[0];
            *y = f.d_.offset[1];
            return 0;
        });
    },
    [](qcIDriverImage*) { return 0; },
    [](qcIDriverImage*) { return 0; },
    [](qcIDriverImage*) { return 0; },
    [](qcIDriverImage* self, uint32_t* v) {
        // A configured report replaces the real row update, height and width in slots 7 to 9. The
        // answers can then differ from the memory behind the frame, while width_, height_ and
        // rowUpdate_ keep the true values.
        return image(self, 7, [&](Frame& f) {
            *v = f.d_.hasReport ? f.d_.report[2] : f.rowUpdate_;
            return 0;
        });
    },
    [](qcIDriverImage* self, uint32_t* v) {
        return image(self, 8, [&](Frame& f) {
            *v = f.d_.hasReport ? f.d_.report[1] : f.height_;
            return 0;
        });
    },
    [](qcIDriverImage* self, uint32_t* v) {
        return image(self, 9, [&](Frame& f) {
            *v = f.d_.hasReport ? f.d_.report[0] : f.width_;
            return 0;
        });
    },
    [](qcIDriverImage* self, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
        return image(self, 10, [&](Frame& f) {
            *x = f.window_[0];
            *y = f.window_[1];
            *w = f.window_[2];
            *h = f.window_[3];
            return 0;
        });
    },
    [](qcIDriverImage* self, double* tx, double* ty) {
        return image(self, 11, [&](Frame& f) {
            *tx = f.d_.xform[4];
            *ty = f.d_.xform[5];
            return 0;
        });
    },
    [](qcIDriverImage* self, double* a, double* b, double* c, double* d) {
        return image(self, 12, [&](Frame& f) {
            *a = f.d_.xform[0];
            *b = f.d_.xform[1];
            *c = f.d_.xform[2];
            *d = f.d_.xform[3];
            return 0;
        });
    },
    [](qcIDriverImage* self, uint32_t* v) {
        // The comma expression stores the flag first and then yields 0 as the call's result; the
        // other one-line slots work the same way.
        return image(self, 13, [&](Frame& f) { return *v = f.d_.hasOffset ? 1 : 0, 0; });
    },
    [](qcIDriverImage* self, uint32_t* v) {
        return image(self, 14, [&](Frame& f) { return *v = f.d_.hasXform ? 1 : 0, 0; });
    },
    [](qcIDriverImage* self, uint32_t* v) {
        // Both the flag and the result code come from the configuration, so this call can report a
        // failure although the value has been written.
        return image(self, 15, [&](Frame& f) {
            *v = f.d_.valid;
            return f.d_.validResult;
        });
    },
    [](qcIDriverImage* self, uint32_t* v) {
        return image(self, 16, [&](Frame& f) { return *v = f.layout_ == Layout::remote, 0; });
    },
    [](qcIDriverImage* self, uint64_t* v) {
        return image(self, 17, [&](Frame& f) {
            *v = reinterpret_cast<uintptr_t>(f.plane(0));
            return 0;
        });
    }};

const qcIImageDescription_Table Frame::kDescription = {
    qmSimCommonSlots(qcIImageDescription),
    [](qcIImageDescription* self, uint32_t* kind) {
        return Object::run<Frame>(self, 51, 3, [&](Frame& f) { return *kind = f.kind_, 0; });
    },
    [](qcIImageDescription* self, uint32_t plane, uint64_t* address) {
        return Object::run<Frame>(self, 51, 4, [&](Frame& f) {
            *address = reinterpret_cast<uintptr_t>(f.plane(plane));
            return 0;
        });
    },
    [](qcIImageDescription* self, int32_t* format) {
        return Object::run<Frame>(self, 51, 5,
                                  [&](Frame& f) { return *format = f.pixelFormat_, 0; });
    }};

// --- Range frames ------------------------------------------------------------------------------

const qcIRangeGeometry_Table Frame::kRange = {
    qmSimCommonSlots(qcIRangeGeometry),
    [](qcIRangeGeometry* self, double matrix[9], double translation[3]) {
        // The twelve configured numbers are the nine matrix elements followed by the three
        // translation elements.
        return Object::run<Frame>(self, 122, 3, [&](Frame& f) {
            std::copy(f.d_.range, f.d_.range + 9, matrix);
            std::copy(f.d_.range + 9, f.d_.range + 12, translation);
            return 0;
        });
    }};

// Two bytes a pel, little-endian: the range values of pattern.h.
void fillRange(uint8_t* dst, uint32_t width, uint32_t height, uint32_t rowBytes, uint32_t frame,
               uint32_t board) {
    // The caller must pass rows of at least 2 * width bytes; acquireFrame checks this first,
    // because shorter rows would overlap. Bytes beyond the width are left untouched.
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = dst + std::size_t{y} * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            const uint16_t v = tqxSimRange(x, y, frame, board);
            // The low byte goes first: a value of 0x1234 is stored as 0x34, 0x12.
            row[2 * x] = static_cast<uint8_t>(v);
            row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
}

// --- 73, the kept frame's image transfer --------------------------------------------------------

int32_t Frame::copyKept(int32_t op, uint8_t* destination, uint32_t rowUpdate, uint32_t alignment,
                        int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flag) {
    // Logged before any check, so refused requests show up in the log as well.
    sim().log("transfer %d x %d y %d width %d height %d pitch %u alignment %u flag %u", op, x, y,
              width, height, rowUpdate, alignment, flag);
    // The window must lie in the kept image, and the caller's rows must hold its width.
    const bool inside = x >= 0 && y >= 0 && width >= 0 && height >= 0 &&
                        int64_t{x} + width <= int64_t{width_} &&
                        int64_t{y} + height <= int64_t{height_} &&
                        std::size_t{rowUpdate_} * height_ <= keptPels_.size();
    // Only op 3 copies; ops 4 and 5 always end here. The sums above are made in 64 bits, so an x
    // near the 32-bit limit plus a width cannot wrap round and pass as inside. A height of 0 needs
    // no destination, since no row would be written.
    if (op != 3 || !inside || (height > 0 && (!destination || rowUpdate < uint32_t(width)))) {
        sim().setLastError(makeErrorObject(FaultConfig{}));
        return kFailed;
    }
    // The window's first pel, at one byte a pel: with a kept pitch of 640, x = 10 and y = 2 start
    // at byte 2 * 640 + 10 = 1290.
    const uint8_t* from = keptPels_.data() + std::size_t{rowUpdate_} * uint32_t(y) + uint32_t(x);
    // When the width equals both pitches the rows are contiguous on both sides, and one copy moves
    // them all.
    if (uint32_t(width) == rowUpdate && uint32_t(width) == rowUpdate_) {
        std::memcpy(destination, from, std::size_t{rowUpdate} * uint32_t(height));
        return 0;
    }
    // With a gap in either pitch each row is copied alone, so the bytes between the caller's rows
    // keep their contents.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(destination + std::size_t{rowUpdate} * uint32_t(row),
                    from + std::size_t{rowUpdate_} * uint32_t(row), uint32_t(width));
    return 0;
}

// The three transfer slots share one body and differ only in the op number, which copyKept uses to
// tell them apart.
#define qmSimKeptCopy(OP)                                                                         \
    [](qcIFastImageTransfer* self, void* destination, uint32_t rowUpdate, uint32_t alignment,     \
       int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flag) {                      \
        return Object::run<Frame>(self, qeIIdFastImageTransfer, OP, [&](Frame& f) {               \
            return f.copyKept(OP, static_cast<uint8_t*>(destination), rowUpdate, alignment, x, y, \
                              width, height, flag);                                               \
        });                                                                                       \
    }
const qcIFastImageTransfer_Table Frame::kTransfer = {
    qmSimCommonSlots(qcIFastImageTransfer), qmSimKeptCopy(3), qmSimKeptCopy(4), qmSimKeptCopy(5)};
#undef qmSimKeptCopy

// The completion arguments of one call, read through 33.
struct Args {
    // Stays null when the call brought no arguments object or the object gave no interface 33. The
    // timeout then reads as 0 and a status is silently dropped. A reference obtained here is
    // released by the destructor.
    qcITemp_CompleteArgs_v0* args = nullptr;
    explicit Args(qcIUnknown* object) {
        if (object)
            object->table->GetInterface(qf_driverUnknown(object),
                                        reinterpret_cast<qcIUnknown**>(&args), 33);
    }
    ~Args() {
        if (args) args->table->Release(qf_driverUnknown(args));
    }
    double timeout() const {
        double t = 0;
        if (args) args->table->timeout(args, &t);
        return t;
    }
    void status(uint32_t s) const {
        if (args) args->table->setStatus(args, s);
    }
};

}  // namespace

// Works out what to ask the pool for: row length in root pels, pel kind, bytes per root pel,
// planes and total bytes. acquireFrame allocates from the same numbers, so a change here moves
// both the reported size and the real one.
FrameLayout frameLayout(const FormatConfig& format) {
    const DeliveryConfig& d = format.delivery;
    // A pitch of 0 means rows without a gap. The arithmetic is 64-bit so that a large pitch times
    // height does not wrap.
    const uint64_t pitch = static_cast<uint64_t>(d.pitch ? d.pitch : format.width);
    const uint64_t height = static_cast<uint64_t>(format.height);
    FrameLayout l;
    // Raw frames are three planes: the three-plane pixel format.
    l.pixelFormat = d.layout == Layout::described ? d.pixelFormat
                    : d.layout == Layout::raw     ? qeDriverPixel3Plane
                                                  : qeDriverPixelGrey8;
    const int32_t pf = l.pixelFormat;
    l.rowPels = pitch;
    if (d.layout == Layout::raw) {
        l.planes = 3;
    } else if (pf == qeDriverPixelRGB32 || pf == qeDriverPixelRGB16) {
        // The RGB formats use a pool root of their own kind: the row length stays in pels and the
        // size of a pel goes into pelBytes.
        l.kind = static_cast<uint32_t>(pf);
        l.pelBytes = qf_driverPixelFormat(pf)->pelBytes.numerator;
    } else if (isPackedGrey(pf)) {
        // Rounded up for an odd pitch: 5 pels need (5 * 3 + 1) / 2 = 8 bytes, three for each of
        // two pairs and two for the last pel.
        l.rowPels = (pitch * 3 + 1) / 2;
    } else {
        const qs_driverPelBytes b = qf_driverPelBytes(pf);
        // The remaining formats are allocated as rows of bytes, so the pitch is scaled by the
        // bytes per pel: at 2/1, a pitch of 640 becomes 1280.
        l.rowPels = pitch * b.numerator / b.denominator;
    }
    // A kept frame is one plane of one byte a pel. A raw frame of 640 by 480 at one byte a pel
    // counts all its planes: 3 * 640 * 480 = 921600.
    l.bytes =
        d.layout == Layout::remote ? pitch * height : l.planes * l.rowPels * l.pelBytes * height;
    return l;
}

Acquisition::Acquisition(const FormatConfig& format, uint32_t board)
    : format_(format), board_(board) {
    // Every filled row is a window into this ramp of bytes i mod 256: the widest row is six
    // bytes a pel.
    ramp_.resize(static_cast<std::size_t>(format.width) * 6 + 256);
    // The extra 256 bytes let a full-width window start at any of the 256 values. A width of 640
    // gives 640 * 6 + 256 = 4096 bytes.
    for (std::size_t i = 0; i < ramp_.size(); ++i) ramp_[i] = static_cast<uint8_t>(i);
}

Acquisition::~Acquisition() {
    // Comes first: the thread uses the queue, the pool and the semaphore, and destroying a
    // std::thread that is still joinable would terminate the process.
    stopThread();
    std::deque<Object*> left;
    qcIPelPool_Core_v0* pool = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The queue and the pool are taken out under the lock but released after it, so no release
        // runs while lock_ is held.
        left.swap(queue_);
        pool = std::exchange(pool_, nullptr);
    }
    for (Object* frame : left) frame->release();
    if (pool) pool->table->Release(qf_driverUnknown(pool));
    if (semaphore_) qf_driverCloseHandle(semaphore_);
}

int32_t Acquisition::poolStatus(uint32_t* a) {
    *a = hasPool() ? 1 : 0;
    return 0;
}

// Reports how many frames wait in the queue, and the next frame number, which also counts attempts
// that got no image.
int32_t Acquisition::poolStatusDetail(uint32_t* b, uint32_t* c) {
    std::lock_guard<std::mutex> guard(lock_);
    *b = static_cast<uint32_t>(queue_.size());
    *c = frame_.load();
    return 0;
}

int32_t Acquisition::setPool(qcIPelPool_Core_v0* pool) {
    // The new pool gains its reference before the old one loses its own, so setting the same pool
    // again cannot drop its last reference. A null pool just clears the slot.
    if (pool) pool->table->AddRef(qf_driverUnknown(pool));
    qcIPelPool_Core_v0* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        old = std::exchange(pool_, pool);
        refusal_.clear();  // another pool may hold the frame
    }
    // Wakes the free-run thread if it is parked on a refusal, so it tries again with the new pool.
    changed_.notify_all();
    if (old) old->table->Release(qf_driverUnknown(old));
    return 0;
}

bool Acquisition::hasPool() {
    std::lock_guard<std::mutex> guard(lock_);
    return pool_ != nullptr;
}

// The caller owns the returned reference and must release it; null means no pool is set. The
// reference keeps the pool alive through an allocation even if setPool replaces it meanwhile.
qcIPelPool_Core_v0* Acquisition::poolReference() {
    std::lock_guard<std::mutex> guard(lock_);
    if (pool_) pool_->table->AddRef(qf_driverUnknown(pool_));
    // Created on first need and under the lock, so there is just one, which stopThread can signal
    // to end a wait in the pool.
    if (!semaphore_) semaphore_ = qf_driverCreateSemaphore(0, 0x7FFFFFFF);
    return pool_;
}

void Acquisition::setTriggerEnable(bool on) {
    if (!on) {
        // Must run before the lock is taken: stopThread locks the same non-recursive mutex and
        // then joins a thread that needs it too. It also raises the abort byte, which ends the
        // pool wait of a triggered completion.
        stopThread();
        std::lock_guard<std::mutex> guard(lock_);
        enabled_ = false;
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = true;
    // Switching the trigger off left the abort byte set; without this reset the next pool wait
    // would be told to end at once.
    __atomic_store_n(&abort_, 0, __ATOMIC_RELEASE);
    if (freeRun_) startThreadLocked();
}

bool Acquisition::triggerEnable() {
    std::lock_guard<std::mutex> guard(lock_);
    return enabled_;
}

void Acquisition::setFreeRun(bool on) {
    if (!on) {
        stopThread();
        std::lock_guard<std::mutex> guard(lock_);
        freeRun_ = false;
        // stopThread raised the abort byte for the free-run thread, but triggered completions pass
        // the same byte to the pool. It is lowered again only while the trigger is on.
        if (enabled_) __atomic_store_n(&abort_, 0, __ATOMIC_RELEASE);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    freeRun_ = true;
    if (enabled_) startThreadLocked();
}

// Call with lock_ held. A thread that is already running is kept, so enabling the trigger and free
// run in either order, or twice, starts just one.
void Acquisition::startThreadLocked() {
    if (thread_.joinable()) return;
    stopping_ = false;
    refusal_.clear();
    __atomic_store_n(&abort_, 0, __ATOMIC_RELEASE);
    thread_ = std::thread([this] { run(); });
}

// Asks the free-run thread to end and waits for it; harmless when none runs. Frames already queued
// stay there: complete() can still deliver them while free run is selected, otherwise the
// destructor releases them.
void Acquisition::stopThread() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        // Ends a wait in the pool at once: the byte, then a wake-up on the semaphore.
        __atomic_store_n(&abort_, 1, __ATOMIC_RELEASE);
        if (semaphore_) qf_driverReleaseSemaphore(semaphore_, 1, nullptr);
        // Moving the thread out under the lock means that of two callers only one can join it. The
        // join itself happens without the lock, because run() needs it to see stopping_.
        thread = std::move(thread_);
    }
    changed_.notify_all();
    if (thread.joinable()) thread.join();
}

// The free-run loop: wait for room in the queue, make a frame without holding the lock, queue it
// and announce it. It leaves only through stopping_.
void Acquisition::run() {
    sim().log("freerun start");
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            // A short queue: the thread waits while two frames are not yet taken.
            changed_.wait(guard, [&] { return stopping_ || queue_.size() < 2; });
            if (stopping_) break;
        }
        std::string refusal;
        // May wait in the pool for up to the free-run timeout. The lock is not held here, so
        // setPool, stopThread and completions can go on meanwhile.
        Object* frame = acquireFrame(format_.delivery.freeRunTimeout, &refusal);
        if (!frame) {
            std::unique_lock<std::mutex> guard(lock_);
            if (stopping_) break;
            // No refusal text means that nothing came this time, for instance at a plain timeout,
            // so the thread simply tries again.
            if (refusal.empty()) continue;
            // Asked again, the same pool would refuse again at once: the completions report it
            // until another pool comes.
            refusal_ = refusal;
            changed_.notify_all();
            changed_.wait(guard, [&] { return stopping_ || refusal_.empty(); });
            if (stopping_) break;
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(frame);
        }
        changed_.notify_all();
        // Called on this thread without the lock, so the callback may query the object. It must
        // not switch the trigger or free run off: stopThread would then join the thread from
        // within itself.
        if (onFrame) onFrame();
    }
    // The thread used the pool: it leaves the library before it ends.
    if (qcIPelPool_Core_v0* pool = poolReference()) {
        qcIPelPool_Core_v1* core1 = nullptr;
        pool->table->GetInterface(qf_driverUnknown(pool), reinterpret_cast<qcIUnknown**>(&core1),
                                  114);
        // A pool that does not offer interface 114 leaves core1 null, and the detaching is
        // skipped.
        if (core1) {
            core1->table->detachThread(core1);
            core1->table->Release(qf_driverUnknown(core1));
        }
        pool->table->Release(qf_driverUnknown(pool));
    }
    sim().log("freerun end");
}

// Answers one completion in one of four ways: a null result for the null layout, a frame, a
// failure carrying the refusal text, or an empty frame with status 5 when nothing came in time or
// the trigger is off.
int32_t Acquisition::complete(qcIUnknown* argsObject, qcIUnknown** result) {
    const DeliveryConfig& d = format_.delivery;
    const Args args(argsObject);
    if (d.layout == Layout::null) {
        *result = nullptr;
        args.status(d.status);
        return 0;
    }
    const double timeout = args.timeout();
    Object* frame = nullptr;
    bool freeRun = false;
    std::string refusal;
    {
        std::unique_lock<std::mutex> guard(lock_);
        freeRun = freeRun_;
        if (freeRun) {
            // Besides a frame, a trigger-off, a stopping thread or a refusal ends the wait, so a
            // caller with an infinite timeout is not left hanging.
            auto ready = [&] {
                return !queue_.empty() || !enabled_ || stopping_ || !refusal_.empty();
            };
            // Under the lock that a trigger-off takes: once a test reads this, the completion
            // is in its wait.
            if (timeout > 0 && !ready()) sim().log("completion waits");
            // An infinite timeout needs the untimed wait, as it cannot be converted to the clock's
            // integer ticks. A timeout of 0 skips both waits and takes only what is already
            // queued.
            if (std::isinf(timeout) && timeout > 0) {
                changed_.wait(guard, ready);
            } else if (timeout > 0) {
                changed_.wait_for(guard, std::chrono::duration<double>(timeout), ready);
            }
            // Queued frames come before a refusal. The refusal is copied, not cleared, so further
            // completions report it too until setPool removes it.
            if (!queue_.empty()) {
                frame = queue_.front();
                queue_.pop_front();
            } else {
                refusal = refusal_;
            }
        }
    }
    if (freeRun) {
        // Taking a frame may have made room in the queue, which the free-run thread waits for.
        changed_.notify_all();
    } else if (triggerEnable()) {
        // Outside free run the frame is made here, on the caller's thread and with the caller's
        // timeout.
        frame = acquireFrame(timeout, &refusal);
    }
    if (!frame && !refusal.empty()) return refuse(refusal, result);
    if (!frame) {
        // Nothing came: a result without interfaces, and the status says so.
        args.status(5);
        // The empty layout makes query() refuse everything but the unknown interface, so the
        // caller gets a valid object that has no image.
        auto* empty = new Frame(d, Layout::empty);
        *result = empty->first();
        return 0;
    }
    args.status(d.status);
    *result = static_cast<Frame*>(frame)->first();
    return 0;
}

// Draws the 8-bit ramp pattern into one plane. Planes 0, 1 and 2 start 0, 85 and 170 higher, so
// swapped planes can be told apart.
void Acquisition::fill(uint8_t* dst, uint32_t rowBytes, uint32_t rows, uint32_t pitchBytes,
                       uint32_t frame, uint32_t plane) {
    if (ramp_.size() < std::size_t{rowBytes} + 256) return;  // a reported size, not a real one
    // Chosen once, on the first fill in the process; changing the environment variable later has
    // no effect.
    static const RampBody body =
        rampBodyCappedBy(rampBodyOfHost(), std::getenv("TQX_VECTOR_TARGET"));
    // Pel x of row y is the pattern's 8-bit value, row 0's first plus 2 y plus x.
    rampRows(body, dst, pitchBytes, rowBytes, rows, tqxSimPel(0, 0, frame, board_, 8) + 85 * plane,
             ramp_.data());
}

// Ends a completion as failed: the text becomes the last error and the result is null. The status
// in the arguments is not set on this path.
int32_t Acquisition::refuse(const std::string& refusal, qcIUnknown** result) {
    *result = nullptr;
    sim().setLastError(makeReportedError("qcBoard::NotSupported", refusal));
    sim().log("frame refused: %s", refusal.c_str());
    return kFailed;
}

// Makes one frame, or returns null. The refusal text is set only when the pool turned the frame
// down early; a timeout, an abort or an absent pool leaves it empty, and the callers tell the
// cases apart by that.
Object* Acquisition::acquireFrame(double timeout, std::string* refusal) {
    const DeliveryConfig& d = format_.delivery;
    qcIPelPool_Core_v0* pool = poolReference();
    // The settings offer no format whose frame passes 1 GiB: every size fits 32 bits.
    const uint32_t w = static_cast<uint32_t>(format_.width),
                   h = static_cast<uint32_t>(format_.height);
    const uint32_t pitch = d.pitch ? static_cast<uint32_t>(d.pitch) : w;
    const FrameLayout layout = frameLayout(format_);
    const int32_t pf = layout.pixelFormat;
    auto* frame = new Frame(d, d.layout);
    frame->pixelFormat_ = pf;
    frame->kind_ = d.layout == Layout::raw ? qeDriverResultRawPlanes : qeDriverResultImage;
    for (int i = 0; i < 4; ++i) frame->window_[i] = static_cast<int32_t>(d.window[i]);
    // Without a configured window its size becomes the whole image; the configured origin stays as
    // it is.
    if (!d.hasWindow) {
        frame->window_[2] = static_cast<int32_t>(w);
        frame->window_[3] = static_cast<int32_t>(h);
    }
    // The pool allocation: width in root pels, pel kind, bytes per root pel, and planes.
    const uint32_t kind = layout.kind, allocWidth = static_cast<uint32_t>(layout.rowPels),
                   pelBytes = static_cast<uint32_t>(layout.pelBytes),
                   planes = static_cast<uint32_t>(layout.planes);
    // True where the frame reports its geometry in image pels. Otherwise the root is made of bytes
    // and width_ counts those: 640 pels at 2/1 bytes give a width of 1280.
    const bool pelRoot = kind != 0 || isPackedGrey(pf) || d.layout == Layout::raw;
    frame->width_ =
        pelRoot ? w : w * qf_driverPelBytes(pf).numerator / qf_driverPelBytes(pf).denominator;
    frame->rowUpdate_ = pelRoot ? pitch : allocWidth;
    frame->height_ = h;
    // The number is used up before the allocation, so an attempt that gets no image leaves a gap
    // in the numbers the pattern is drawn from.
    const uint32_t number = frame_.fetch_add(1);
    // A kept frame needs no pool image, so it is made even when no pool is set, and the timeout
    // plays no part.
    if (d.layout == Layout::remote) {
        frame->keptPels_ = KeptSpares::instance().take(std::size_t{pitch} * h);
        if (d.fill) fill(frame->keptPels_.data(), w, h, pitch, number, 0);
        if (pool) pool->table->Release(qf_driverUnknown(pool));
        return frame;
    }
    const auto asked = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < planes && pool; ++k) {
        qcIImage_PoolImage_v0* image = nullptr;
        // Each plane may wait for the whole timeout. The semaphore and the abort byte are what
        // stopThread uses to cut this wait short.
        pool->table->allocate(pool, &image, allocWidth, h, kind, semaphore_, timeout, &abort_);
        if (!image) break;
        // From here the Frame owns the image and releases it in its destructor.
        frame->images_[frame->imageCount_++] = image;
    }
    if (pool) pool->table->Release(qf_driverUnknown(pool));
    // A frame is delivered with all its planes or not at all; releasing it gives back the planes
    // already obtained. With no pool the count is 0, which ends here as well.
    if (frame->imageCount_ != planes) {
        frame->release();
        // The pool waits out its deadline unless the abort byte ends the wait: no image well
        // before it is a refusal, a frame the pool cannot hold.
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        // With a timeout of 2 seconds, no image after 0.01 seconds is a refusal, while none after
        // the full 2 seconds is an ordinary timeout. The pool reference is already released, so
        // the pointer is only tested for null.
        if (pool && timeout > 0 && waited < timeout &&
            __atomic_load_n(&abort_, __ATOMIC_ACQUIRE) == 0) {
            const std::string n = std::to_string(allocWidth) + "x" + std::to_string(h) + " " +
                                  (kind == qeDriverPelKindRGB32   ? "packed 32-bit RGB"
                                   : kind == qeDriverPelKindRGB16 ? "packed 16-bit RGB"
                                                                  : "8-bit");
            *refusal = "the frame did not fit the pel pool: the pool gave no root of " + n +
                       " pels (" + std::to_string(uint64_t{allocWidth} * h * pelBytes) + " bytes" +
                       (planes > 1 ? " a plane, " + std::to_string(planes) + " planes" : "") +
                       ") before the timeout";
        }
        return nullptr;
    }
    if (d.fill) {
        for (uint32_t k = 0; k < planes; ++k) {
            void* first = nullptr;
            frame->images_[k]->table->firstPel(frame->images_[k], &first);
            auto* dst = static_cast<uint8_t*>(first);
            // The full distance between rows, including any pitch gap; the fills below use it as
            // their stride.
            const uint32_t rowBytes = allocWidth * pelBytes;
            if (pf == qeDriverPixelRange) {
                // As for the scene: a pitch below the width leaves the frame unfilled.
                if (rowBytes >= 2 * w) fillRange(dst, w, h, rowBytes, number, board_);
            } else if (isSceneFormat(pf)) {
                // A pitch below the width leaves the frame unfilled: rows would overlap.
                if (rowBytes >= frame->width_ * pelBytes)
                    fillScene(pf, dst, w, h, rowBytes, number, k);
            } else if (isTwoByteGrey(pf) || isPackedGrey(pf)) {
                // Grey values of the format's bits, two bytes (or packed) per pel.
                const uint32_t bits = std::min<uint32_t>(format_.bits, isPackedGrey(pf) ? 12 : 16);
                for (uint32_t y = 0; y < h; ++y) {
                    uint8_t* row = dst + std::size_t{y} * rowBytes;
                    for (uint32_t x = 0; x < w; ++x) {
                        // The value depends on position, frame number and board, so a consumer can
                        // check each pel and notice a mixed-up frame or board.
                        const uint32_t v = tqxSimPel(x, y, number, board_, bits);
                        if (isPackedGrey(pf)) {
                            // The stream of the row's pels, pel (x, y) at stream pel y * pitch + x.
                            const std::size_t n = std::size_t{y} * pitch + x;
                            // Pels n and n + 1 of an even n share three bytes. Pel 5 belongs to
                            // the group at byte 5 / 2 * 3 = 6 and uses byte 8 and the upper half
                            // of byte 7. With an odd pitch a group can span two rows.
                            uint8_t* g = dst + n / 2 * 3;
                            const int low = pf == qeDriverPixelGrey10Packed ? 2 : 4;
                            if (n % 2 == 0) {
                                // The even pel puts its top eight bits in the first byte and the
                                // rest in the lower half of the middle byte. For 10 bits, 683
                                // becomes 683 >> 2 = 170 and a remainder of 3. The mask keeps the
                                // neighbour's half.
                                g[0] = static_cast<uint8_t>(v >> low);
                                g[1] =
                                    static_cast<uint8_t>((g[1] & 0xF0) | (v & ((1u << low) - 1)));
                            } else {
                                // The odd pel puts its top eight bits in the third byte and the
                                // rest in the upper half of the middle byte, leaving the even
                                // pel's half alone.
                                g[2] = static_cast<uint8_t>(v >> low);
                                g[1] = static_cast<uint8_t>((g[1] & 0x0F) | (v & ((1u << low) - 1))
                                                                                << 4);
                            }
                        } else if (pf == qeDriverPixelGrey16BigEndian) {
                            // High byte first: 0x0ABC is stored as 0x0A, 0x0B's place holding only
                            // the high byte's bits, then 0xBC.
                            row[2 * x] = static_cast<uint8_t>(v >> 8);
                            row[2 * x + 1] = static_cast<uint8_t>(v);
                        } else {
                            row[2 * x] = static_cast<uint8_t>(v);
                            row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                        }
                    }
                }
            } else {
                // The remaining formats get the plain byte ramp over the image's width only; the
                // bytes of a pitch gap are not written.
                fill(dst, frame->width_ * pelBytes, h, rowBytes, number, k);
            }
        }
    }
    return frame;
}

}  // namespace tqxsim
