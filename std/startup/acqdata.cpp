/*
 * Holds constant records and default values that start-up prepares, and hands the records out by
 * reference. The FIFO tokens are function-local statics that build themselves when first asked
 * for, so they work before start-up too. The sync-source handles and property defaults are plain
 * globals filled by qf_setSyncSources and qf_setPropertyDefaults, which must run before their
 * readers. None of this takes a lock, so those two calls belong ahead of any thread that reads the
 * values.
 */
#include <limits>

#include <tqx/std/startup/acqdata.h>
#include <tqx/std/startup/internal/rows.h>

// ---- FIFO-kind tokens ---------------------------------------------------------------------------

bool qf_sameFifoKind(const qs_FifoKind& a, const qs_FifoKind& b) {
    // Compares values, not addresses, so a copied token still matches its original.
    return a.virtualSlot == b.virtualSlot && a.number == b.number;
}

const qs_FifoKind& qf_greyFifoKind() {
    static const qs_FifoKind kind{kNoFifoCall, 2};
    return kind;
}
const qs_FifoKind& qf_fifoKindForDriverCode2() {
    static const qs_FifoKind kind{kNoFifoCall, 4};
    return kind;
}
const qs_FifoKind& qf_fifoKindForDriverCode9() {
    static const qs_FifoKind kind{3, 3};
    return kind;
}
const qs_FifoKind& qf_fifoKindForDriverCode8() {
    static const qs_FifoKind kind{7, 0};
    return kind;
}
const qs_FifoKind& qf_fifoKindForDriverCode1() {
    static const qs_FifoKind kind{8, 1};
    return kind;
}
const qs_FifoKind& qf_fifoKindOther() {
    static const qs_FifoKind kind{kNoFifoCall, 5};
    return kind;
}

// The returned references are dropped on purpose: each call is made only to construct the static
// inside.
void qf_buildFifoKinds() {
    qf_greyFifoKind();
    qf_fifoKindForDriverCode2();
    qf_fifoKindForDriverCode9();
    qf_fifoKindForDriverCode8();
    qf_fifoKindForDriverCode1();
    qf_fifoKindOther();
}

// ---- Sync sources -------------------------------------------------------------------------------

namespace {

// In the order start-up sets them.
constexpr qs_SyncSource kSyncSources[] = {
    {160, L"External pixel drive", {0, 1, 1, 1, 0, 0, 0, 1}, {2, 0}},
    {161, L"Slave External pixel drive VTGO", {1, 1, 1, 1, 0, 0, 0, 1}, {2, 0}},
    {162, L"Slave External pixel drive VTG1", {1, 0, 1, 1, 1, 0, 1, 0}, {2, 0}},
    {163, L"Display External pixel drive", {1, 0, 1, 1, 1, 1, 1, 1}, {2, 0}},
    {159, L"External pixel sync", {0, 1, 1, 1, 0, 0, 1, 1}, {2, 0}},
    {156, L"External PLL composite", {1, 1, 0, 1, 0, 0, 1, 1}, {1, 0}},
    {158, L"External PLL drive", {0, 1, 0, 1, 0, 0, 0, 0}, {1, 0}},
    {157, L"External PLL sync", {0, 1, 0, 1, 0, 0, 1, 1}, {1, 0}},
    {151, L"Internal composite", {0, 0, 0, 0, 0, 1, 0, 0}, {0, 1}},
    {152, L"Internal drive", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1}},
    {153, L"Internal with HLock", {0, 0, 1, 0, 1, 0, 1, 0}, {0, 1}},
    {154, L"Internal with HLock and VLock", {0, 0, 1, 1, 1, 0, 1, 0}, {0, 1}},
    {155, L"Internal Stilt", {0, 0, 1, 1, 1, 0, 1, 0}, {0, 1}},
};
// Stands apart from the table because its id, 150, would index slot -1.
constexpr qs_SyncSource kDefaultSyncSource{kSyncSourceDefault, L"Default", {}, {0, 1}};

// Thirteen slots, 151 to 163, each with a null record until set. The slots never move, so a
// reference taken before start-up sees the record once it is stored.
qcSyncSourceHandle gSyncSources[kSyncSourceLast - kSyncSourceFirst + 1] = {};

}  // namespace

const qcSyncSourceHandle& qf_syncSourceById(q_Int32 id) {
    if (id == kSyncSourceDefault) {
        static const qcSyncSourceHandle handle{&kDefaultSyncSource};
        return handle;
    }
    // The range check protects the index below. The call goes one level deep, since 150 takes the
    // first branch; 149 and 200 both end there.
    if (id < kSyncSourceFirst || id > kSyncSourceLast) return qf_syncSourceById(kSyncSourceDefault);
    return gSyncSources[id - kSyncSourceFirst];
}

void qf_setSyncSources() {
    // Slots follow the id, not the row order: the first row, 160, fills slot 9. The loop variable
    // must stay a reference, or the handles would point at a temporary copy.
    for (const qs_SyncSource& s : kSyncSources) gSyncSources[s.id - kSyncSourceFirst].record = &s;
}

// ---- Property defaults --------------------------------------------------------------------------

namespace {
double gCtiDefault = 0.0;
double gHorizAdjustDefault = 0.0;
double gTimeoutDefault = 0.0;
}  // namespace

double qf_ctiPropDefault() {
    return gCtiDefault;
}
double qf_horizAdjustPropDefault() {
    return gHorizAdjustDefault;
}
double qf_timeoutPropDefault() {
    return gTimeoutDefault;
}

// The getters return copies, so a value read before this call stays 0 for whoever took it.
void qf_setPropertyDefaults() {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    gCtiDefault = kInfinity;
    gHorizAdjustDefault = kInfinity;
    gTimeoutDefault = kInfinity;
}
