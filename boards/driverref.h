/// \file
/// The library's side of the driver boundary: the holder of a driver interface, the two ways a
/// driver text crosses, and the base of library objects that drivers call back.
///
/// Every interface pointer a driver hands out carries one reference. The holder keeps it and
/// releases it exactly once; every out pointer is preset to null, so an operation that leaves it
/// untouched reads as "absent". Driver calls themselves stay plain table calls:
///   qcDriverRef\<qcIFrameGrabber> fg = qf_askInterface\<qcIFrameGrabber>(board,
/// qeIIdFrameGrabber);
///   if (fg) fg->table->state(fg.get(), &state);
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tqx/boards/driver_interface.h>
#include <tqx/std/types.h>

/// Any interface seen as its qcIUnknown (the first three entries are common to every table).
template <class I>
qcIUnknown* qf_asUnknown(I* p) noexcept {
    return reinterpret_cast<qcIUnknown*>(p);
}

/// One counted reference to a driver interface I, released when the reference goes: the library's
/// way to hold what a driver module hands out. Ask for another interface with qf_askInterface.
template <class I = qcIUnknown>
class qcDriverRef {
  public:
    qcDriverRef() noexcept = default;
    /// Takes over one reference that `p` carries.
    explicit qcDriverRef(I* p) noexcept : p_(p) {}
    qcDriverRef(qcDriverRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    qcDriverRef& operator=(qcDriverRef&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    qcDriverRef(const qcDriverRef&) = delete;
    qcDriverRef& operator=(const qcDriverRef&) = delete;
    ~qcDriverRef() { reset(); }

    I* get() const noexcept { return p_; }
    I* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    /// Releases what is held (once) and answers a null-preset slot for an operation that hands
    /// out an interface of this type.
    qcIUnknown** out() noexcept {
        reset();
        return reinterpret_cast<qcIUnknown**>(&p_);
    }
    void reset() noexcept {
        if (I* p = std::exchange(p_, nullptr)) p->table->Release(qf_driverUnknown(p));
    }
    /// Gives up the reference without releasing it.
    I* detach() noexcept { return std::exchange(p_, nullptr); }

  private:
    I* p_ = nullptr;
};

/// Asks an object for an interface; empty when `from` is null or the object has none.
template <class I, class From>
qcDriverRef<I> qf_askInterface(From* from, q_Int32 id) {
    qcDriverRef<I> result;
    if (from) from->table->GetInterface(qf_driverUnknown(from), result.out(), id);
    return result;
}

// --- Texts --------------------------------------------------------------------------------------

/// One driver text call: fills `count` and, when `buffer` is not null, up to `count` units of it.
class qcDriverTextCall {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, qcDriverTextCall>) explicit qcDriverTextCall(
        F& f) noexcept
        : target_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* t, uint32_t* count, char16_t* buffer) {
              (*static_cast<F*>(t))(count, buffer);
          }) {}
    void operator()(uint32_t* count, char16_t* buffer) const { call_(target_, count, buffer); }

  private:
    void* target_;
    void (*call_)(void*, uint32_t*, char16_t*);
};

/// The counted form. The count is preset to 0; a count above 32767 throws qcBoard::BadParams
/// naming the interface, the operation and the count, before anything is allocated. The buffer
/// has count + 1 zeroed units, so the text ends at its first zero and never past the buffer.
template <class F>
std::wstring qf_readCountedText(q_Int32 interfaceId, q_Int32 operation, F&& call);

/// The fixed form: 256 zeroed units and a count of 256; the text ends at the first zero, or after
/// the 256 units when the driver wrote no zero.
template <class F>
std::wstring qf_readFixedText(F&& call);

namespace tqx::boards_detail {
std::wstring readCountedText(q_Int32 interfaceId, q_Int32 operation, const qcDriverTextCall& call);
std::wstring readFixedText(const qcDriverTextCall& call);
}  // namespace tqx::boards_detail

template <class F>
std::wstring qf_readCountedText(q_Int32 interfaceId, q_Int32 operation, F&& call) {
    return tqx::boards_detail::readCountedText(interfaceId, operation, qcDriverTextCall(call));
}
template <class F>
std::wstring qf_readFixedText(F&& call) {
    return tqx::boards_detail::readFixedText(qcDriverTextCall(call));
}

/// Text for a driver: UTF-16, zero-terminated by the string. Both directions throw
/// qcBadUnicodeChar for text that is not well formed.
std::u16string qf_toDriverText(const std::wstring& text);
std::wstring qf_fromDriverText(std::u16string_view units);

// --- Library objects handed to drivers ----------------------------------------------------------

/// The base of a library object that a driver calls: it answers GetInterface by the rule every
/// such object follows. Its first face answers id 0 and up to two ids of its own; an optional
/// second face (a second table) answers one more id. Each face is a C interface whose table the
/// derived class supplies, with qc_DriverObject's common entries in slots 0 to 2.
class qc_DriverObject {
  public:
    qc_DriverObject(const qc_DriverObject&) = delete;
    qc_DriverObject& operator=(const qc_DriverObject&) = delete;

    /// Operations 1 and 2 of every face.
    virtual q_Int32 addRef() noexcept = 0;
    virtual q_Int32 release() noexcept = 0;
    /// Operation 0: a null `out` changes nothing; an id the object answers adds a reference and
    /// stores that face; any other id stores null.
    q_Int32 getInterface(qcIUnknown** out, q_Int32 id) noexcept;
    /// The face for an id, without a reference, or null.
    qcIUnknown* face(q_Int32 id) noexcept;

    /// The common entries of a face's table, for the derived class's tables: each takes the
    /// table's own signature and finds the object from the face.
    static int32_t slotGetInterface(qcIUnknown* self, qcIUnknown** out, int32_t id) {
        return ownerOf(self)->getInterface(out, id);
    }
    static int32_t slotAddRef(qcIUnknown* self) { return ownerOf(self)->addRef(); }
    static int32_t slotRelease(qcIUnknown* self) { return ownerOf(self)->release(); }
    /// The object behind one of its faces.
    template <class I>
    static qc_DriverObject* ownerOf(I* self) noexcept {
        return reinterpret_cast<Face*>(self)->owner;
    }

  protected:
    /// `firstTable` and `secondTable` are the faces' tables (any interface's table type).
    qc_DriverObject(const void* firstTable, q_Int32 firstId, q_Int32 firstIdShared = 0,
                    const void* secondTable = nullptr, q_Int32 secondId = 0) noexcept;
    virtual ~qc_DriverObject() = default;

  private:
    /// What a driver sees: the interface (its table pointer), then the way back to the object.
    struct Face {
        qcIUnknown iface;
        qc_DriverObject* owner;
    };
    Face faces_[2];
    q_Int32 firstIds_[2];
    q_Int32 secondId_;
};
