/*
 * Carries the FIFO's operations to a driver object obtained at construction. Operations of the
 * main driver FIFO go through requireFifo and raise without it, while optional interfaces are
 * either kept from construction or asked for on the spot, and their absence gives a default, a
 * no-op or an error depending on the operation. Callback objects are registered once; later
 * setters change only what those objects forward to. Teardown depends on order: trigger off,
 * callbacks emptied, running calls awaited, property query destroyed, and then the members
 * released.
 */
#include <atomic>
#include <string>

#include <tqx/boards/unknownfg.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/internal/seams.h>
#include <tqx/fifo/trigger_obj.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/formats/trigger_model.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/formats/vidformat.h>
#include <tqx/pelbuf/pelpool.h>
#include <tqx/std/console/constream.h>

namespace {

// Trigger-model ids and the driver's plain trigger codes.
constexpr q_UInt32 kManualModel = 0x80;
constexpr q_UInt32 kSlaveModel = 0x83;
// This id lies just past the plain range and is handled first in setTriggerModel, because it
// travels as an object and not as a code.
constexpr q_UInt32 kFreeRunModel = 0x84;

// Sync codes 2 to 14 name sources 151 to 163; every other code the default source.
const qcSyncSource& syncSourceForCode(int32_t code) {
    if (code >= 2 && code <= 14) return qf_syncSourceById(149 + code);
    return qf_syncSourceById(kSyncSourceDefault);
}

}  // namespace

qc_UnknownAcqFifo* qc_UnknownAcqFifo::create(qc_UnknownFrameGrabber* frameGrabber,
                                             const qc_VidFormatDescriptor* descriptor,
                                             q_UInt32 kind) {
    // The test must come before the dereference below. A null frame grabber is caught by the
    // constructor's module_ initialiser. The caller takes over the new object.
    if (!descriptor) throw qcBadPointer();
    return new qc_UnknownAcqFifo(frameGrabber, *descriptor, kind);
}

