/*
 * Keeps a rectangular view onto a shared pel root and turns image coordinates into pel addresses.
 * The view is a pair: a window in root coordinates and the image coordinates of its top-left pel,
 * so a root coordinate is the image coordinate minus the offset plus the window's origin. Window
 * changes adjust both halves together after their range checks, so a rejected window leaves the
 * view as it was. Typed pointer access passes through a pel type check and a test for local pels
 * before any address is computed.
 */
#include <algorithm>
#include <utility>

#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/threeplane.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>

namespace {
// Image coordinates wrap as 32-bit integers do, without undefined behaviour.
q_Int32 wrapAdd(q_Int32 a, q_Int64 b) {
    // The cast of b keeps its low 32 bits, so negative steps work too: 5 and -3 give 2, while
    // 2147483647 and 1 give -2147483648.
    return static_cast<q_Int32>(static_cast<q_UInt32>(a) + static_cast<q_UInt32>(b));
}
}  // namespace

qc_PelRoot* qc_PelBuffer::RootHandle::detach() noexcept {
    qc_PelRoot* root = get();
    if (root) {
        root->release();
        // Clearing the pointer directly matters: the reference was given up just above, and
        // assigning null through the handle would release it again.
        this->rep = nullptr;
    }
    return root;
}

qc_PelBuffer::qc_PelBuffer(qc_PelRoot* root) {
    root_ = root;
    if (root) window_ = qcPelRect(root->width(), root->height());
}

qc_PelBuffer::qc_PelBuffer(const qc_PelBuffer& other)
    : clientXform(other.clientXform),
      window_(other.window_),
      offset_(other.offset_),
      root_(other.root_) {}

// The root reference and the transform are moved, but window and offset are plain copies, so the
// source still reports its old window although it is unbound.
qc_PelBuffer::qc_PelBuffer(qc_PelBuffer&& other) noexcept
    : clientXform(std::move(other.clientXform)),
      window_(other.window_),
      offset_(other.offset_),
      root_(std::move(other.root_)) {}

qc_PelBuffer::~qc_PelBuffer() = default;

qc_PelBuffer& qc_PelBuffer::operator=(const qc_PelBuffer& other) {
    if (this == &other) return *this;
    window_ = other.window_;
    offset_ = other.offset_;
    clientXform = other.clientXform;
    root_ = other.root_;  // nothing changes when it is the same root
    return *this;
}

qc_PelBuffer& qc_PelBuffer::operator=(qc_PelBuffer&& other) noexcept {
    if (this == &other) return *this;
    window_ = other.window_;
    offset_ = other.offset_;
    clientXform = std::move(other.clientXform);
    root_ = std::move(other.root_);
    return *this;
}

qc_PelRoot& qc_PelBuffer::root() const {
    qc_PelRoot* r = root_.get();
    if (!r) throw qcPel::UnboundWindow();
    return *r;
}

qc_PelRoot& qc_PelBuffer::rootOfType(const std::type_info& type) const {
    // typedRoot's static_cast and the byte arithmetic of the address methods both depend on this
    // check.
    qc_PelRoot& r = root();
    // The untyped setRoot can bind a root of any pel type: reading it as another would run
    // past its pels.
    if (!r.hasPelType(type)) throw qcBadPointer();
    return r;
}

q_Int32 qc_PelBuffer::rootRefCount() const noexcept {
    const qc_PelRoot* r = root_.get();
    return r ? r->refCount() : 0;
}

void qc_PelBuffer::setRoot(qc_PelRoot* root) {
    // The root must be bound first, because resetWindow takes the new size from it.
    root_ = root;
    if (root) resetWindow();
}

qc_PelRoot* qc_PelBuffer::detachRoot() noexcept {
    return root_.detach();
}

qcPelRect qc_PelBuffer::window() const noexcept {
    return qcPelRect(offset_.x, offset_.y, window_.width(), window_.height());
}

void qc_PelBuffer::copyViewOf(const qc_PelBuffer& other) {
    if (root_.get()) {
        // setWindow also shifts the offset, which is why the offset is copied afterwards. A window
        // outside this root throws here, before offset or transform change.
        setWindow(other.window_, false);
    } else {
        window_ = other.window_;
    }
    offset_ = other.offset_;
    clientXform = other.clientXform;
}

