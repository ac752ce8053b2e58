/// \file
/// Error families of the geometric transforms that the status translation raises: the math
/// errors, the 2D transform protocol's, the deformation's, the calibration's and the 3D math
/// errors, with the throwers of the calibration (62) and 3D math (118) facilities.
#pragma once

#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qcMathError {
  public:
    /// Base of the math errors: Singular, NullVector, DivisionByZero.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    /// A singular or ill-conditioned matrix.
    class Singular : public Errors {
        qmDeclareException(Singular)
    };
    /// A vector of length 0 where a direction is needed.
    class NullVector : public Errors {
        qmDeclareException(NullVector)
    };
    /// A division by zero (a point mapped to infinity).
    class DivisionByZero : public Errors {
        qmDeclareException(DivisionByZero)
    };
};

class qc2XformDefs {
  public:
    /// Base of the 2D transform protocol's errors.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    /// An operation this kind of 2D transform does not offer.
    class NotImplemented : public Errors {
        qmDeclareException(NotImplemented)
    };
};

class qc2XformDeformDefs {
  public:
    /// Base of the deformation transform's errors, with a message.
    class Errors : public qcExceptionWithString {
      public:
        using qcExceptionWithString::qcExceptionWithString;
        int archive(qcArchive& a) override;
    };
    /// Point pairs or a smoothness the deformation fit does not take; the message says which.
    class BadParams : public Errors {
        qmDeclareException(BadParams)
        using Errors::Errors;
    };
};

/// A concrete error of a family whose Errors class carries a message.
#define TQX_TEXT_ERROR(Name)     \
    class Name : public Errors { \
        qmDeclareException(Name) \
        using Errors::Errors;    \
    };

class qc2XformCalib2Defs {
  public:
    /// Base of the calibration transform's errors, with a message.
    class Errors : public qcExceptionWithString {
      public:
        using qcExceptionWithString::qcExceptionWithString;
        int archive(qcArchive& a) override;
    };
    /// A calibration parameter out of range; the message says which.
    TQX_TEXT_ERROR(BadParams)
    /// A point the calibrated transform maps to infinity.
    TQX_TEXT_ERROR(MapsToInfinity)
    /// A calibration computation that did not converge or lost its precision.
    TQX_TEXT_ERROR(NumericalError)
    /// Too few point pairs for the calibration fit.
    TQX_TEXT_ERROR(InsufficientPoints)
    /// An operation the calibrated transform does not offer for its model.
    TQX_TEXT_ERROR(NotImplemented)
};

/// The perspective transform's family answers the codes of two calibration errors.
class qc2XformPerspectiveDefs {
  public:
    /// Base of the projective transform's errors, with a message.
    class Errors : public qcExceptionWithString {
      public:
        using qcExceptionWithString::qcExceptionWithString;
        int archive(qcArchive& a) override;
    };
    /// A homography or point set the projective transform does not take.
    TQX_TEXT_ERROR(BadParams)
    /// A projective computation that lost its precision.
    TQX_TEXT_ERROR(NumericalError)
};

class qc3DMathDefs {
  public:
    /// Base of the 3D math errors.
    class Errors : public qcExceptionWithString {
      public:
        using qcExceptionWithString::qcExceptionWithString;
        int archive(qcArchive& a) override;
    };
    /// A 3D argument out of range.
    TQX_TEXT_ERROR(BadParams)
    /// A rotation angle too small to give an axis.
    TQX_TEXT_ERROR(RotationTooSmall)
    /// A quaternion of norm 0.
    TQX_TEXT_ERROR(ZeroQuaternion)
    /// A rotation axis of length 0.
    TQX_TEXT_ERROR(InvalidAxis)
    /// A matrix that is no rotation (a scaled reflection).
    TQX_TEXT_ERROR(NoRotationMatrix)
};
#undef TQX_TEXT_ERROR

/// Facility 62: every word raises a calibration error (or qcMathError::Singular); it never returns.
[[noreturn]] void qf_throwCalibStatus(q_UInt32 status);
/// Facility 118: raises for 0x80000EC1, 0x80000EC4, 0x80000EC5 and 0x80000EC6, returns otherwise.
void qf_throw3DMathStatus(q_UInt32 status);

void qf_init3DMathStatus();

/// Concrete classes with their codes and the class their archive body continues with.
#define qmXformErrors(X)                                                                    \
    X(qcMathError::Singular, 0x10000F00, qcMathError::Errors)                               \
    X(qcMathError::NullVector, 0x10000F01, qcMathError::Errors)                             \
    X(qcMathError::DivisionByZero, 0x10000F02, qcMathError::Errors)                         \
    X(qc2XformDefs::NotImplemented, 0x10000F30, qc2XformDefs::Errors)                       \
    X(qc2XformDeformDefs::BadParams, 0x10003E00, qc2XformDeformDefs::Errors)                \
    X(qc2XformCalib2Defs::BadParams, 0x10003930, qc2XformCalib2Defs::Errors)                \
    X(qc2XformCalib2Defs::MapsToInfinity, 0x10003931, qc2XformCalib2Defs::Errors)           \
    X(qc2XformCalib2Defs::NumericalError, 0x10003932, qc2XformCalib2Defs::Errors)           \
    X(qc2XformCalib2Defs::InsufficientPoints, 0x10003933, qc2XformCalib2Defs::Errors)       \
    X(qc2XformCalib2Defs::NotImplemented, 0x10003934, qc2XformCalib2Defs::Errors)           \
    X(qc2XformPerspectiveDefs::BadParams, 0x10003930, qc2XformPerspectiveDefs::Errors)      \
    X(qc2XformPerspectiveDefs::NumericalError, 0x10003932, qc2XformPerspectiveDefs::Errors) \
    X(qc3DMathDefs::BadParams, 0x1000AD00, qc3DMathDefs::Errors)                            \
    X(qc3DMathDefs::RotationTooSmall, 0x1000AD01, qc3DMathDefs::Errors)                     \
    X(qc3DMathDefs::ZeroQuaternion, 0x1000AD02, qc3DMathDefs::Errors)                       \
    X(qc3DMathDefs::InvalidAxis, 0x1000AD03, qc3DMathDefs::Errors)                          \
    X(qc3DMathDefs::NoRotationMatrix, 0x1000AD04, qc3DMathDefs::Errors)
