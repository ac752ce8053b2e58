/*
 * Builds and changes integer rectangles so that their edges stay ordered and their extents fit in
 * 32 bits. Constructors, moves and resizes compute edges in 64 bits and pass them through
 * assign(), which normalises each axis on its own. Clipping writes the edges directly, since a
 * common part cannot be larger than its sources. Loading from an archive tests the same invariant
 * but refuses a bad rectangle instead of adjusting it.
 */
#include <algorithm>
#include <limits>

#include <tqx/geometry/qh_core/rect.h>
#include <tqx/std/archive/archive.h>

namespace {

// Held as 64-bit values so that sums and differences with them cannot overflow.
constexpr q_Int64 kMin = std::numeric_limits<q_Int32>::min();
constexpr q_Int64 kMax = std::numeric_limits<q_Int32>::max();

// One axis from its origin edge and the edge at origin + size: ordered, inside the 32-bit
// range, extent at most 2^31 - 1. The origin stays where it can; the far edge gives way.
void normaliseAxis(q_Int64 origin, q_Int64 far, q_Int32& lo, q_Int32& hi) noexcept {
    origin = std::clamp(origin, kMin, kMax);
    // The origin is clamped first, so it lies between these two bounds and they are in order, as
    // std::clamp requires. With origin -2^31 and far 2^31 - 1, far becomes -1 and the extent is
    // 2^31 - 1.
    far = std::clamp(far, std::max(kMin, origin - kMax), std::min(kMax, origin + kMax));
    // Sorting comes last: origin 10 with size -4 has far 6 and gives the edges 6 and 10.
    lo = static_cast<q_Int32>(std::min(origin, far));
    hi = static_cast<q_Int32>(std::max(origin, far));
}

bool axisNormalised(q_Int32 lo, q_Int32 hi) noexcept {
    // Subtracted in 64 bits: lo = -1 with hi = 2^31 - 1 has extent 2^31, which would overflow 32
    // bits and must be refused.
    return lo <= hi && static_cast<q_Int64>(hi) - lo <= kMax;
}

}  // namespace

// x0 and y0 are the anchors that keep their place where possible, so callers pass the origin first
// and must not sort the edges themselves.
void qcPelRect::assign(q_Int64 x0, q_Int64 y0, q_Int64 x1, q_Int64 y1) noexcept {
    normaliseAxis(x0, x1, x0_, x1_);
    normaliseAxis(y0, y1, y0_, y1_);
}

qcPelRect::qcPelRect(q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height) noexcept {
    assign(x, y, static_cast<q_Int64>(x) + width, static_cast<q_Int64>(y) + height);
}

qcPelRect::qcPelRect(q_Int32 width, q_Int32 height) noexcept {
    assign(0, 0, width, height);
}

qcPelRect qcPelRect::fromCorners(q_Int64 x0, q_Int64 y0, q_Int64 x1, q_Int64 y1) noexcept {
    qcPelRect r;
    r.assign(x0, y0, x1, y1);
    return r;
}

bool qcPelRect::contains(const qcPelRect& o) const noexcept {
    return o.x0_ >= x0_ && o.x1_ <= x1_ && o.y0_ >= y0_ && o.y1_ <= y1_;
}

bool qcPelRect::overlaps(const qcPelRect& o, bool inclusive) const noexcept {
    // The larger near edge and the smaller far edge bound the common part. For [0, 10) and [10,
    // 20) both are 10, which counts only when inclusive.
    const q_Int32 l = std::max(x0_, o.x0_), t = std::max(y0_, o.y0_);
    const q_Int32 r = std::min(x1_, o.x1_), b = std::min(y1_, o.y1_);
    return inclusive ? (l <= r && t <= b) : (l < r && t < b);
}

qcPelRect qcPelRect::intersection(const qcPelRect& o, bool throwIfDisjoint) const {
    qcPelRect result = *this;
    result.clipTo(o);
    // Tests this rectangle, which is still unclipped because only the copy was changed.
    if (throwIfDisjoint && !overlaps(o, true)) throw qcRectErrors::NoOverlap();
    return result;
}

void qcPelRect::clipTo(const qcPelRect& o) noexcept {
    const q_Int32 l = std::max(x0_, o.x0_), t = std::max(y0_, o.y0_);
    const q_Int32 r = std::min(x1_, o.x1_), b = std::min(y1_, o.y1_);
    x0_ = l;
    y0_ = t;
    if (l <= r && t <= b) {
        x1_ = r;
        y1_ = b;
    } else {
        // A gap on one axis empties both. Clipping [0, 10) x [0, 10) to [5, 15) x [20, 30) leaves
        // the empty rectangle at (5, 20).
        x1_ = l;
        y1_ = t;
    }
}

void qcPelRect::translate(q_Int32 dx, q_Int32 dy) noexcept {
    // An edge that meets the limit shortens the rectangle: x edges 2147483640 and 2147483645 moved
    // by 4 become 2147483644 and 2147483647, width 3 instead of 5.
    assign(static_cast<q_Int64>(x0_) + dx, static_cast<q_Int64>(y0_) + dy,
           static_cast<q_Int64>(x1_) + dx, static_cast<q_Int64>(y1_) + dy);
}

void qcPelRect::moveTo(q_Int32 x, q_Int32 y) noexcept {
    assign(x, y, static_cast<q_Int64>(x) + width(), static_cast<q_Int64>(y) + height());
}

void qcPelRect::setWidth(q_Int32 width) noexcept {
    // With a negative width the old x0 becomes the right edge: x0 = 10 and width -4 give 6 to 10.
    assign(x0_, y0_, static_cast<q_Int64>(x0_) + width, y1_);
}

void qcPelRect::setHeight(q_Int32 height) noexcept {
    assign(x0_, y0_, x1_, static_cast<q_Int64>(y0_) + height);
}

void qf_archivePelRect(qcArchive& a, qcPelRect& r) {
    q_UInt8 version = 0;
    a.archiveUInt8(version);
    if (version != 0) throw qcArchive::UnknownVersion("geometry/qh_core/rect", 248);
    // Both directions go through locals, so a failed read or check leaves r unchanged.
    q_Int32 x0 = r.x0_, y0 = r.y0_, x1 = r.x1_, y1 = r.y1_;
    a.archiveInt32(x0).archiveInt32(y0).archiveInt32(x1).archiveInt32(y1);
    if (a.isLoading()) {
        // Every writer stores a normalised rectangle; anything else is corrupt.
        if (!axisNormalised(x0, x1) || !axisNormalised(y0, y1))
            throw qcArchive::BadContent("geometry/qh_core/rect", 0);
        r.x0_ = x0;
        r.y0_ = y0;
        r.x1_ = x1;
        r.y1_ = y1;
    }
}
