// Property values of the driver-backed FIFO: almost every value becomes one numbered driver
// property written through interface 38; the region of interest, the input look-up table and
// the channel and port counts go through the camera set-up (40), the encoder values through 75,
// and the driver's published ranges come from 46. A missing interface is no error here: writes
// are dropped and reads give their defaults.
#include <string>

#include <tqx/fifo/unknown_fifo.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/except/errors.h>

// --- Interface 38 --------------------------------------------------------------------------------

void qc_UnknownAcqFifo::writeDriverProperty(q_UInt32 code, double value, q_Int32 index) {
    if (!values_) return;
    // The record lasts for this one call. Its index is -1 unless the caller names a channel, as
    // setContrast and setBrightness do, and a non-zero result raises through check.
    qcDriverPropertyValue record{code, index, value, 0, 0};
    check(values_->table->write(values_.get(), &record));
}

double qc_UnknownAcqFifo::readDriverProperty(q_UInt32 code, double fallback) {
    if (!values_) return fallback;
    // The valid mark goes in cleared, so a driver that succeeds without filling the record leaves
    // the fallback in force. A failed call raises instead of falling back.
    qcDriverPropertyValue record{code, -1, 0.0, 0, 0};
    check(values_->table->read(values_.get(), &record));
    return record.valid != 0 ? record.value : fallback;
}

void qc_UnknownAcqFifo::writeDriverProperties(std::span<const q_UInt32> codes,
                                              std::span<const double> values) {
    // Unequal lengths raise before anything is sent, even without the interface. When the write at
    // i fails, the codes before it have already reached the driver and nothing here takes them
    // back.
    if (codes.size() != values.size()) throw qcInvariantFailure();
    for (std::size_t i = 0; i < codes.size(); ++i) writeDriverProperty(codes[i], values[i]);
}

// The caller's own record goes to the driver, so the index is the caller's choice and whatever the
// driver writes into the record comes back to the caller.
void qc_UnknownAcqFifo::setDriverProperty(qcDriverPropertyValue& value) {
    if (values_) check(values_->table->write(values_.get(), &value));
}

void qc_UnknownAcqFifo::driverProperty(qcDriverPropertyValue& value) {
    // Reads here go through readBack_, whereas readDriverProperty uses values_, so a driver
    // offering just one of the two answers one path and not the other. Without readBack_ only the
    // valid mark is cleared; the other fields keep what the caller put in.
    if (!readBack_) {
        value.valid = 0;
        return;
    }
    check(readBack_->table->read(readBack_.get(), &value));
}

// The single-value writes: operation, argument type, driver code. Flags become 0 or 1, bytes 0
// to 255, the signed byte -128 to 127, integers and doubles their value.
#define qmDriverPropertyWrites(X)                \
    X(setExposure, double, 1000)                 \
    X(setCameraPort, q_Int32, 1001)              \
    X(setSettlingTime, double, 1002)             \
    X(setTimeout, double, 1003)                  \
    X(setStrobe1004, bool, 1004)                 \
    X(setStrobe1005, double, 1005)               \
    X(setStrobe1006, bool, 1006)                 \
    X(setStrobeDelay, double, 1007)              \
    X(setTrigger1008, bool, 1008)                \
    X(setCti, double, 1009)                      \
    X(setAlphaColor1010, q_Int32, 1010)          \
    X(setHorizAdjust, double, 1011)              \
    X(setAlphaColor1012, bool, 1012)             \
    X(setAlphaColor1013, q_UInt8, 1013)          \
    X(setClipping1014, bool, 1014)               \
    X(setClipping1015, q_UInt8, 1015)            \
    X(setClipping1016, q_UInt8, 1016)            \
    X(setCameraBandwidth, double, 1018)          \
    X(setLight2001, double, 2001)                \
    X(setLight2002, double, 2002)                \
    X(setLight2003, double, 2003)                \
    X(setLight2004, q_Int32, 2004)               \
    X(setLight2006, double, 2006)                \
    X(setLight2007, double, 2007)                \
    X(setLight2008, q_UInt8, 2008)               \
    X(setDigitalCameraControl3001, bool, 3001)   \
    X(setDigitalCameraControl3002, double, 3002) \
    X(setEncoderControl, bool, 5000)             \
    X(setEncoder5001, bool, 5001)                \
    X(setEncoder5002, bool, 5002)                \
    X(setEncoderPort, q_Int32, 5003)             \
    X(setEncoder5004, bool, 5004)                \
    X(setEncoder5005, q_Int32, 5005)             \
    X(setFirstPelOffset, q_Int8, 5006)           \
    X(setEncoder5007, bool, 5007)                \
    X(setEncoder5008, q_Int32, 5008)             \
    X(setEncoder5009, q_Int32, 5009)             \
    X(setEncoder5010, bool, 5010)                \
    X(setEncoder5011, bool, 5011)                \
    X(setEncoder5012, double, 5012)              \
    X(setEncoder5013, q_Int32, 5013)             \
    X(setEncoder5014, q_Int32, 5014)             \
    X(setDriverValue6006, q_Int32, 6006)

