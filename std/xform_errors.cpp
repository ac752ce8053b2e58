/*
 * Defines the transform exception classes listed in qmXformErrors and turns status words of two
 * facilities into them. A calibration status is made an index into a constant table, whose row
 * gives the kind of exception and its message, while a 3D math status goes through a switch. The
 * two init functions register these throwers under their facility numbers.
 */
#include <tqx/kernel/qk_facility_status.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>
#include <tqx/std/xform_errors.h>

// The list passes three columns; the archive base is accepted to fit it but not used in this
// expansion.
#define TQX_DEFINE_ERROR(X, CODE, ARCHIVE_BASE) qmDefineException(X, CODE)
qmXformErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR

    namespace {

    // Stands for an exception class in the table, since a type cannot be stored as a value. A new
    // kind also needs its case in qf_throwCalibStatus.
    enum class CalibKind {
        BadParams,
        MapsToInfinity,
        NumericalError,
        InsufficientPoints,
        Singular
    };

    struct CalibEntry {
        CalibKind kind;
        const wchar_t* message;
    };

    constexpr const wchar_t* kUnknown = L"Unknown Error";

    // Indexed by status - qn_kCalibFirst.
    constexpr CalibEntry kCalibTable[] = {
        {CalibKind::BadParams, L""},
        {CalibKind::BadParams, L"Not a rotation matrix"},
        {CalibKind::MapsToInfinity, L"Division by zero"},
        {CalibKind::NumericalError, L"Division by zero"},
        {CalibKind::NumericalError, L"Bad Points"},
        {CalibKind::NumericalError,
         L"Could not solve for intrinsic parameters: Bad Feature Points"},
        {CalibKind::BadParams, L"The number of correspondences must be >= 1"},
        {CalibKind::InsufficientPoints,
         L"The number of points in each correspondence must be >= 9"},
        {CalibKind::BadParams, L"Extrinsic parameters not computed"},
        {CalibKind::BadParams, L"Intrinsic parameters not computed"},
        {CalibKind::BadParams,
         L"Extrinsic params cannot be computed because the tranform was initialized with a single "
         L"view."},
        {CalibKind::Singular, nullptr},
        {CalibKind::BadParams, L""},
        {CalibKind::BadParams, L""},
        {CalibKind::BadParams, L"Invalid undistort mode"},
        {CalibKind::NumericalError, kUnknown},
        {CalibKind::NumericalError, kUnknown},
        {CalibKind::NumericalError, kUnknown},
        {CalibKind::BadParams, L"Too few points"},
        {CalibKind::BadParams, L"Negative distance from Camera to Target"},
        {CalibKind::BadParams, L"Invalid distance from Camera to Target"},
        {CalibKind::BadParams, L"Non-zero false distance from Camera to Target"},
        {CalibKind::NumericalError, kUnknown},
        {CalibKind::NumericalError, kUnknown},
        {CalibKind::NumericalError, kUnknown},
        {CalibKind::BadParams, L"Zero distance from Camera to Target"},
    };
    // Rows are found by position alone, so a row added or dropped in the middle would shift the
    // meaning of those after it. This catches a changed count, but not two rows swapped.
    static_assert(sizeof(kCalibTable) / sizeof(kCalibTable[0]) == 26);

}  // namespace

void qf_throwCalibStatus(q_UInt32 status) {
    // The subtraction is unsigned: a status below the first code wraps to a large number, so the
    // single bound check rejects both sides.
    const q_UInt32 k = status - qn_kCalibFirst;
    if (k >= sizeof(kCalibTable) / sizeof(kCalibTable[0]))
        throw qc2XformCalib2Defs::NumericalError(kUnknown);
    const CalibEntry& e = kCalibTable[k];
    switch (e.kind) {
        case CalibKind::BadParams:
            throw qc2XformCalib2Defs::BadParams(e.message);
        case CalibKind::MapsToInfinity:
            throw qc2XformCalib2Defs::MapsToInfinity(e.message);
        case CalibKind::NumericalError:
            throw qc2XformCalib2Defs::NumericalError(e.message);
        case CalibKind::InsufficientPoints:
            throw qc2XformCalib2Defs::InsufficientPoints(e.message);
        // This class takes no message, so the null pointer in its row is never read.
        case CalibKind::Singular:
            throw qcMathError::Singular();
    }
    // The function is declared noreturn, so control must not run off its end even if no case
    // matches.
    throw qc2XformCalib2Defs::NumericalError(kUnknown);
}

void qf_throw3DMathStatus(q_UInt32 status) {
    switch (status) {
        case qn_kNoRotationMatrix:
            throw qc3DMathDefs::NoRotationMatrix(
                L"Can not compute a rotation matrix from the input matrix");
        case qn_kInvalidAxis:
            throw qc3DMathDefs::InvalidAxis(L"Invalid axis");
        case qn_kZeroQuaternion:
            throw qc3DMathDefs::ZeroQuaternion(L"Input parameters for quaternion are invalid");
        case qn_kRotationTooSmall:
            throw qc3DMathDefs::RotationTooSmall(L"Rotation angle is too small");
        // Unlike the calibration thrower, this one hands an unlisted status back, so a caller must
        // be ready to go on after the call.
        default:
            return;
    }
}

void qf_initCalibStatus() {
    qf_registerErrorFacility(qn_kFacilityCalib, qf_throwCalibStatus);
}
void qf_init3DMathStatus() {
    qf_registerErrorFacility(qn_kFacility3DMath, qf_throw3DMathStatus);
}
