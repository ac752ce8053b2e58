#include <atomic>

#include <tqx/kernel/internal/qk_once.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/resource.h>
#include <tqx/std/rpc/handler.h>

namespace {

// Constant-initialised: the registrations of other units' static initializers come first.
constinit tqx::kernel::Once gRegistryOnce, gTableOnce;
// Both live until the process ends, as the connection manager does: a static destructor that
// still registers, calls or forgets a communicator at exit finds them (what they own stays
// reachable).
std::atomic<qcRPCHandlerRegistry*> gRegistry{nullptr};
qcRPCRemoteFunctionTable* gTable = nullptr;

}  // namespace

qmDefineException(qcRPCHandler::DuplicateHandler, 0x10003404)

    qcRPCHandlerRegistry::qcRPCHandlerRegistry()
    : lock(std::make_unique<qcMutex>(false, L"", false)) {}
qcRPCHandlerRegistry::~qcRPCHandlerRegistry() = default;

qcRPCRemoteFunctionTable::qcRPCRemoteFunctionTable()
    : lock(std::make_unique<qcMutex>(false, L"", false)) {}
qcRPCRemoteFunctionTable::~qcRPCRemoteFunctionTable() = default;

qcRPCHandler::qcRPCHandler(qcRPCHandlerFunction handler, const qcRPCSignature& descriptor) {
    qf_registerRPCHandler(qf_rpcHandlerRegistry(), handler, descriptor);
}

qcRPCHandlerRegistry* qf_rpcHandlerRegistry() {
    // Built under the library mutex, taken only by the first callers, and before the once's own
    // lock: whoever already holds the library mutex can still come here.
    gRegistryOnce.runUnder([] { return qcLockGuard(qf_libraryMutex(), true); },
                           [] {
                               gRegistry.store(new qcRPCHandlerRegistry, std::memory_order_release);
                               return qk_kOk;
                           });
    return gRegistry.load(std::memory_order_acquire);
}

q_UInt32 qf_registerRPCHandler(qcRPCHandlerRegistry* registry, qcRPCHandlerFunction handler,
                               const qcRPCSignature& descriptor) {
    const auto it = registry->indexByDescriptor.find(descriptor);
    if (it != registry->indexByDescriptor.end()) {
        if (registry->handlers[it->second] == handler) return it->second;
        throw qcRPCHandler::DuplicateHandler();
    }
    const auto index = static_cast<q_UInt32>(registry->handlers.size());
    registry->handlers.push_back(handler);
    try {
        registry->indexByDescriptor.emplace(descriptor, index);
    } catch (...) {
        registry->handlers.pop_back();
        throw;
    }
    return index;
}

qcRPCRemoteFunctionTable* qf_remoteFunctionTable() {
    gTableOnce.run([] {
        gTable = new qcRPCRemoteFunctionTable;
        return qk_kOk;
    });
    return gTable;
}

q_UInt32 qf_lookupRemoteFunction(qcRPCRemoteFunctionTable* table,
                                 const qcCommunicator* communicator,
                                 const qcRPCSignature& descriptor, bool& found) {
    qcLockGuard guard(table->lock.get(), true);
    const auto peer = table->byCommunicator.find(communicator);
    if (peer == table->byCommunicator.end()) throw qcRPC::UnknownCommunicator();
    const auto it = peer->second.find(descriptor);
    if (it == peer->second.end()) {
        found = false;
        return 0xFFFFFFFFu;
    }
    found = true;
    return it->second;
}

void qf_replaceRemoteFunctions(qcRPCRemoteFunctionTable* table, const qcCommunicator* communicator,
                               const std::vector<qcRPCSignature>& descriptors,
                               const std::vector<q_UInt32>& indices) {
    qcRPCRemoteFunctionTable::FunctionMap fresh;
    for (std::size_t i = 0; i < descriptors.size() && i < indices.size(); ++i)
        fresh.insert_or_assign(descriptors[i], indices[i]);
    qcLockGuard guard(table->lock.get(), true);
    table->byCommunicator[communicator].swap(fresh);
}