// Each row becomes one member that sends its code with index -1. The cast to double is exact for
// bool, 8-bit and 32-bit arguments: setFirstPelOffset(-3) sends 5006 with -3.0.
#define qmDefineDriverPropertyWrite(OPERATION, TYPE, CODE)     \
    void qc_UnknownAcqFifo::OPERATION(TYPE value) {            \
        writeDriverProperty(CODE, static_cast<double>(value)); \
    }
// A new row also needs a declaration in the class with the same argument type, or the definition
// made here does not compile.
qmDriverPropertyWrites(qmDefineDriverPropertyWrite)
#undef qmDefineDriverPropertyWrite

    void qc_UnknownAcqFifo::setSyncSource(const qcSyncSource& source) {
    // A handle without a record stands for the default source.
    writeDriverProperty(1017, source.record ? source.record->id : kSyncSourceDefault);
}

// The channel travels as the record's index and is passed on without a range check.
void qc_UnknownAcqFifo::setContrast(double value, q_Int32 channel) {
    writeDriverProperty(1019, value, channel);
}

void qc_UnknownAcqFifo::setBrightness(double value, q_Int32 channel) {
    writeDriverProperty(1020, value, channel);
}

// The fallback is 2e-5 seconds, 20 microseconds, used without interface 38 or when the driver does
// not mark its value valid.
double qc_UnknownAcqFifo::exposure() {
    return readDriverProperty(1000, 2e-5);
}

// The read uses index -1, so it does not ask for the channel a setContrast call named.
double qc_UnknownAcqFifo::contrast() {
    return readDriverProperty(1019, 0.5);
}

double qc_UnknownAcqFifo::brightness() {
    return readDriverProperty(1020, 0.5);
}

// Any non-zero value counts as true; a missing or invalid one reads as 0.0 and so as false.
bool qc_UnknownAcqFifo::ibisCalibration9013() {
    return readDriverProperty(9013, 0.0) != 0.0;
}

// --- Camera set-up (40) and encoder (75) ---------------------------------------------------------

template <class I, class Table, class T>
T qc_UnknownAcqFifo::readOut(const qcDriverRef<I>& iface, int32_t (*const Table::*op)(I*, T*),
                             T fallback) {
    if (!iface) return fallback;
    // The preset means that a driver reporting success without writing also yields the fallback. T
    // is deduced from both the operation and the fallback, which is why the unsigned reads pass 0u
    // and not 0.
    T value = fallback;
    check((iface->table->*op)(iface.get(), &value));
    return value;
}

void qc_UnknownAcqFifo::setRoi(const qcPelRect* roi) {
    // A null region raises even when the driver has no camera set-up, so the caller's mistake does
    // not depend on the hardware.
    if (!roi) throw qcBadPointer();
    if (!setup_) return;
    // The flag is set before the driver is asked, so smaller frames that arrive during the call
    // already find it, and it stays set if the call fails. Relaxed order is enough because the
    // flag publishes no other data.
    roiAsked_.store(true, std::memory_order_relaxed);
    check(setup_->table->setRoi(setup_.get(), roi->x0(), roi->y0(), roi->width(), roi->height()));
}

void qc_UnknownAcqFifo::setInputLut(const q_UInt8* table, q_UInt32 entries, q_Int32 channel) {
    if (setup_) check(setup_->table->setInputLut(setup_.get(), table, entries, channel));
}

