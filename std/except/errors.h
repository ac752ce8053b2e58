/// \file
/// Error families. A class that can fail declares its exceptions as a family: an abstract
/// `Errors` base nested in the class and concrete nested classes derived from it, each with a
/// fixed code 0x10000000 | family << 8 | index. Handlers catch a whole family through its base.
#pragma once

#include <string>

#include <tqx/std/except/except.h>
#include <tqx/std/msgcat.h>
#include <tqx/std/strres.h>

// General errors (family 0x00).

/// An internal consistency check of a library object failed.
class qcInvariantFailure : public qcException {
    qmDeclareException(qcInvariantFailure)
};

/// A null handle or pointer was used.
class qcBadPointer : public qcException {
    qmDeclareException(qcBadPointer)
};

/// Only ever raised when received from a driver or a peer.
class qcUnsupportedHW : public qcException {
    qmDeclareException(qcUnsupportedHW)
};

/// Wide text could not be converted.
class qcBadUnicodeChar : public qcException {
    qmDeclareException(qcBadUnicodeChar)
};

/// Rectangle errors (family 0x04, indexes 07 and 08).
class qcRectErrors {
  public:
    /// Base of the rectangle errors: NoOverlap, NegativeSize.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    /// Two rectangles do not overlap and the caller asked for an error instead of an empty result.
    class NoOverlap : public Errors {
        qmDeclareException(NoOverlap)
    };
    /// A rectangle of negative size.
    class NegativeSize : public Errors {
        qmDeclareException(NegativeSize)
    };
};

/// Development environment (family 0x10).
class qcDevEnv {
  public:
    /// Base of the development-environment errors.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    /// A user cancelled an interactive step; only ever raised when received.
    class UserCancelled : public Errors {
        qmDeclareException(UserCancelled)
    };
};

/// Timeouts (family 0x15): a handler for Expired catches all three.
class qcTimeout {
  public:
    /// A wait that ran out of time.
    class Expired : public qcException {
        qmDeclareException(Expired)
    };
    /// A time limit of the library's own that ran out.
    class InternalExpired : public Expired {
        qmDeclareException(InternalExpired)
    };
    /// A wait that was cancelled.
    class Cancel : public Expired {
        qmDeclareException(Cancel)
    };
};

/// Every concrete class of the general families, with its code and the class whose archive body
/// its own body continues with (a level may skip its direct base: those layouts are what drivers
/// and peers send). Code, raise, archive bodies and registration are all generated from this list.
#define qmFoundationErrors(X)                                        \
    X(qcInvariantFailure, 0x10000001, qcException)                   \
    X(qcUnknownError, 0x10000004, qcException)                       \
    X(qcBadPointer, 0x10000008, qcException)                         \
    X(qcUnsupportedHW, 0x1000000A, qcException)                      \
    X(qcBadUnicodeChar, 0x1000000B, qcException)                     \
    X(qcDictionary::BadParams, 0x1000000C, qcDictionary::Errors)     \
    X(qcStringLiteral::BadParams, 0x1000000D, qcExceptionWithString) \
    X(qcRectErrors::NoOverlap, 0x10000407, qcRectErrors::Errors)     \
    X(qcRectErrors::NegativeSize, 0x10000408, qcRectErrors::Errors)  \
    X(qcDevEnv::UserCancelled, 0x10001000, qcDevEnv::Errors)         \
    X(qcTimeout::Expired, 0x10001500, qcException)                   \
    X(qcTimeout::InternalExpired, 0x10001501, qcTimeout::Expired)    \
    X(qcTimeout::Cancel, 0x10001502, qcException)