bool qc_PelBuffer::isWholeRoot() const noexcept {
    const qc_PelRoot* r = root_.get();
    return r && window_ == qcPelRect(r->width(), r->height());
}

// x and y count from the window's corner, not in image coordinates. With the window at root (100,
// 50) and offset (0, 0), selecting (10, 20) moves the window to (110, 70) and the offset to (10,
// 20). A zero size is accepted, even right at the far edge.
void qc_PelBuffer::selectSubWindow(q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height) {
    if (width < 0 || height < 0) throw qcPel::BadWindow();
    if (!root_.get()) throw qcPel::UnboundWindow();
    // In 64 bits: a huge width must not wrap round and pass.
    if (x < 0 || y < 0 || x > window_.width() || q_Int64{x} + width > window_.width() ||
        y > window_.height() || q_Int64{y} + height > window_.height()) {
        throw qcPel::BadWindow();
    }
    offset_.x = wrapAdd(offset_.x, x);
    offset_.y = wrapAdd(offset_.y, y);
    window_ = qcPelRect(window_.x0() + x, window_.y0() + y, width, height);
}

bool qc_PelBuffer::setWindow(q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height, bool clip) {
    return setWindow64(x, y, width, height, clip);
}

bool qc_PelBuffer::setImageWindow(const qcPelRect& r, bool clip) {
    // Image to root: with the window's origin at 100 and offset 10, image x 15 becomes root x 105.
    // The leading 64-bit operand keeps the whole sum from overflowing.
    return setWindow64(q_Int64{window_.x0()} - offset_.x + r.x0(),
                       q_Int64{window_.y0()} - offset_.y + r.y0(), r.width(), r.height(), clip);
}

bool qc_PelBuffer::setWindow64(q_Int64 x, q_Int64 y, q_Int64 width, q_Int64 height, bool clip) {
    if (width < 0 || height < 0) throw qcPel::BadWindow();
    qc_PelRoot& r = root();
    const q_Int64 w = r.width(), h = r.height();
    q_Int64 x0 = x, y0 = y, x1 = x + width, y1 = y + height;
    bool clipped = false;
    if (x0 < 0 || y0 < 0 || x1 > w || y1 > h) {
        if (!clip) throw qcPel::BadWindow();
        clipped = true;
        // The part inside the root; none leaves the empty window at the clipped origin, or at
        // (0, 0) when that lies outside the root.
        x0 = std::max<q_Int64>(x0, 0);
        y0 = std::max<q_Int64>(y0, 0);
        x1 = std::min(x1, w);
        y1 = std::min(y1, h);
        // On a 640-pel-wide root, x = 700 with width 10 gives x0 = 700 and x1 = 640, which ends as
        // the empty window at (0, 0). A window starting exactly at 640 has x0 equal to x1 and
        // skips this branch, keeping zero width and its clipped rows.
        if (x0 > x1 || y0 > y1) {
            x1 = x0;
            y1 = y0;
            if (x0 > w || y0 > h) x0 = y0 = x1 = y1 = 0;
        }
    }
    // The offset must move before window_ is overwritten, since the step is measured from the old
    // origin.
    offset_.x = wrapAdd(offset_.x, x0 - window_.x0());
    offset_.y = wrapAdd(offset_.y, y0 - window_.y0());
    window_ = qcPelRect::fromCorners(x0, y0, x1, y1);
    return clipped;
}

void qc_PelBuffer::resetWindow() {
    qc_PelRoot& r = root();
    // Subtracting the old origin gives root pel (0, 0) its image coordinates: origin 10 with
    // offset 110 leaves 100.
    offset_.x = wrapAdd(offset_.x, -q_Int64{window_.x0()});
    offset_.y = wrapAdd(offset_.y, -q_Int64{window_.y0()});
    window_ = qcPelRect(r.width(), r.height());
}