// Members initialise in declaration order, and module_ comes before acceleratorProxy_, so a null
// frame grabber throws before it is dereferenced there. The descriptor is kept by reference and
// must stay alive for as long as descriptor() is used. A half-width format, or one without a
// record, gets size 0 by 0.
qc_UnknownAcqFifo::qc_UnknownAcqFifo(qc_UnknownFrameGrabber* frameGrabber,
                                     const qc_VidFormatDescriptor& descriptor, q_UInt32 kind)
    : module_(frameGrabber ? frameGrabber->module() : throw qcBadPointer()),
      descriptor_(descriptor),
      format_{qf_videoFormatNameToWString(descriptor),
              descriptor.record && !descriptor.record->halfWidth ? descriptor.record->width : 0,
              descriptor.record && !descriptor.record->halfWidth ? descriptor.record->height : 0},
      acceleratorProxy_(frameGrabber->acceleratorProxy()) {
    qcIFrameGrabber* grabber = frameGrabber->frameGrabberInterface();
    const std::u16string name = qf_toDriverText(qf_videoFormatNameToWString(descriptor));

    qcDriverRef<qcIUnknown> created;
    int32_t result = 0;
    // Only the modes interface accepts a kind. The older creation call has no argument for it, so
    // a non-zero kind is refused there and not silently ignored.
    if (auto modes = qf_askInterface<qcIFrameGrabberModes>(grabber, qeIIdFrameGrabberModes)) {
        result = modes->table->createFifo(modes.get(), created.out(), name.c_str(),
                                          static_cast<int32_t>(kind));
    } else if (kind != 0) {
        throw qcVideoFormat::NotSupported();
    } else {
        result = grabber->table->createFifo(grabber, created.out(), name.c_str());
    }
    if (result != 0) {
        // A driver may hand out an object and still report failure; it is released before check
        // raises.
        created.reset();
        check(result);
    }
    fifo_ = qf_askInterface<qcIDriverFifo>(created.get(), qeIIdDriverFifo);
    created.reset();
    if (!fifo_) {
        // No callback objects are made on this path and the optional references stay empty, so
        // callback setters do nothing. The property query is still made, with a null support
        // interface.
        codes_.push_back(1);
        makePropertyQuery();
        return;
    }
    qcIDriverFifo* fifo = fifo_.get();

    // The callback objects exist only if the driver can register them, and a null entry later
    // tells the setters and the destructor to skip it. Slots 0, 1 and 2 are complete, move part
    // and overrun here and in the setters.
    if (auto plain = qf_askInterface<qcICallbackRegistration>(fifo, qeIIdCallbackRegistration)) {
        for (auto& w : wraps_) w.reset(new qcCallbackWrap);
        plain->table->complete(plain.get(), wraps_[0]->driverFace());
        plain->table->movePart(plain.get(), wraps_[1]->driverFace());
        plain->table->overrun(plain.get(), wraps_[2]->driverFace());
    }
    // This registration is independent of the plain one; a driver offering both gets all six
    // objects.
    if (auto info =
            qf_askInterface<qcICallbackInfoRegistration>(fifo, qeIIdCallbackRegistration2)) {
        for (auto& w : infoWraps_) w.reset(new qcCallbackInfoWrap);
        info->table->complete(info.get(), infoWraps_[0]->driverFace());
        info->table->movePart(info.get(), infoWraps_[1]->driverFace());
        info->table->overrun(info.get(), infoWraps_[2]->driverFace());
    }

    // An interface the driver lacks leaves its reference empty, and the operations that use it
    // test for that.
    values_ = qf_askInterface<qcIPropertyValues>(fifo, qeIIdFifoOps38);
    readBack_ = qf_askInterface<qcIPropertyReadBack>(fifo, qeIIdFifoOps92);
    setup_ = qf_askInterface<qcICameraSetup>(fifo, qeIIdCameraSetup);
    encoder_ = qf_askInterface<qcIEncoder>(fifo, qeIIdEncoder);
    propertySupport_ = qf_askInterface<qcIPropertySupport>(fifo, qeIIdPropertyQuery);
    codeTest_ = qf_askInterface<qcISupportedCodeTest>(fifo, qeIIdSupportedCodeTest);
    ops45_ = qf_askInterface<qcIFifoOps45>(fifo, qeIIdFifoOps45);
    ops93_ = qf_askInterface<qcIFifoOps93>(fifo, qeIIdFifoOps93);
    pelPool_ = qf_askInterface<qcIDriverPelPool>(fifo, qeIIdDriverPelPool);
    // The driver draws its roots from the process's default pool unless told otherwise.
    if (pelPool_) setPelRootPool(qf_defaultPelRootPool());
    // The query comes last because its maker receives this FIFO and the support interface. If a
    // later step threw, the destructor would not run and the query would not be destroyed.
    readCodes();
    makePropertyQuery();
}

namespace {
std::atomic<const qs_PropertyQueryMaker*> gQueryMaker{nullptr};
}  // namespace

// The previous maker is returned so that a caller can put it back; null turns queries off. FIFOs
// already built keep the maker they loaded.
const qs_PropertyQueryMaker* qf_setPropertyQueryMaker(const qs_PropertyQueryMaker* maker) {
    return gQueryMaker.exchange(maker);
}

void qc_UnknownAcqFifo::makePropertyQuery() {
    // The maker is remembered for each FIFO so that the destructor gives the query back to the one
    // that created it, even if the global has changed since. It must therefore outlive the FIFO.
    queryMaker_ = gQueryMaker.load();
    if (queryMaker_) propertyQuery_ = queryMaker_->create(propertySupport_.get(), *this);
}

void qc_UnknownAcqFifo::readCodes() {
    auto list = qf_askInterface<qcISupportedCodes>(fifo_.get(), qeIIdSupportedCodes);
    // A missing list means the single code 1. A list that ends at once is different: it leaves
    // codes_ empty.
    if (!list) {
        codes_.push_back(1);
        return;
    }
    for (uint32_t index = 0;; ++index) {
        if (index == qeDriverMaxFifoCodes) {
            qf_conDebugWrite(L"driver FIFO: the supported-code list was cut after " +
                             std::to_wstring(index) + L" codes without an end mark");
            break;
        }
        uint32_t code = 0;  // a driver that writes nothing ends the list
        list->table->code(list.get(), &code, index);
        if (code == 0) break;
        codes_.push_back(code);
    }
}

