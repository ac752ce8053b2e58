// The custom trigger object a driver questions during driver FIFO operation 8, seen from a fake
// driver FIFO written from the interface description.
#include <gtest/gtest.h>

#include <vector>

#include <tqx/fifo/trigger_obj.h>
#include <tqx/formats/trigger_model.h>

namespace {

const qcTriggerModelRecord kFreeRunRecord = {
    0x84, L"FreeRun", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}};

// What the fake driver saw during operation 8.
struct Seen {
    std::vector<uint32_t> flags;
    qcIUnknown *as0 = nullptr, *as34 = nullptr, *as91 = nullptr;
    qcIUnknown* as33 = reinterpret_cast<qcIUnknown*>(1);
    qcIUnknown* untouched = reinterpret_cast<qcIUnknown*>(2);
};
Seen gSeen;

int32_t question(qcIDriverFifo*, qcITrigCustom* t) {
    gSeen = Seen();
    for (int k = 0; k < 13; ++k) {
        uint32_t value = 0xFFFFFFFFu;  // the byte arrives zero-extended over whatever was there
        EXPECT_EQ(0, t->table->flag[k](t, &value));
        gSeen.flags.push_back(value);
    }
    t->table->GetInterface(qf_driverUnknown(t), &gSeen.as0, 0);
    t->table->GetInterface(qf_driverUnknown(t), &gSeen.as34, 34);
    t->table->GetInterface(qf_driverUnknown(t), &gSeen.as91, 91);
    t->table->GetInterface(qf_driverUnknown(t), &gSeen.as33, 33);
    t->table->GetInterface(qf_driverUnknown(t), nullptr, 34);  // a null out pointer changes nothing
    t->table->AddRef(qf_driverUnknown(t));
    t->table->Release(qf_driverUnknown(t));
    return 7;
}

TEST(CustomTrigger, ReportsTheFlagBytesAndAnswersBothIdsWithOneFace) {
    qcIDriverFifo_Table table{};
    table.setCustomTrigger = &question;
    qcIDriverFifo fifo{&table};
    EXPECT_EQ(7, qf_reportFreeRunTrigger(&fifo, kFreeRunRecord));  // the driver's result, as it is
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), gSeen.flags);
    EXPECT_NE(nullptr, gSeen.as34);
    EXPECT_EQ(gSeen.as34, gSeen.as91);
    EXPECT_EQ(gSeen.as34, gSeen.as0);
    EXPECT_EQ(nullptr, gSeen.as33);

    const qcTriggerModelRecord slave = {0x83, L"Slave", {0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0}};
    qcTriggerModel_obj object(slave);
    std::vector<uint32_t> flags;
    for (int k = 0; k < 13; ++k) flags.push_back(object.flag(k));
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0}), flags);
}

}  // namespace
