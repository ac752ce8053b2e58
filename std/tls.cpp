#include "std/tls.h"

#include <atomic>
#include <memory>
#include <vector>

#include "platform/thread.h"
#include "std/thread.h"

namespace plat = tqx::platform;

namespace {

std::atomic<q_Int32> gSlotCount{0};
q_UInt32 gIndex = plat::kTlsOutOfIndexes;

using Table = std::vector<void*>;

Table* table() {
    return static_cast<Table*>(plat::tlsGetValue(gIndex));
}

void freeTable(const qcThreadID&, void*) {
    delete table();
    plat::tlsSetValue(gIndex, nullptr);
}

}  // namespace

qcTlsSlot::qcTlsSlot() : number_(gSlotCount.fetch_add(1)) {
    if (number_ == 0) gIndex = plat::tlsAlloc();
}

qcTlsSlot::~qcTlsSlot() {
    if (number_ != 0) return;
    delete table();
    plat::tlsSetValue(gIndex, nullptr);
    plat::tlsFree(gIndex);
    gIndex = plat::kTlsOutOfIndexes;
}

void* qcTlsSlot::get() const {
    const Table* t = table();
    // A slot made after this thread's table was made lies beyond it: nothing stored yet.
    if (!t || number_ >= static_cast<q_Int32>(t->size())) return nullptr;
    return (*t)[static_cast<std::size_t>(number_)];
}

void qcTlsSlot::set(void* value) {
    Table* t = table();
    if (!t) {
        auto fresh = std::make_unique<Table>(static_cast<std::size_t>(gSlotCount.load()), nullptr);
        // Without a thread record (only at the very end of the process) the table stays.
        if (qcThreadID self = qcThreadID::current()) self.addExitHook(freeTable, nullptr);
        t = fresh.release();
        plat::tlsSetValue(gIndex, t);
    }
    const auto slot = static_cast<std::size_t>(number_);
    if (slot >= t->size()) t->resize(slot + 1, nullptr);
    (*t)[slot] = value;
}
