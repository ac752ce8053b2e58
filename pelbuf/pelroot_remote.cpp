// The peer side of pel roots: proxies of roots that another library instance holds, their
// mirrored first reference and last release, the registry of the ids this process holds, and
// what an in-place load gives back.
//
// Handles and buffers add and drop references from code that must not throw, so a failed call
// to the peer is reported on the debugging channel and the local count still changes: a peer
// that went away must not end this process.
#include <optional>
#include <string>

#include <tqx/pelbuf/pelremote.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/resource.h>
#include <tqx/std/startup/internal/rows.h>

namespace {

struct RegistryTable {
    qcMutex lock{false, L"", false};
    std::map<qcCommunicator*, qc_PelRootRegistry*> records;
};

// Never destroyed: exit steps (the default pool's release, a peer's last proxy) may still reach
// the records.
RegistryTable& registryTable() {
    static RegistryTable* const table = new RegistryTable;
    return *table;
}

void report(const wchar_t* what, const qcException* e) noexcept {
    try {
        std::wstring text = L"pel root: ";
        text += what;
        if (e) {
            std::wstring detail;
            qf_exceptionText(*e, detail, true);
            text += L": ";
            text += detail;
        }
        text += L"\n";
        qf_conDebugWrite(text);
    } catch (...) {
        // Reporting is all that is left to do; it must not fail the count change.
    }
}

// The entry of `id` when it is `root`'s; null otherwise. Under the record's lock.
qc_PelRootRegistry::Entry* entryOf(qc_PelRootRegistry* record, q_UInt32 id,
                                   const qc_PelRoot* root) {
    const auto it = record->entries.find(id);
    return it != record->entries.end() && it->second.root == root ? &it->second : nullptr;
}

// Locks the communicator's record; empty when that fails (the thread is being stopped, or no
// memory for a record), and the failure has been reported.
class RecordLock {
  public:
    explicit RecordLock(qcCommunicator* communicator) noexcept {
        try {
            record_ = qf_pelRootRegistry(communicator);
            guard_.emplace(record_->lock.get(), true);
        } catch (const qcException& e) {
            report(L"the registry of the peer's roots cannot be locked", &e);
            record_ = nullptr;
        } catch (...) {
            report(L"the registry of the peer's roots cannot be locked", nullptr);
            record_ = nullptr;
        }
    }
    qc_PelRootRegistry* record() const noexcept { return record_; }

  private:
    qc_PelRootRegistry* record_ = nullptr;
    std::optional<qcLockGuard> guard_;
};

// Sends a count change for a proxy; a failure is reported. Answers whether it went through.
bool sendChange(qcCommunicator* communicator, q_UInt32 id, q_Int32 delta) noexcept {
    try {
        qf_RPCPelRootChangeRefCount(qcRPCDestination{communicator}, static_cast<q_Int32>(id),
                                    delta);
        return true;
    } catch (const qcException& e) {
        report(delta > 0 ? L"the peer did not take the reference"
                         : L"the peer did not take the release",
               &e);
    } catch (...) {
        report(delta > 0 ? L"the peer did not take the reference"
                         : L"the peer did not take the release",
               nullptr);
    }
    return false;
}

q_Int32 clampedRefs(q_UInt32 references) {
    return references > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<q_Int32>(references);
}

}  // namespace

qc_PelRootRegistry::qc_PelRootRegistry() : lock(std::make_unique<qcMutex>(false, L"", false)) {}
qc_PelRootRegistry::~qc_PelRootRegistry() = default;

void qf_initRemotePelRootRegistry() {
    registryTable();
}

qc_PelRootRegistry* qf_pelRootRegistry(qcCommunicator* communicator) {
    RegistryTable& table = registryTable();
    qcLockGuard guard(table.lock, true);
    qc_PelRootRegistry*& record = table.records[communicator];
    if (!record) {
        try {
            record = new qc_PelRootRegistry;
        } catch (...) {
            table.records.erase(communicator);
            throw;
        }
    }
    return record;
}

void qf_registerRemoteRoot(qcCommunicator* communicator, q_UInt32 id, qc_PelRoot* root) {
    qc_PelRootRegistry* record = qf_pelRootRegistry(communicator);
    qcLockGuard guard(record->lock.get(), true);
    record->entries.insert_or_assign(id, qc_PelRootRegistry::Entry{root, 1});
}

