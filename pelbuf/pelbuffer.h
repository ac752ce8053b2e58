/// \file
/// Pel buffers: rectangular windows onto a pel root, each with its own image coordinates and a
/// transform to the client's coordinates.
///
/// Root coordinates count from the root's first pel. Image coordinates are the buffer's own: the
/// window's top-left pel sits at the buffer's offset. Client coordinates are image coordinates
/// through the client transform. Every window operation moves the offset with the window, so the
/// pels that stay in view keep their image coordinates; none touches the client transform or a
/// pel. Buffers are values: a copy shares the root and the transforms.
#pragma once

#include <type_traits>

#include <tqx/geometry/math/xfcache.h>
#include <tqx/geometry/qh_core/rect.h>
#include <tqx/pelbuf/pelroot.h>
#include <tqx/std/types.h>

/// A pair of pel coordinates or sizes.
struct qcPelPair {
    q_Int32 x = 0;
    q_Int32 y = 0;
    friend bool operator==(const qcPelPair&, const qcPelPair&) = default;
};

/// The untyped part of every pel buffer: the counted reference to a pel root, the window onto it,
/// the offset of image coordinates and the client transform. Programs use the typed buffers,
/// qcPelBuffer<T> and qcPelBuffer_const<T>, which derive from it.
class qc_PelBuffer {
  public:
    /// Shares the other buffer's root (one more reference), window, offset and client transform.
    qc_PelBuffer(const qc_PelBuffer& other);
    /// Takes over the other buffer's root reference, window, offset and client transform; the
    /// other is left unbound, with an empty client transform record, fit only to be assigned to or
    /// destroyed.
    qc_PelBuffer(qc_PelBuffer&& other) noexcept;
    /// Releases the root (disposing of it at count 0).
    virtual ~qc_PelBuffer() = 0;

    /// Raises qcPel::UnboundWindow when the buffer holds no root.
    qc_PelRoot& root() const;
    /// Whether the buffer holds a root; an unbound buffer (a completion that got nothing, a
    /// default-constructed one) has no pels.
    bool isBound() const noexcept { return root_.get() != nullptr; }
    /// 0 when unbound.
    q_Int32 rootRefCount() const noexcept;
    /// Holds `root` instead (null: unbound, window and offset kept); a bound buffer then shows
    /// the whole root, also when the same root was given again.
    void setRoot(qc_PelRoot* root);
    /// Drops the buffer's reference without disposing of the root and hands the root over (null
    /// when unbound): the caller takes a reference or disposes of it. Window and offset stay.
    qc_PelRoot* detachRoot() noexcept;

    /// The window in image coordinates: at the offset, with the window's size.
    qcPelRect window() const noexcept;
    /// The window in root coordinates.
    const qcPelRect& rootWindow() const noexcept { return window_; }
    /// The image coordinates of the window's top-left pel.
    qcPelPair offset() const noexcept { return offset_; }
    /// Moves the image coordinates: the window's top-left pel gets `offset`.
    void setOffset(qcPelPair offset) noexcept { offset_ = offset; }
    /// Whether the window is the whole root.
    bool isWholeRoot() const noexcept;
    /// Takes the other buffer's window (root coordinates), offset and client transform; a bound
    /// buffer checks the window against its own root (qcPel::BadWindow).
    void copyViewOf(const qc_PelBuffer& other);

    /// Sub-window relative to the current window (x, y from its top-left pel).
    void selectSubWindow(q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height);
    /// selectSubWindow with the corner and the size as pairs.
    void selectSubWindowAt(qcPelPair origin, qcPelPair size) {
        selectSubWindow(origin.x, origin.y, size.x, size.y);
    }
    /// Window in root coordinates. Outside the root: qcPel::BadWindow, or with `clip` the part
    /// inside it (the empty window at (0, 0) when there is none), answering true.
    bool setWindow(q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height, bool clip);
    /// setWindow with the window as a rectangle (root coordinates).
    bool setWindow(const qcPelRect& r, bool clip) {
        return setWindow(r.x0(), r.y0(), r.width(), r.height(), clip);
    }
    /// The same with the rectangle in image coordinates.
    bool setImageWindow(const qcPelRect& r, bool clip);
    /// The whole root; root pel (0, 0) keeps its image coordinates.
    void resetWindow();

    /// Whether the two windows share pels of one root (two proxies of one remote root count as
    /// one root).
    bool overlaps(const qc_PelBuffer& other) const noexcept;
    /// Different roots, windows or offsets; client transforms are not compared.
    bool operator!=(const qc_PelBuffer& other) const noexcept;
    /// The same root, window and offset; client transforms are not compared.
    bool operator==(const qc_PelBuffer& other) const noexcept { return !(*this != other); }
    /// Takes the other buffer's client transform; root, window and offset stay.
    void copyClientXform(const qc_PelBuffer& other) { clientXform = other.clientXform; }