qc_UnknownAcqFifo::~qc_UnknownAcqFifo() {
    // The result is dropped because an exception leaving a destructor would end the program.
    if (fifo_) fifo_->table->setTriggerEnable(fifo_.get(), 0);
    // The driver may still be calling: take the callbacks out, then wait for calls under way
    // (not for one on this thread, which may be a callback ending its own FIFO).
    for (auto& w : wraps_)
        if (w) w->setCallback({});
    for (auto& w : infoWraps_)
        if (w) w->setCallback({});
    // Waiting starts only after all the callbacks have been emptied. While one object is being
    // waited for, the others can then no longer start a user callback.
    for (auto& w : wraps_)
        if (w) w->waitIdle();
    for (auto& w : infoWraps_)
        if (w) w->waitIdle();
    // The query was built with a pointer to the support interface, so it goes while that reference
    // is still held.
    if (propertyQuery_) queryMaker_->destroy(propertyQuery_);
    // The members go in the reverse of their declaration: the driver's interfaces with 24 last,
    // the code list, then the callback objects.
}

qcIDriverFifo* qc_UnknownAcqFifo::requireFifo() const {
    if (!fifo_) throw qcUnknownFG::MissingFunctionality();
    return fifo_.get();
}

// --- Driver FIFO operations ----------------------------------------------------------------------

q_UInt32 qc_UnknownAcqFifo::value(int32_t (*const qcIDriverFifo_Table::*op)(qcIDriverFifo*,
                                                                            uint32_t*)) {
    qcIDriverFifo* fifo = requireFifo();
    // The preset makes a call that succeeds without writing read as 0, which the flag operations
    // report as false.
    uint32_t value = 0;
    check((fifo->table->*op)(fifo, &value));
    return value;
}

bool qc_UnknownAcqFifo::queryCodeFlag(q_UInt32 code) {
    qcIDriverFifo* fifo = requireFifo();
    uint32_t value = 0;
    check(fifo->table->codeFlag(fifo, code, &value));
    return value != 0;
}

bool qc_UnknownAcqFifo::driverFlagA() {
    return value(&qcIDriverFifo_Table::flagA) != 0;
}
bool qc_UnknownAcqFifo::driverFlagB() {
    return value(&qcIDriverFifo_Table::flagB) != 0;
}
bool qc_UnknownAcqFifo::driverFlagC() {
    return value(&qcIDriverFifo_Table::flagC) != 0;
}
bool qc_UnknownAcqFifo::driverFlagD() {
    return value(&qcIDriverFifo_Table::flagD) != 0;
}
bool qc_UnknownAcqFifo::driverFlagE() {
    return value(&qcIDriverFifo_Table::flagE) != 0;
}
bool qc_UnknownAcqFifo::driverFlagF() {
    return value(&qcIDriverFifo_Table::flagF) != 0;
}
bool qc_UnknownAcqFifo::triggerEnable() {
    return value(&qcIDriverFifo_Table::triggerEnable) != 0;
}

q_UInt32 qc_UnknownAcqFifo::driverCountA() {
    return value(&qcIDriverFifo_Table::countA);
}
q_UInt32 qc_UnknownAcqFifo::driverCountB() {
    return value(&qcIDriverFifo_Table::countB);
}
q_UInt32 qc_UnknownAcqFifo::driverCountC() {
    return value(&qcIDriverFifo_Table::countC);
}

void qc_UnknownAcqFifo::driverCommand() {
    qcIDriverFifo* fifo = requireFifo();
    check(fifo->table->command(fifo));
}

void qc_UnknownAcqFifo::setTriggerEnable(bool enable) {
    qcIDriverFifo* fifo = requireFifo();
    check(fifo->table->setTriggerEnable(fifo, enable ? 1 : 0));
}

void qc_UnknownAcqFifo::setTriggerModel(const qcTriggerModelRecord* model) {
    if (!model) throw qcBadPointer();
    qcIDriverFifo* fifo = requireFifo();
    // The free-running model returns here, since the code mapping below would turn it into 0.
    if (model->id == kFreeRunModel) {
        check(qf_reportFreeRunTrigger(fifo, *model));
        return;
    }
    const bool plain = model->id >= kManualModel && model->id <= kSlaveModel;
    // The plain models 0x80 to 0x83 become codes 0 to 3, so 0x82 is sent as 2. Any other id, such
    // as 0x85, is sent as 0, the same code as 0x80.
    check(fifo->table->setTriggerCode(fifo, plain ? model->id - kManualModel : 0));
}

