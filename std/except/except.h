/// \file
/// Roots of every archivable object and every library exception.
///
/// Exceptions are ordinary persistent objects: an exception that a driver or a peer sends as
/// archived bytes is rebuilt on the heap and thrown again, with its dynamic type intact, by its
/// raise operation. Every concrete class answers a fixed 32-bit code of the form 0x1000xxxx.
#pragma once

#include <iosfwd>
#include <string>

#include <tqx/std/types.h>

class qcArchive;

/// Root of every archivable class: the fields an archive (qcArchive) moves and the hooks of
/// loading in place. A program meets it as the base of the library's exceptions and of the
/// objects it saves; it never makes one alone.
class qcPersistent {
  public:
    qcPersistent() noexcept = default;
    /// A copy is never registered with an archive, whatever the original was.
    qcPersistent(const qcPersistent&) noexcept {}
    /// Leaves the object's archive registration as it was: only the derived fields are copied.
    qcPersistent& operator=(const qcPersistent&) noexcept { return *this; }
    /// Inline: every transform and exception ends through it, nearly always unregistered.
    virtual ~qcPersistent() {
        if (registered) [[unlikely]]
            unregisterFromArchives();
    }

    /// Moves the object's fields to or from an archive; every class level moves its own schema
    /// byte once per visited set. Returns 1 when the part was already moved in this step.
    virtual int archive(qcArchive& a);
    /// Called before an existing object is loaded in place; the base does nothing.
    virtual void prepareLoad(qcArchive& a, bool flag);
    /// Asked before an embedded object is loaded: true ends the load at once.
    virtual bool skipLoad(qcArchive& a);

    /// Set while the object sits in the object table of a live archive.
    q_UInt8 registered = 0;

  protected:
    /// Removes the object from the object table of every live archive.
    void unregisterFromArchives() noexcept;
};

/// Root of every library exception: catch it (by const reference) to catch any. Each concrete
/// class has a fixed code (code(), 0x1000xxxx) and a detail text (describe); errors come in
/// families named inside the class that raises them (qcBoard::Errors, qcVideoFormat::NotFound,
/// qcAcqFifo::BadParams), and drivers and peers send them archived, to be thrown again here.
/// qf_exceptionText gives an exception's full text: its class, ": " and its detail (describe).
class qcException : public qcPersistent {
  public:
    int archive(qcArchive& a) override;
    /// The fixed code of the concrete class.
    virtual q_UInt32 code() const = 0;
    /// Throws a copy of the object, with its dynamic type, and deletes the object itself. Meant for
    /// heap objects only (exceptions rebuilt from archives or driver reports).
    [[noreturn]] virtual void raise() = 0;
    /// Writes the detail text alone, without the class: here "no further information provided",
    /// in the classes that override it their own text (a message, a source file and line), its
    /// numbers in decimal whatever the stream's base or locale. qf_exceptionText(e, text, true)
    /// gives the class and the detail, e.g. "qcArchive::Eof: thrown from file: archive, line:
    /// 66", as the console entry point prints an exception that escapes.
    virtual void describe(std::wostream& out) const;
};

/// An exception that carries a wide message, which describe writes.
class qcExceptionWithString : public qcException {
  public:
    /// An empty message.
    qcExceptionWithString() = default;
    /// Keeps the message.
    explicit qcExceptionWithString(std::wstring message) : message_(std::move(message)) {}
    /// A null pointer gives an empty message.
    explicit qcExceptionWithString(const wchar_t* message) : message_(message ? message : L"") {}

    /// The message the exception was made with (empty when none).
    const std::wstring& message() const noexcept { return message_; }
    void describe(std::wostream& out) const override;
    int archive(qcArchive& a) override;

  protected:
    /// Behind message().
    std::wstring message_;
};

/// Declares the operations every concrete exception class X implements and leaves the class in
/// its public section; the definitions come from qmDefineException in the unit that lists the
/// class. The constructors are written by the class.
#define qmDeclareException(X)           \
  public:                               \
    q_UInt32 code() const override;     \
    [[noreturn]] void raise() override; \
    int archive(qcArchive& a) override;

/// Defines code() and raise() of a concrete exception class. raise() copies the object, deletes
/// the heap original and throws the copy, so handlers for X and every base of X catch it.
#define qmDefineException(X, CODE) \
    q_UInt32 X::code() const {     \
        return (CODE);             \
    }                              \
    void X::raise() {              \
        X copy(*this);             \
        delete this;               \
        throw copy;                \
    }

/// A failing status word that no thrower translates.
class qcUnknownError : public qcExceptionWithString {
    qmDeclareException(qcUnknownError)

    /// The message is "Internal error code: " and the code in hexadecimal; 0 gives no message.
    explicit qcUnknownError(q_UInt32 statusCode = 0);
};

/// The full text of an exception: with the flag set, the normalized name of its dynamic type and
/// ": ", then its detail text.
void qf_exceptionText(const qcException& e, std::wstring& out, bool withClassName);
// The text of the exception now in flight, for a catch block to report: a library exception's
// full text, a standard exception's what() read as UTF-8 (bytes that are not UTF-8 each as the
// code unit of its value), `unknown` for any other. Throws nothing of its own but allocation.
std::wstring qf_inFlightExceptionText(const wchar_t* unknown);
