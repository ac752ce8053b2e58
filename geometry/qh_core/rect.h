/// \file
/// The integer rectangle of pel windows, transferred regions and acquisition regions.
///
/// Four signed 32-bit edges, the right and bottom ones exclusive. Every constructor and setter
/// leaves the rectangle normalised: a negative size turns the rectangle around its origin instead
/// of failing. Edges are computed in 64 bits and clamped to the 32-bit range, and the width and
/// height never exceed 2^31 - 1, so width() and height() are always exact and x0 <= x1, y0 <= y1
/// hold whatever the arguments (a wrapped sum would let a window slip outside its root).
#pragma once

#include <tqx/std/except/errors.h>
#include <tqx/std/types.h>

class qcArchive;

/// An integer rectangle of pels: a pel window on a root, a transferred region, an acquisition
/// region. Made by value from an origin and a size, or from its corners with fromCorners(); it
/// stays normalised whatever the arguments (see the file's comment).
class qcPelRect {
  public:
    /// The empty rectangle at the origin.
    constexpr qcPelRect() noexcept = default;
    /// Origin (x, y), size (width, height).
    qcPelRect(q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height) noexcept;
    /// Origin (0, 0).
    qcPelRect(q_Int32 width, q_Int32 height) noexcept;
    /// From its four edges, normalised the same way.
    static qcPelRect fromCorners(q_Int64 x0, q_Int64 y0, q_Int64 x1, q_Int64 y1) noexcept;

    /// Left edge, inclusive.
    q_Int32 x0() const noexcept { return x0_; }
    /// Top edge, inclusive.
    q_Int32 y0() const noexcept { return y0_; }
    /// Right edge, exclusive: x0() + width().
    q_Int32 x1() const noexcept { return x1_; }
    /// Bottom edge, exclusive: y0() + height().
    q_Int32 y1() const noexcept { return y1_; }
    /// Width in pels, never negative.
    q_Int32 width() const noexcept { return x1_ - x0_; }
    /// Height in pels, never negative.
    q_Int32 height() const noexcept { return y1_ - y0_; }
    /// True when the width or the height is 0, wherever the origin is.
    bool isEmpty() const noexcept { return x0_ == x1_ || y0_ == y1_; }

    /// Equal edges; two empty rectangles at different origins differ.
    friend bool operator==(const qcPelRect&, const qcPelRect&) noexcept = default;

    /// Shared edges count as inside; an empty rectangle within the bounds is contained.
    bool contains(const qcPelRect& other) const noexcept;
    /// Inclusive: touching edges and empty rectangles count; otherwise the common part must have
    /// a positive width and height.
    bool overlaps(const qcPelRect& other, bool inclusive) const noexcept;
    /// The common part; touching rectangles give an empty result at the shared edge. Disjoint
    /// rectangles raise qcRectErrors::NoOverlap when asked to, else give the empty rectangle at
    /// the would-be origin (max of the left edges, max of the top edges).
    qcPelRect intersection(const qcPelRect& other, bool throwIfDisjoint) const;
    /// In place: the common part, or the empty rectangle at the clipped origin. Never raises.
    void clipTo(const qcPelRect& other) noexcept;

    /// Moves the rectangle by (dx, dy) and keeps its size; an edge past the 32-bit range is
    /// clamped.
    void translate(q_Int32 dx, q_Int32 dy) noexcept;
    /// Keeps the size.
    void moveTo(q_Int32 x, q_Int32 y) noexcept;
    /// Keep the origin; a negative value turns the rectangle around it.
    void setWidth(q_Int32 width) noexcept;
    /// Keeps the origin; a negative value turns the rectangle around it.
    void setHeight(q_Int32 height) noexcept;

  private:
    friend void qf_archivePelRect(qcArchive& a, qcPelRect& r);
    void assign(q_Int64 x0, q_Int64 y0, q_Int64 x1, q_Int64 y1) noexcept;

    q_Int32 x0_ = 0;
    q_Int32 y0_ = 0;
    q_Int32 x1_ = 0;
    q_Int32 y1_ = 0;
};

/// Moves a rectangle in either direction: a version byte (0), then x0, y0, x1, y1 as 32-bit
/// values in the archive's byte order (17 bytes). Loading checks the version and the invariant
/// before the target changes: an unknown version raises qcArchive::UnknownVersion, a rectangle
/// that is not normalised qcArchive::BadContent.
void qf_archivePelRect(qcArchive& a, qcPelRect& r);
