#include <deque>
#include <mutex>
#include <set>

#include <tqx/std/archive/context.h>
#include <tqx/std/archive/internal/oplock.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/classname.h>
#include <tqx/std/startup/internal/rows.h>

// --- Registry ----------------------------------------------------------------------------------

qcPersistentTypeRegistry& qf_persistentTypeRegistry() {
    static qcPersistentTypeRegistry registry;
    return registry;
}

void qf_registerPersistentType(const std::type_info& type, qf_PersistentFactory factory) {
    qcPersistentTypeRegistry& registry = qf_persistentTypeRegistry();
    std::string name = qf_normalizedClassName(type);
    qf_stripTypeKeywords(name);
    registry.append(std::move(name), factory);
}

qf_PersistentFactory qf_findPersistentFactory(const qcPersistentTypeRegistry& registry,
                                              const char* name) {
    if (!name) return nullptr;
    std::string key = name;
    qf_stripTypeKeywords(key);
    for (const qs_PersistentTypeEntry& entry : registry.entries()) {
        if (entry.name == key) return entry.factory;
    }
    return nullptr;
}

// --- Visited sets ------------------------------------------------------------------------------

namespace {

using VisitedSet = std::set<std::pair<const void*, std::size_t>>;

// Only the thread that holds the archive-operation mutex touches the list of a step, so the list
// is kept per thread: a visited call on a thread outside any step finds no set and is a no-op
// instead of reading another thread's list.
std::deque<VisitedSet>& visitedSets() {
    thread_local std::deque<VisitedSet> sets;
    return sets;
}

}  // namespace

bool qf_archiveVisited(const void* object, std::size_t classSize) {
    const auto& sets = visitedSets();
    return !sets.empty() && sets.front().count({object, classSize}) != 0;
}

void qf_archiveMarkVisited(const void* object, std::size_t classSize) {
    auto& sets = visitedSets();
    if (!sets.empty()) sets.front().insert({object, classSize});
}

std::size_t qf_archiveVisitedSetCount() {
    return visitedSets().size();
}

// A step appends its set at the end but tests, marks and removes the set at the head: nested
// steps thus share the outer step's set, and the outer step continues with the (empty) set the
// nested one appended. Stored archives depend on exactly this order.
namespace {
// Nesting comes from the input when loading: bounded, so a crafted archive cannot exhaust the
// stack. Storing has the same bound, so whatever is written can be read back.
constexpr int kMaxNesting = 200;
thread_local int gNesting = 0;
struct NestingScope {
    NestingScope() {
        if (gNesting >= kMaxNesting) throw qcArchive::BadContent("archutil", 1700);
        ++gNesting;
    }
    ~NestingScope() { --gNesting; }
};
}  // namespace

void qf_archiveObjectBody(qcPersistent& object, qcArchive& a, bool prepare) {
    NestingScope nesting;
    if (a.isLoading() && prepare) object.prepareLoad(a, prepare);
    qc_ArchiveOperationGuard guard;
    auto& sets = visitedSets();
    sets.emplace_back();
    try {
        object.archive(a);
    } catch (...) {
        sets.pop_front();
        throw;
    }
    sets.pop_front();
}

// --- Bodies of the roots -----------------------------------------------------------------------

int qcPersistent::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qcPersistent), nullptr, 0, [] {});
}

void qcPersistent::prepareLoad(qcArchive&, bool) {}

bool qcPersistent::skipLoad(qcArchive&) {
    return false;
}

int qcException::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qcException), "std/except/except", 61,
                           [&] { qcPersistent::archive(a); });
}

int qcExceptionWithString::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qcExceptionWithString), "std/except/except", 98, [&] {
        qcException::archive(a);
        a.archiveWString(message_);
    });
}

qcMutex* qf_archiveOperationMutex() {
    // Built during start-up, so its destruction is registered then and it outlives the archiving
    // of every later static object.
    static qcMutex mutex(false, std::wstring(), false);
    return &mutex;
}

void qf_initArchiveObjectProtocol() {
    qf_archiveOperationMutex();
    visitedSets();
}

qcArchive& qcArchive::archiveObject(qcPersistent& object) {
    qf_archiveEmbeddedObject(context(), object);
    return *this;
}

qcArchive& qcArchive::archivePersistentPointer(qcPersistent* stored, qcPersistent** loaded) {
    qcPersistent* ignored = nullptr;
    qf_archivePointerRecord(context(), stored, loaded ? loaded : &ignored);
    return *this;
}

void qf_archivePersistentPointer(qcArchive& a, qcPersistent* stored, qcPersistent** loaded) {
    a.archivePersistentPointer(stored, loaded);
}
