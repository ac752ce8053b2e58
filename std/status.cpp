#include <map>
#include <new>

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

// The standard allocation failure, with the text the library's callers know.
class qc_BadAllocation : public std::bad_alloc {
  public:
    const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace

void qf_registerErrorFacility(q_Int32 facility, qf_ErrorThrower thrower) {
    if (!thrower) return;
    // A multimap inserts after every element with an equal key: registration order is kept.
    throwers().emplace(facility, thrower);
}

void qf_throwIfError(q_UInt32 status) {
    if (!qf_isFailure(status)) return;
    auto range = throwers().equal_range(qf_statusFacility(status));
    for (auto it = range.first; it != range.second; ++it) it->second(status);
    throw qcUnknownError(status);
}

void qf_throwMemoryStatus(q_UInt32 status) {
    if (status == 0x80000023u) throw qc_BadAllocation();
}

void qf_throwTimeoutStatus(q_UInt32 status) {
    switch (status) {
        case 0x80000061u:
            throw qcTimeout::Expired();
        case 0x80000062u:
            throw qcTimeout::Cancel();
        case 0x80000064u:
            throw qcTimeout::InternalExpired();
        default:
            return;
    }
}

void qf_throwPelStatus(q_UInt32 status) {
    switch (status) {
        case 0x800003C3u:
            throw qcPel::UnboundWindow();
        case 0x800003C4u:
            throw qcPel::BadWindow();
        case 0x800003CAu:
            throw qcPel::NonlinearXform();
        default:
            return;
    }
}

void qf_throwMathStatus(q_UInt32 status) {
    switch (status) {
        case 0x80000582u:
        case 0x80000583u:
            throw qcMathError::Singular();
        case 0x80000585u:
            throw qcPel::NonlinearXform();
        case 0x80000586u:
            throw qc2XformDefs::NotImplemented();
        case 0x80000587u:
            throw qc2XformDeformDefs::BadParams(L"Bad Params: Negative smoothness");
        case 0x80000588u:
            throw qc2XformDeformDefs::BadParams(L"Bad Params: Less than 3 points");
        case 0x8000058Cu:
            throw qc2XformCalib2Defs::BadParams(L"Bad Points");
        default:
            return;
    }
}

void qf_throwPelFuncStatus(q_UInt32 status) {
    if (status == 0x800006A1u) throw qcPelFunc::Overlap();
    if (status >= 0x800006A2u && status <= 0x800006A5u) throw qcPelFunc::BadParams();
}

void qf_initStatusWords() {
    (void)throwers();
    qf_registerErrorFacility(1, qf_throwMemoryStatus);
    qf_registerErrorFacility(3, qf_throwTimeoutStatus);
    qf_registerErrorFacility(44, qf_throwMathStatus);
    qf_registerErrorFacility(30, qf_throwPelStatus);
    qf_registerErrorFacility(53, qf_throwPelFuncStatus);
}