    /// Client coordinates from image coordinates.
    qc2XformCache clientXform;

  protected:
    qc_PelBuffer() = default;
    /// Holds `root` (a reference taken; null: unbound) and shows all of it at offset (0, 0).
    explicit qc_PelBuffer(qc_PelRoot* root);
    /// Assignment shares the other's root, window, offset and client transform, releasing the
    /// old root; the move leaves the other unbound, as the move constructor does.
    ///@{
    qc_PelBuffer& operator=(const qc_PelBuffer& other);
    qc_PelBuffer& operator=(qc_PelBuffer&& other) noexcept;
    ///@}

    /// The address of the pel at image coordinates (x, y) (`column` false: the window's first
    /// column of row y), for a root of pels of `type` and `pelSize` bytes. Outside the window:
    /// qcPel::BadCoord; unbound or without local pels: qcPel::UnboundWindow; a root of another
    /// pel type: qcBadPointer. Writable access takes the root out of archive tables first.
    unsigned char* pelAddress(q_Int32 x, q_Int32 y, bool column, const std::type_info& type,
                              std::size_t pelSize, bool writable) const;
    /// pelAddress of the window's top-left pel.
    unsigned char* firstPelAddress(const std::type_info& type, std::size_t pelSize,
                                   bool writable) const;
    /// The bound root, checked to hold pels of `type`.
    qc_PelRoot& rootOfType(const std::type_info& type) const;

  private:
    /// The window operation in 64 bits, so that sums of outside values cannot wrap.
    bool setWindow64(q_Int64 x, q_Int64 y, q_Int64 width, q_Int64 height, bool clip);

    class RootHandle : public qcPtrHandle<qc_PelRoot> {
      public:
        using qcPtrHandle<qc_PelRoot>::operator=;
        /// Lets go of the root with one release and no disposal.
        qc_PelRoot* detach() noexcept;
    };

    qcPelRect window_;
    qcPelPair offset_;
    RootHandle root_;
};

/// A read-only window onto pels of type T (q_UInt8, q_UInt16, qcPackedRGB32Pel and the other
/// pel types): the form a function takes when it only reads pels. Every qcPelBuffer<T> is one, so
/// a program gets it from a completion or a conversion (qcAcqImage::toGrey8) like any buffer.
/// Rows lie `typedRoot().rowUpdate()` pels apart in memory (the row pitch, at least the width);
/// the pointers stay valid while some buffer or handle holds the root.
template <class T>
class qcPelBuffer_const : public qc_PelBuffer {
  public:
    /// The pel type.
    using Pel = T;

    qcPelBuffer_const() = default;
    /// Holds `root` (a reference taken; null: unbound) and shows all of it.
    explicit qcPelBuffer_const(qcPelRoot<T>* root) : qc_PelBuffer(root) {}
    ~qcPelBuffer_const() override = default;

    /// The root as its pel type (qcPel::UnboundWindow, or qcBadPointer for a root of another
    /// pel type bound through the untyped setRoot).
    qcPelRoot<T>& typedRoot() const {
        return static_cast<qcPelRoot<T>&>(this->rootOfType(typeid(T)));
    }

    /// The window's first pel in image row y.
    const T* rowPointer(q_Int32 y) const requires(!std::is_same_v<T, qc3PlanePel>) {
        return reinterpret_cast<const T*>(pelAddress(0, y, false, typeid(T), sizeof(T), false));
    }
    /// The pel at image coordinates (x, y).
    const T* pelPointer(q_Int32 x, q_Int32 y) const requires(!std::is_same_v<T, qc3PlanePel>) {
        return reinterpret_cast<const T*>(pelAddress(x, y, true, typeid(T), sizeof(T), false));
    }
    /// The pel at image coordinates `p`.
    const T* pelPointer(qcPelPair p) const requires(!std::is_same_v<T, qc3PlanePel>) {
        return pelPointer(p.x, p.y);
    }
    /// The window's top-left pel.
    const T* firstPelPointer() const requires(!std::is_same_v<T, qc3PlanePel>) {
        return reinterpret_cast<const T*>(firstPelAddress(typeid(T), sizeof(T), false));
    }

    /// Shares the root and the transforms: no pel is copied.
    qcPelBuffer_const(const qcPelBuffer_const&) = default;
    /// Takes over the root, window, offset and transforms; the source is left unbound.
    qcPelBuffer_const(qcPelBuffer_const&&) noexcept = default;
    /// Shares the other's root and transforms (no pel is copied), releasing the old root.
    qcPelBuffer_const& operator=(const qcPelBuffer_const&) = default;
    /// Takes over the other's root and view, releasing the old root; the other is left unbound.
    qcPelBuffer_const& operator=(qcPelBuffer_const&&) noexcept = default;
};