bool qc_UnknownAcqFifo::queryOptionalCodeFlag(q_UInt32 code) {
    auto optional = qf_askInterface<qcIFifoCodeFlag>(requireFifo(), qeIIdFifoCodeFlag);
    // A missing optional interface answers false, but a missing driver FIFO has already raised in
    // requireFifo.
    if (!optional) return false;
    uint32_t value = 0;
    const int32_t result = optional->table->flag(optional.get(), code, &value);
    optional.reset();
    check(result);
    return value != 0;
}

// --- Master and slave ----------------------------------------------------------------------------

void qc_UnknownAcqFifo::setMaster(qc_AcqFifo* master) {
    // A null pointer is what tells the driver to clear the master, so it stays null only when the
    // caller passed none.
    qcIDriverFifo* masterFifo = nullptr;
    if (master) {
        auto* driverBacked = dynamic_cast<qc_UnknownAcqFifo*>(master);
        // A FIFO without a driver FIFO cannot lead one: passing null would clear the master.
        if (!driverBacked || !driverBacked->fifo_) throw qcAcqFifo::InvalidMaster();
        masterFifo = driverBacked->fifo_.get();
    }
    auto link = qf_askInterface<qcIMasterSlave>(requireFifo(), qeIIdMasterSlave);
    if (!link) {
        // Without the link interface there is no master to clear, so a null request succeeds
        // quietly; only a real master is refused.
        if (master) throw qcAcqFifo::InvalidMaster();
        return;
    }
    const int32_t result = link->table->setMaster(link.get(), masterFifo);
    link.reset();
    check(result);
}

bool qc_UnknownAcqFifo::isValidMaster(qc_AcqFifo* other) {
    // This FIFO's own driver is required first, so the call raises without it even when other is
    // null. A null other, or one of another implementation, fails the cast below and gives false.
    qcIDriverFifo* fifo = requireFifo();
    auto* driverBacked = dynamic_cast<qc_UnknownAcqFifo*>(other);
    if (!driverBacked || !driverBacked->fifo_) return false;
    auto link = qf_askInterface<qcIMasterSlave>(fifo, qeIIdMasterSlave);
    if (!link) return false;
    uint32_t value = 0;
    const int32_t result =
        link->table->isValidMaster(link.get(), driverBacked->fifo_.get(), &value);
    link.reset();
    check(result);
    return value != 0;
}

// --- Codes, sync sources, waits ------------------------------------------------------------------

bool qc_UnknownAcqFifo::supportsCode(q_UInt32 code) {
    // Without the test interface only code 0 counts as supported. With it, a driver that leaves
    // the value alone gives false.
    if (!codeTest_) return code == 0;
    uint32_t value = 0;
    codeTest_->table->supports(codeTest_.get(), code, &value);
    return value != 0;
}

// The list is filled during construction and not changed afterwards, so the reference holds for
// the FIFO's life.
const std::vector<q_UInt32>& qc_UnknownAcqFifo::supportedCodes() {
    return codes_;
}

const qcSyncSource& qc_UnknownAcqFifo::syncSource(
    int32_t (*const qcICameraSetup_Table::*op)(qcICameraSetup*, int32_t*)) {
    if (!setup_) return qf_syncSourceById(kSyncSourceDefault);
    // The preset 1 lies outside 2 to 14, so a driver that writes nothing gives the default source.
    // A reported 5 gives source 154.
    int32_t code = 1;
    check((setup_->table->*op)(setup_.get(), &code));
    return syncSourceForCode(code);
}
const qcSyncSource& qc_UnknownAcqFifo::defaultSyncSource() {
    return syncSource(&qcICameraSetup_Table::defaultSyncCode);
}
const qcSyncSource& qc_UnknownAcqFifo::reportedSyncSource() {
    return syncSource(&qcICameraSetup_Table::reportedSyncCode);
}

