#include <atomic>
#include <memory>
#include <vector>

#include <tqx/platform/tlsslot.h>
#include <tqx/std/thread.h>
#include <tqx/std/tls.h>

namespace plat = tqx::platform;

namespace {

std::atomic<q_Int32> gSlotCount{0};
q_UInt32 gIndex = 0;
bool gIndexValid = false;

using Table = std::vector<void*>;

Table* table() {
    return gIndexValid ? static_cast<Table*>(plat::tlsSlotGet(gIndex)) : nullptr;
}

void dropTable() {
    delete table();
    if (gIndexValid) plat::tlsSlotSet(gIndex, nullptr);
}

void freeTable(const qcThreadID&, void*) {
    dropTable();
}

}  // namespace

qcTlsSlot::qcTlsSlot() : number_(gSlotCount.fetch_add(1)) {
    if (number_ == 0) gIndexValid = plat::tlsSlotAlloc(&gIndex);
}

qcTlsSlot::~qcTlsSlot() {
    if (number_ != 0) return;
    dropTable();
    if (gIndexValid) plat::tlsSlotFree(gIndex);
    gIndexValid = false;
}

void* qcTlsSlot::get() const {
    const Table* t = table();
    // A slot made after this thread's table was made lies beyond it: nothing stored yet.
    if (!t || number_ >= static_cast<q_Int32>(t->size())) return nullptr;
    return (*t)[static_cast<std::size_t>(number_)];
}

void qcTlsSlot::set(void* value) {
    // Only when the system had no index left for slot 0.
    if (!gIndexValid) return;
    Table* t = table();
    if (!t) {
        auto fresh = std::make_unique<Table>(static_cast<std::size_t>(gSlotCount.load()), nullptr);
        // Without a thread record (only at the very end of the process) the table stays.
        if (qcThreadID self = qcThreadID::current()) self.addExitHook(freeTable, nullptr);
        t = fresh.release();
        plat::tlsSlotSet(gIndex, t);
    }
    const auto slot = static_cast<std::size_t>(number_);
    if (slot >= t->size()) t->resize(slot + 1, nullptr);
    (*t)[slot] = value;
}
