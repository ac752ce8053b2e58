#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/driver_properties.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/props/line_scan.h>

qmDefineValueProperty(qcFirstPelOffsetProp, qmFirstPelOffsetPropRows, 0, "props/lsprops", 73,
                      qmLoadReadThenApply);
qmDefineValueProperty(qcEncoderControlProp, qmEncoderControlPropRows, 0, "props/lsprops", 532,
                      qmLoadReadThenApply);

// --- Encoder -----------------------------------------------------------------------------------

qmDefineValueSetters(qcEncoderProp, qmEncoderPropRows);

// A FIFO that reports no encoder ports sets no limit; the count is compared unsigned once the
// sign is checked.
bool qcEncoderProp::encoderPortAccepted(q_Int32 port) const {
    if (port < 0) return false;
    if (!fifo_) return true;
    const q_UInt32 count = fifo_->encoderPortCount();
    return count == 0 || static_cast<q_UInt32>(port) < count;
}

void qcEncoderProp::setEncoderFlags(bool a, bool b) {
    if (fifo_) fifo_->setEncoderFlags(a, b);
    encoderFlagA_ = a;
    encoderFlagB_ = b;
    encoderFlagAny_ = a || b;
}

void qcEncoderProp::setEncoderIntPair(q_Int32 first, q_Int32 second) {
    if (first < 1 || first > 32767 || second < 0 || second > 15) throw BadParams();
    if (fifo_) fifo_->setEncoderIntPair(first, second);
    encoderIntFirst_ = first;
    encoderIntSecond_ = second;
}

void qcEncoderProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
    const qcDriverPropertyRange* range = fifo_->findPropertyRange(5011);
    // A default above 0.5, or NaN, gives true.
    if (range && range->kind == 1) setFlag5011(!(0.5 >= range->defaultValue));
    fifo_->setEncoder5012(value5012_);
    fifo_->setEncoder5013(value5013_);
    fifo_->setEncoder5014(value5014_);
}

// Each value is applied right after it is read; the fields a version lacks keep their values,
// but for the second flag and the second integer, which the pair setters set to false and 0.
int qcEncoderProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(
        a, *this, this, sizeof(qcEncoderProp), 5, "props/lsprops", 353, [&](q_UInt8 version) {
            const bool load = a.isLoading();
            // Moves one field: the current value when storing, the stored one when loading.
            auto field = [&](auto current) {
                qf_archivePropertyValue(a, current);
                return current;
            };
            // A field of its own, applied through its setter when loading.
            auto value = [&](auto current, void (qcEncoderProp::*set)(decltype(current))) {
                const auto moved = field(current);
                if (load) (this->*set)(moved);
            };
            value(flag5001_, &qcEncoderProp::setFlag5001);
            value(flag5002_, &qcEncoderProp::setFlag5002);
            const bool any = field(encoderFlagAny_);  // derived from the two that follow
            const bool flagA = version >= 1 ? field(encoderFlagA_) : any;
            const bool flagB = version >= 1 ? field(encoderFlagB_) : false;
            if (load) setEncoderFlags(flagA, flagB);
            const q_Int32 first = field(encoderIntFirst_);
            const q_Int32 second = version >= 2 ? field(encoderIntSecond_) : 0;
            if (load) setEncoderIntPair(first, second);
            value(encoderPort_, &qcEncoderProp::setEncoderPort);
            value(value5005_, &qcEncoderProp::setValue5005);
            value(flag5004_, &qcEncoderProp::setFlag5004);
            if (version >= 3) value(flag5007_, &qcEncoderProp::setFlag5007);
            if (version < 4) return;
            value(extraValue_, &qcEncoderProp::setExtraValue);
            value(value5009_, &qcEncoderProp::setValue5009);
            value(flag5010_, &qcEncoderProp::setFlag5010);
            if (version >= 5) value(flag5011_, &qcEncoderProp::setFlag5011);
        });
}

// --- Profile camera ----------------------------------------------------------------------------

qmDefineGroupSetters(qcProfileCameraProp, qmProfileCameraPropRows, applyProfileCameraProp);
// Nothing of the group is archived, and loading sends nothing.
qmDefineRowArchive(qcProfileCameraProp, qmProfileCameraPropRows, 0, "props/laser", 184, );

void qcProfileCameraProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
    const qcDriverPropertyRange* range7011 = fifo_->findPropertyRange(7011);
    const qcDriverPropertyRange* range7010 = fifo_->findPropertyRange(7010);
    const qcDriverPropertyRange* range7018 = fifo_->findPropertyRange(7018);
    if (!range7018 || !qf_propertyRangeDefaultInt32(*range7018, value7018_)) return;
    if (range7011) value7011_ = range7011->defaultValue;
    if (range7010) value7010_ = range7010->defaultValue;
    applyGroup();
}

qmDefineGroupApply(applyProfileCameraProp, qcProfileCameraProp, qmProfileCameraPropRows,
                   kProfileCamera);