bool qc_UnknownAcqFifo::waitForResultText(std::wstring* text, qcDeadline deadline) {
    qcIDriverFifo* fifo = requireFifo();
    // The remaining time is taken once, before the interfaces are asked for, and whichever wait is
    // used receives that figure.
    const double seconds = deadline.remainingSeconds();
    uint32_t value = 0;
    if (auto wait = qf_askInterface<qcIWaitText>(fifo, qeIIdWaitText)) {
        // The fixed form: the text ends at its terminator or after 256 units.
        std::wstring result = qf_readFixedText([&](uint32_t*, char16_t* buffer) {
            wait->table->wait(wait.get(), seconds, &value, buffer);
        });
        wait.reset();
        // The text may be null when the caller wants only the answer. It is filled whether or not
        // the wait reported a result.
        if (text) *text = std::move(result);
        return value != 0;
    }
    // The older wait delivers no text, so the fixed words stand in even when it answers true. With
    // neither interface the answer is false and the caller's text is untouched.
    if (auto wait = qf_askInterface<qcIWaitTextOld>(fifo, qeIIdWaitTextOld)) {
        wait->table->wait(wait.get(), seconds, &value);
        wait.reset();
        if (text) *text = L"no result";
        return value != 0;
    }
    return false;
}

// --- Optional interfaces 45 and 93 ---------------------------------------------------------------

q_Int32 qc_UnknownAcqFifo::optionalCallA(q_UInt32 argument) {
    if (!ops45_) throw qcUnknownFG::MissingFunctionality();
    // The driver's result goes back to the caller as a plain number; a non-zero one does not raise
    // here, unlike calls that go through check.
    return ops45_->table->callA(ops45_.get(), argument);
}
q_Int32 qc_UnknownAcqFifo::optionalCallB(q_UInt32 argument) {
    if (!ops45_) throw qcUnknownFG::MissingFunctionality();
    return ops45_->table->callB(ops45_.get(), argument);
}
q_UInt32 qc_UnknownAcqFifo::optionalGetB() {
    if (!ops93_) throw qcUnknownFG::MissingFunctionality();
    uint32_t value = 0;
    ops93_->table->getB(ops93_.get(), &value);
    return value;
}
q_Int32 qc_UnknownAcqFifo::optionalSet(q_UInt32 argument) {
    if (!ops93_) throw qcUnknownFG::MissingFunctionality();
    return ops93_->table->set(ops93_.get(), argument);
}
q_UInt32 qc_UnknownAcqFifo::optionalGetA() {
    if (!ops93_) throw qcUnknownFG::MissingFunctionality();
    uint32_t value = 0;
    ops93_->table->getA(ops93_.get(), &value);
    return value;
}

// --- Callbacks -----------------------------------------------------------------------------------

void qc_UnknownAcqFifo::setCompleteCallback(qcPtrHandle<qcCallback>& callback) {
    // The driver keeps its registered object and only the callback behind it changes, so no driver
    // call is needed. Without plain registration the callback is dropped.
    if (wraps_[0]) wraps_[0]->setCallback(callback);
}
void qc_UnknownAcqFifo::setMovePartCallback(qcPtrHandle<qcCallback>& callback) {
    if (wraps_[1]) wraps_[1]->setCallback(callback);
}
void qc_UnknownAcqFifo::setOverrunCallback(qcPtrHandle<qcCallback>& callback) {
    if (wraps_[2]) wraps_[2]->setCallback(callback);
}
void qc_UnknownAcqFifo::setCompleteInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) {
    // Plain and info callbacks sit in separate objects, so setting one does not replace the other.
    if (infoWraps_[0]) infoWraps_[0]->setCallback(callback);
}
void qc_UnknownAcqFifo::setMovePartInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) {
    if (infoWraps_[1]) infoWraps_[1]->setCallback(callback);
}
void qc_UnknownAcqFifo::setOverrunInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) {
    if (infoWraps_[2]) infoWraps_[2]->setCallback(callback);
}

// --- Bookkeeping ---------------------------------------------------------------------------------

qc_UnknownAcqPropertyQuery* qc_UnknownAcqFifo::propertyQuery() {
    return propertyQuery_;
}
void qc_UnknownAcqFifo::setQueryPropertySet(qcAcqProps* set) {
    // A query exists only if a maker created it, so queryMaker_ is non-null whenever this test
    // passes. Without a query the set is ignored.
    if (propertyQuery_) queryMaker_->setPropertySet(*propertyQuery_, set);
}
bool qc_UnknownAcqFifo::trueWhenDriverBacked() {
    return true;
}
void qc_UnknownAcqFifo::noOpB() {}
