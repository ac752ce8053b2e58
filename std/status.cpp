/*
 * Turns failure status words into C++ exceptions. qf_initStatusWords fills one process-wide
 * multimap from facility to thrower, and qf_throwFailure takes the facility out of the word and
 * calls the throwers stored under it until one throws. A thrower that returns has declined the
 * word; when none accepts it, qcUnknownError ends the search. Registration must finish before
 * other threads translate words, because the table has no lock.
 */
#include <map>
#include <new>

#include <tqx/kernel/qk_facility_status.h>
#include <tqx/kernel/qk_status.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>
#include <tqx/std/xform_errors.h>

namespace {

// Filled during start-up, read afterwards without a lock. Never destroyed: a status word may
// still be translated while the process runs its exit steps.
std::multimap<q_Int32, qf_ErrorThrower>& throwers() {
    static auto* const table = new std::multimap<q_Int32, qf_ErrorThrower>;
    return *table;
}

// Each word is translated by the thrower of its own facility.
static_assert(qk_statusFacility(qk_kOutOfMemory) == qk_kFacilityMemory);
// A word whose facility differed from the key its thrower is registered under would not reach that
// thrower and would end as qcUnknownError; these checks stop the build instead.
static_assert(qk_statusFacility(qk_kTimeLimit) == qk_kFacilityTimeout &&
              qk_statusFacility(qk_kTimeCancelled) == qk_kFacilityTimeout &&
              qk_statusFacility(qk_kInternalTimeLimit) == qk_kFacilityTimeout);
static_assert(qk_statusFacility(qip_kUnboundImage) == qip_kFacilityImage &&
              qk_statusFacility(qip_kBadWindow) == qip_kFacilityImage &&
              qk_statusFacility(qip_kNonlinearXform) == qip_kFacilityImage);
static_assert(qk_statusFacility(qn_kSingular) == qip_kFacilitySingular &&
              qk_statusFacility(qn_kReflection) == qip_kFacilitySingular);
static_assert(qk_statusFacility(qip_kOverlap) == qip_kFacilityOverlap &&
              qk_statusFacility(qip_kPelFuncBadParamsLast) == qip_kFacilityOverlap);

// The standard allocation failure, with the text the library's callers know.
class qc_BadAllocation : public std::bad_alloc {
  public:
    const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace

// A null thrower is dropped here because qf_throwFailure calls what it finds without a test.
// Registering the same thrower twice keeps both entries.
void qf_registerErrorFacility(q_Int32 facility, qf_ErrorThrower thrower) {
    if (!thrower) return;
    // A multimap inserts after every element with an equal key: registration order is kept.
    throwers().emplace(facility, thrower);
}

// Bit 31 is not tested here, so a success word would throw too; qf_throwIfError makes that test.
// For example, 0x800006A2 has facility 0x6A2 >> 5 = 53 and code 2, so the throwers under 53 are
// asked.
void qf_throwFailure(q_UInt32 status) {
    auto range = throwers().equal_range(qf_statusFacility(status));
    for (auto it = range.first; it != range.second; ++it) it->second(status);
    throw qcUnknownError(status);
}

void qf_throwMemoryStatus(q_UInt32 status) {
    if (status == qk_kOutOfMemory) throw qc_BadAllocation();
}

void qf_throwTimeoutStatus(q_UInt32 status) {
    switch (status) {
        case qk_kTimeLimit:
            throw qcTimeout::Expired();
        case qk_kTimeCancelled:
            throw qcTimeout::Cancel();
        case qk_kInternalTimeLimit:
            throw qcTimeout::InternalExpired();
        default:
            return;
    }
}

void qf_throwPelStatus(q_UInt32 status) {
    switch (status) {
        case qip_kUnboundImage:
            throw qcPel::UnboundWindow();
        case qip_kBadWindow:
            throw qcPel::BadWindow();
        case qip_kNonlinearXform:
            throw qcPel::NonlinearXform();
        default:
            return;
    }
}

// Two words end as qcMathError::Singular, and two as qc2XformDeformDefs::BadParams, where the
// message tells them apart.
void qf_throwMathStatus(q_UInt32 status) {
    switch (status) {
        case qn_kSingular:
        case qn_kDivideByZero:
            throw qcMathError::Singular();
        case qn_kNotLinear:
            throw qcPel::NonlinearXform();
        case qn_kNotImplemented:
            throw qc2XformDefs::NotImplemented();
        case qn_kTpsBadSmoothness:
            throw qc2XformDeformDefs::BadParams(L"Bad Params: Negative smoothness");
        case qn_kTpsTooFewPoints:
            throw qc2XformDeformDefs::BadParams(L"Bad Params: Less than 3 points");
        case qn_kReflection:
            throw qc2XformCalib2Defs::BadParams(L"Bad Points");
        default:
            return;
    }
}

void qf_throwPelFuncStatus(q_UInt32 status) {
    // The exact match comes before the range test, so overlap keeps its own exception wherever its
    // code lies; both ends of the range are included.
    if (status == qip_kOverlap) throw qcPelFunc::Overlap();
    if (status >= qip_kPelFuncBadParamsFirst && status <= qip_kPelFuncBadParamsLast)
        throw qcPelFunc::BadParams();
}

// Meant to run once, as a row of the start-up table: a second call would add a second entry for
// each facility.
void qf_initStatusWords() {
    (void)throwers();
    qf_registerErrorFacility(qk_kFacilityMemory, qf_throwMemoryStatus);
    qf_registerErrorFacility(qk_kFacilityTimeout, qf_throwTimeoutStatus);
    qf_registerErrorFacility(qip_kFacilitySingular, qf_throwMathStatus);
    qf_registerErrorFacility(qip_kFacilityImage, qf_throwPelStatus);
    qf_registerErrorFacility(qip_kFacilityOverlap, qf_throwPelFuncStatus);
}