/// A window onto pels of type T that a program may write: the library's image. A program gets
/// one from a completion (qcAcqFifo::complete), a conversion (qcAcqImage::toGrey8), or makes one
/// with its own pels, `qcPelBuffer<q_UInt8>(640, 480, 32)`. Copies share the pels: the root lives
/// while any buffer holds it. Rows lie `typedRoot().rowUpdate()` pels apart (the row pitch); a
/// window may start anywhere in its root, so address pels through rowPointer or pelPointer.
template <class T>
class qcPelBuffer : public qcPelBuffer_const<T> {
  public:
    qcPelBuffer() = default;
    /// Holds `root` (a reference taken; null: unbound) and shows all of it.
    explicit qcPelBuffer(qcPelRoot<T>* root) : qcPelBuffer_const<T>(root) {}
    /// A new root with its own storage; the window is the whole root at offset (0, 0).
    qcPelBuffer(q_Int32 width, q_Int32 height,
                q_Int32 alignment) requires(!std::is_same_v<T, qc3PlanePel>);
    /// The same with the rectangle's size, its pels carrying the rectangle's coordinates.
    qcPelBuffer(const qcPelRect& rect, q_Int32 alignment) requires(!std::is_same_v<T, qc3PlanePel>);
    /// 8-bit buffers only: a copy of the pels of `copyOf` in a root of its own, with its offset
    /// and client transform (qf_copyPelBuffer into an unbound buffer). The copy constructor
    /// shares the root instead.
    explicit qcPelBuffer(const qcPelBuffer_const<T>& copyOf);
    /// Shares the root and the transforms: no pel is copied.
    qcPelBuffer(const qcPelBuffer&) = default;
    /// Takes over the root, window, offset and transforms; the source is left unbound.
    qcPelBuffer(qcPelBuffer&&) noexcept = default;
    /// Shares the other's root and transforms (no pel is copied), releasing the old root.
    qcPelBuffer& operator=(const qcPelBuffer&) = default;
    /// Takes over the other's root and view, releasing the old root; the other is left unbound.
    qcPelBuffer& operator=(qcPelBuffer&&) noexcept = default;
    ~qcPelBuffer() override = default;

    using qcPelBuffer_const<T>::rowPointer;
    using qcPelBuffer_const<T>::pelPointer;
    using qcPelBuffer_const<T>::firstPelPointer;

    /// The window's first pel in image row y, writable: row y + 1 starts typedRoot().rowUpdate()
    /// pels further on. Outside the window: qcPel::BadCoord; unbound or pels a peer holds:
    /// qcPel::UnboundWindow (the same for the pointers below).
    T* rowPointer(q_Int32 y) requires(!std::is_same_v<T, qc3PlanePel>) {
        return reinterpret_cast<T*>(this->pelAddress(0, y, false, typeid(T), sizeof(T), true));
    }
    /// The pel at image coordinates (x, y), writable.
    T* pelPointer(q_Int32 x, q_Int32 y) requires(!std::is_same_v<T, qc3PlanePel>) {
        return reinterpret_cast<T*>(this->pelAddress(x, y, true, typeid(T), sizeof(T), true));
    }
    /// The pel at image coordinates `p`, writable.
    T* pelPointer(qcPelPair p) requires(!std::is_same_v<T, qc3PlanePel>) {
        return pelPointer(p.x, p.y);
    }
    /// The window's top-left pel, writable.
    T* firstPelPointer() requires(!std::is_same_v<T, qc3PlanePel>) {
        return reinterpret_cast<T*>(this->firstPelAddress(typeid(T), sizeof(T), true));
    }
};

/// \cond
template <>
qcPelBuffer<q_UInt8>::qcPelBuffer(const qcPelBuffer_const<q_UInt8>& copyOf);
/// \endcond

// The three-plane buffers are instantiated where they are used: an explicit instantiation would
// also build the typed pel access they lack (clang 14 ignores the members' constraints there).
extern template class qcPelBuffer_const<q_UInt8>;
extern template class qcPelBuffer_const<q_UInt16>;
extern template class qcPelBuffer_const<qcPackedRGB16Pel>;
extern template class qcPelBuffer_const<qcPackedRGB32Pel>;
extern template class qcPelBuffer<q_UInt8>;
extern template class qcPelBuffer<q_UInt16>;
extern template class qcPelBuffer<qcPackedRGB16Pel>;
extern template class qcPelBuffer<qcPackedRGB32Pel>;