bool qc_PelBuffer::overlaps(const qc_PelBuffer& other) const noexcept {
    const qc_PelRoot* a = root_.get();
    const qc_PelRoot* b = other.root_.get();
    if (!a || !b) return false;
    // Distinct root objects still count as one when they share a non-null communicator and the
    // same remote id. The windows are then compared in root coordinates, so differing offsets play
    // no part.
    if (a != b &&
        !(a->communicator && a->communicator == b->communicator && a->remoteId == b->remoteId)) {
        return false;
    }
    return window_.overlaps(other.window_, false);
}

bool qc_PelBuffer::operator!=(const qc_PelBuffer& other) const noexcept {
    // Two unbound buffers with equal windows and offsets compare as equal.
    return root_.get() != other.root_.get() || !(window_ == other.window_) ||
           !(offset_ == other.offset_);
}

unsigned char* qc_PelBuffer::pelAddress(q_Int32 x, q_Int32 y, bool column,
                                        const std::type_info& type, std::size_t pelSize,
                                        bool writable) const {
    // Without a column, x is ignored and the row's first window pel is meant.
    const q_Int64 c = column ? q_Int64{x} - offset_.x : 0;
    if (column && (c < 0 || c >= window_.width())) throw qcPel::BadCoord(x, y);
    const q_Int64 r = q_Int64{y} - offset_.y;
    if (r < 0 || r >= window_.height()) throw qcPel::BadCoord(0, y);
    qc_PelRoot& root = rootOfType(type);
    auto* first = static_cast<unsigned char*>(root.firstPelAddress());
    // A driver-held or remote root, or one whose driver went away, has no pels here.
    if (!first) throw qcPel::UnboundWindow();
    // Done after every check, so a failed access does not take the root out of its tables.
    if (writable) root.leaveArchiveTable();
    // With window origin (100, 50), offset (10, 20) and a row pitch of 640, image pel (15, 22) has
    // c = 5 and r = 2, giving pel 52 * 640 + 105 = 33385. The pitch counts pels, hence the later
    // scaling by pelSize.
    const q_Int64 pel = (window_.y0() + r) * root.rowUpdate() + window_.x0() + c;
    return first + pel * static_cast<q_Int64>(pelSize);
}

// No coordinate is checked here, so an empty window also yields an address, one that belongs to no
// pel of the window; pelAddress would throw instead.
unsigned char* qc_PelBuffer::firstPelAddress(const std::type_info& type, std::size_t pelSize,
                                             bool writable) const {
    qc_PelRoot& root = rootOfType(type);
    auto* first = static_cast<unsigned char*>(root.firstPelAddress());
    if (!first) throw qcPel::UnboundWindow();
    if (writable) root.leaveArchiveTable();
    const q_Int64 pel = q_Int64{window_.y0()} * root.rowUpdate() + window_.x0();
    return first + pel * static_cast<q_Int64>(pelSize);
}

template <class T>
qcPelBuffer<T>::qcPelBuffer(q_Int32 width, q_Int32 height,
                            q_Int32 alignment) requires(!std::is_same_v<T, qc3PlanePel>)
    : qcPelBuffer_const<T>(new qcPelRoot<T>(width, height, alignment)) {}

template <class T>
qcPelBuffer<T>::qcPelBuffer(const qcPelRect& rect,
                            q_Int32 alignment) requires(!std::is_same_v<T, qc3PlanePel>)
    : qcPelBuffer(rect.width(), rect.height(), alignment) {
    // The window still starts at root (0, 0); for a rectangle at (30, 40) that pel now has image
    // coordinates (30, 40).
    this->setOffset({rect.x0(), rect.y0()});
}

// The sized constructors are defined in this source file, so other sources can link them just for
// the pel types instantiated here. The list must match the extern declarations in the header.
template class qcPelBuffer_const<q_UInt8>;
template class qcPelBuffer_const<q_UInt16>;
template class qcPelBuffer_const<qcPackedRGB16Pel>;
template class qcPelBuffer_const<qcPackedRGB32Pel>;
template class qcPelBuffer<q_UInt8>;
template class qcPelBuffer<q_UInt16>;
template class qcPelBuffer<qcPackedRGB16Pel>;
template class qcPelBuffer<qcPackedRGB32Pel>;
