/// \file
/// Error families of the pel buffers that the status translation raises: pel windows and
/// coordinates, pel functions and 16-bit range buffers, with the thrower of facility 169.
#pragma once

#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qcPel {
  public:
    /// Base of the pel-window errors: UnboundWindow, BadWindow, DisjointWindows, BadCoord, Unknown,
    /// NonlinearXform.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    /// A pel access on a buffer that holds no root, or no local pels.
    class UnboundWindow : public Errors {
        qmDeclareException(UnboundWindow)
    };
    /// A window that does not lie in its root.
    class BadWindow : public Errors {
        qmDeclareException(BadWindow)
    };
    /// Two windows that share no pel where an operation needs them to.
    class DisjointWindows : public Errors {
        qmDeclareException(DisjointWindows)
    };
    /// A row or pel pointer outside the window.
    class BadCoord : public Errors {
        qmDeclareException(BadCoord)
        BadCoord() = default;
        BadCoord(q_Int32 x, q_Int32 y) : x(x), y(y) {}
        /// "x=" x ", y=" y
        void describe(std::wostream& out) const override;
        q_Int32 x = 0;
        q_Int32 y = 0;
    };
    /// A pel-layer failure without a more specific error.
    class Unknown : public Errors {
        qmDeclareException(Unknown)
    };
    /// A client transform that is not linear where an operation needs a linear one.
    class NonlinearXform : public Errors {
        qmDeclareException(NonlinearXform)
    };
};

class qcPelFunc {
  public:
    /// Base of the pel-function errors: Range, Overlap, BadParams.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    /// A value outside the range a pel function takes.
    class Range : public Errors {
        qmDeclareException(Range)
    };
    /// Source and destination windows that overlap where a pel function cannot allow it.
    class Overlap : public Errors {
        qmDeclareException(Overlap)
    };
    /// Arguments a pel function does not take.
    class BadParams : public Errors {
        qmDeclareException(BadParams)
    };
};

class qcPelBufferRange16Defs {
  public:
    /// Base of the 16-bit range buffer's errors.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    /// A mask whose window does not match the range image's.
    class MaskWindowMismatch : public Errors {
        qmDeclareException(MaskWindowMismatch)
    };
};

/// Facility 169: raises MaskWindowMismatch for 0x80001521 and returns for any other word.
void qf_throwRange16Error(q_UInt32 status);

/// Start-up: install the thrower of facility 169.
void qf_initRange16Status();

/// Concrete classes with their codes and the class their archive body continues with
/// (qcPel::BadCoord, code 0x10000405, has a body of its own: its coordinates follow the base).
#define qmPelErrors(X)                                     \
    X(qcPel::UnboundWindow, 0x10000400, qcPel::Errors)     \
    X(qcPel::BadWindow, 0x10000402, qcPel::Errors)         \
    X(qcPel::DisjointWindows, 0x10000403, qcPel::Errors)   \
    X(qcPel::Unknown, 0x10000406, qcPel::Errors)           \
    X(qcPel::NonlinearXform, 0x10000409, qcPel::Errors)    \
    X(qcPelFunc::Range, 0x10000500, qcPelFunc::Errors)     \
    X(qcPelFunc::Overlap, 0x10000501, qcPelFunc::Errors)   \
    X(qcPelFunc::BadParams, 0x10000502, qcPelFunc::Errors) \
    X(qcPelBufferRange16Defs::MaskWindowMismatch, 0x1000CF00, qcPelBufferRange16Defs::Errors)