q_UInt32 qf_remoteRootRefs(qcCommunicator* communicator, q_UInt32 id) {
    qc_PelRootRegistry* record = qf_pelRootRegistry(communicator);
    qcLockGuard guard(record->lock.get(), true);
    const auto it = record->entries.find(id);
    return it == record->entries.end() ? 0 : it->second.references;
}

void qf_unregisterRemoteRoot(qcCommunicator* communicator, q_UInt32 id) {
    qc_PelRootRegistry* record = qf_pelRootRegistry(communicator);
    qcLockGuard guard(record->lock.get(), true);
    record->entries.erase(id);
}

void qf_forgetRemoteRoot(qcCommunicator* communicator, q_UInt32 id,
                         const qc_PelRoot* root) noexcept {
    try {
        RegistryTable& table = registryTable();
        qc_PelRootRegistry* record = nullptr;
        {
            qcLockGuard guard(table.lock, true);
            const auto it = table.records.find(communicator);
            if (it == table.records.end()) return;
            record = it->second;
        }
        qcLockGuard guard(record->lock.get(), true);
        if (entryOf(record, id, root)) record->entries.erase(id);
    } catch (...) {
        report(L"a proxy could not leave the registry", nullptr);
    }
}

// --- proxies -------------------------------------------------------------------------------------

qc_PelRoot::qc_PelRoot(qcCommunicator* communicator_, q_UInt32 id, q_Int32 width, q_Int32 height,
                       bool skipFirstAddRef)
    : qcRemoteObject(communicator_, id) {
    if (!communicator_) throw qcBadPointer();
    if (width < 1 || height < 1) throw qcInvariantFailure();
    width_ = width;
    height_ = height;
    skipNextAddRef = skipFirstAddRef;
    if (id != 0 && isRemote()) qf_registerRemoteRoot(communicator_, id, this);
}

q_Int32 qc_PelRoot::changeCountBy(q_Int32 delta) noexcept {
    return qcHandleTraits<qc_PelRoot>::change(this, delta);
}

q_Int32 qc_PelRoot::remoteAddRef() {
    RecordLock lock(communicator);
    const q_Int32 n = qcHandleTraits<qc_PelRoot>::increment(this);
    if (skipNextAddRef) {
        skipNextAddRef = false;
        return n;
    }
    // Id 0 names no root of the peer.
    if (n != 1 || remoteId == 0 || !lock.record()) return n;
    if (!sendChange(communicator, remoteId, 1)) {
        // The peer holds nothing for this proxy: its last release must not give anything back.
        if (auto* entry = entryOf(lock.record(), remoteId, this)) entry->references = 0;
    }
    return n;
}

q_Int32 qc_PelRoot::remoteRelease() {
    RecordLock lock(communicator);
    const q_Int32 n = qcHandleTraits<qc_PelRoot>::decrement(this);
    const bool skip = skipNextRelease;
    skipNextRelease = false;
    if (n != 0 || !lock.record()) return n;
    // The root is disposed of after this: whatever the peer answers, its entry goes.
    if (auto* entry = entryOf(lock.record(), remoteId, this)) {
        const q_UInt32 references = entry->references;
        lock.record()->entries.erase(remoteId);
        if (!skip && references > 0 && remoteId != 0)
            sendChange(communicator, remoteId, -clampedRefs(references));
    }
    return n;
}

void qc_PelRoot::giveBackReferences() {
    qcCommunicator* const holder = communicator;
    const q_UInt32 id = remoteId;
    // A driver keeps its pels in this process: nothing is sent.
    if (!isRemote()) return;
    qc_PelRootRegistry* record = qf_pelRootRegistry(holder);
    qcLockGuard guard(record->lock.get(), true);
    q_UInt32 references = 0;
    if (auto* entry = entryOf(record, id, this)) {
        references = entry->references;
        record->entries.erase(id);
    }
    // The root belongs to this process from here on, whatever the peer answers.
    clearRemote();
    // What this process holds on the peer's root, not the local count: the proxy's handles
    // share the one reference its first add-reference took.
    if (references > 0 && id != 0)
        qf_RPCPelRootChangeRefCount(qcRPCDestination{holder}, static_cast<q_Int32>(id),
                                    -clampedRefs(references));
}
