// The five static trigger models and a model over a record of its own.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include <tqx/formats/trigger_model.h>

namespace {

struct ModelCase {
    qcTriggerModel& (*model)();
    q_UInt32 id;
    const wchar_t* name;
    std::array<q_UInt8, 13> flags;
};
const ModelCase kModels[] = {
    {&qcTriggerModel::manual, 0x80, L"Manual", {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
    {&qcTriggerModel::automatic, 0x81, L"Automatic", {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    {&qcTriggerModel::semiAutomatic,
     0x82,
     L"Semi-Automatic",
     {1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
    {&qcTriggerModel::slave, 0x83, L"Slave", {0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0}},
    {&qcTriggerModel::freeRun, 0x84, L"FreeRun", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(TriggerModels, RecordsAndIdentity) {
    std::set<const qcTriggerModel*> models;
    std::set<const qcTriggerModelRecord*> records;
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE(c.id);
        qcTriggerModel& model = c.model();
        EXPECT_EQ(&model, &c.model());  // one object, however often asked
        EXPECT_EQ(model.refCount(), 0);
        ASSERT_NE(model.record, nullptr);
        EXPECT_EQ(model.record->id, c.id);
        EXPECT_EQ(std::wstring(model.record->name), c.name);
        for (std::size_t f = 0; f < c.flags.size(); ++f) {
            EXPECT_EQ(model.record->flags[f], c.flags[f]) << "flag " << f;
        }
        models.insert(&model);
        records.insert(model.record);
    }
    EXPECT_EQ(models.size(), 5u);
    EXPECT_EQ(records.size(), 5u);
}

// A model over a record of its own frees it (ASan reports a leak or double free otherwise); the
// static models do not touch theirs.
TEST(TriggerModels, AModelOfItsOwnFreesItsRecord) {
    const auto* record = new qcTriggerModelRecord{0x84, L"own", {}};
    { qcTriggerModel own(record); }
    EXPECT_EQ(qcTriggerModel::freeRun().record->id, 0x84u);
}

}  // namespace
