#include <tqx/formats/trigger_model.h>
#include <tqx/std/startup/internal/rows.h>

namespace {

constexpr qcTriggerModelRecord kManual{0x80, L"Manual", {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}};
constexpr qcTriggerModelRecord kAutomatic{
    0x81, L"Automatic", {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
constexpr qcTriggerModelRecord kSemiAutomatic{
    0x82, L"Semi-Automatic", {1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}};
constexpr qcTriggerModelRecord kSlave{0x83, L"Slave", {0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0}};
constexpr qcTriggerModelRecord kFreeRun{0x84, L"FreeRun", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace

// Function-local statics: built on first use (the start-up row builds all five), destroyed at
// exit in reverse order of construction.
#define qmStaticTriggerModel(Function, Record)          \
    qcTriggerModel& qcTriggerModel::Function() {        \
        static qcTriggerModel model(&Record, Static{}); \
        return model;                                   \
    }
qmStaticTriggerModel(manual, kManual);
qmStaticTriggerModel(automatic, kAutomatic);
qmStaticTriggerModel(semiAutomatic, kSemiAutomatic);
qmStaticTriggerModel(slave, kSlave);
qmStaticTriggerModel(freeRun, kFreeRun);
#undef qmStaticTriggerModel

// A flag set by the private constructor tells the static models apart: comparing addresses with
// the five would build any that does not exist yet, possibly while exit runs.
qcTriggerModel::~qcTriggerModel() {
    if (!static_) delete record;
}

void qf_buildTriggerModels() {
    (void)qcTriggerModel::automatic();
    (void)qcTriggerModel::semiAutomatic();
    (void)qcTriggerModel::manual();
    (void)qcTriggerModel::freeRun();
    (void)qcTriggerModel::slave();
}