q_UInt32 qc_UnknownAcqFifo::channelCount() {
    return readOut(setup_, &qcICameraSetup_Table::channelCount, 0u);
}

q_UInt32 qc_UnknownAcqFifo::inputLutSize() {
    return readOut(setup_, &qcICameraSetup_Table::inputLutSize, 0u);
}

q_UInt32 qc_UnknownAcqFifo::cameraPortCount() {
    return readOut(setup_, &qcICameraSetup_Table::cameraPortCount, 0u);
}

double qc_UnknownAcqFifo::setupValueA() {
    return readOut(setup_, &qcICameraSetup_Table::valueA, 0.0);
}

double qc_UnknownAcqFifo::setupValueB() {
    return readOut(setup_, &qcICameraSetup_Table::valueB, 0.0);
}

qcPelRect qc_UnknownAcqFifo::imageRegion() {
    // The preset is a region of 1 by 1 at the origin, so the answer has a size even without the
    // set-up interface.
    int32_t x = 0, y = 0, width = 1, height = 1;
    if (setup_) check(setup_->table->imageRegion(setup_.get(), &x, &y, &width, &height));
    return qcPelRect(x, y, width, height);
}

void qc_UnknownAcqFifo::setEncoderFlags(bool a, bool b) {
    if (encoder_) check(encoder_->table->setFlags(encoder_.get(), a ? 1 : 0, b ? 1 : 0));
}

void qc_UnknownAcqFifo::setEncoderIntPair(q_Int32 a, q_Int32 b) {
    if (encoder_) check(encoder_->table->setIntPair(encoder_.get(), a, b));
}

q_UInt32 qc_UnknownAcqFifo::encoderPortCount() {
    return readOut(encoder_, &qcIEncoder_Table::portCount, 0u);
}

q_UInt32 qc_UnknownAcqFifo::encoderValueA() {
    return readOut(encoder_, &qcIEncoder_Table::valueA, 0u);
}

q_UInt32 qc_UnknownAcqFifo::encoderValueB() {
    return readOut(encoder_, &qcIEncoder_Table::valueB, 0u);
}

// A missing encoder makes this a no-op, unlike driverCommand, which raises when its interface is
// missing.
void qc_UnknownAcqFifo::encoderCommand() {
    if (encoder_) check(encoder_->table->command(encoder_.get()));
}

// --- Property ranges (46, 47) --------------------------------------------------------------------

void qc_UnknownAcqFifo::loadPropertyRanges(std::vector<qcDriverPropertyRange>& ranges) {
    // Ranges are appended to what the caller's vector already holds. Without a driver FIFO or a
    // range list the vector is left as it was.
    if (!fifo_) return;
    auto list = qf_askInterface<qcIPropertyRanges>(fifo_.get(), qeIIdPropertyRange);
    if (!list) return;
    for (uint32_t index = 0;; ++index) {
        // The limit is tested before the driver is asked, so at most qeDriverMaxPropertyRanges
        // items are requested, with indexes from 0 up to one less than the limit.
        if (index == qeDriverMaxPropertyRanges) {
            // A driver that never hands out a null item would keep the load going for ever.
            qf_conDebugWrite(L"driver FIFO: the property ranges were cut after " +
                             std::to_wstring(index) + L" items without an end");
            break;
        }
        qcDriverRef<qcIUnknown> item;
        // The end of the list is told by a null item, not by the call's result. The reference
        // belongs to this pass of the loop and is released before the next item is asked for.
        list->table->item(list.get(), item.out(), index);
        if (!item) break;
        auto range = qf_askInterface<qcIPropertyRange>(item.get(), qeIIdPropertyRange2);
        // An item without the range interface is passed over, not taken as the end, so the items
        // after it still load.
        if (!range) continue;
        qcIPropertyRange* r = range.get();
        qcDriverPropertyRange record{};
        check(r->table->id(r, &record.id));
        check(r->table->kind(r, &record.kind));
        check(r->table->minimum(r, &record.minimum));
        check(r->table->maximum(r, &record.maximum));
        check(r->table->defaultValue(r, &record.defaultValue));
        // The record is added only once all five reads have succeeded. A failed read raises and
        // leaves the ranges added before it in the vector.
        ranges.push_back(record);
    }
}
