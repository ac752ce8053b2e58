/*
 * Keeps contrast and brightness in two vectors of equal length, which stay empty until a caller, a
 * FIFO or an archive fixes the channel count. Once sized, the count does not change. Setters,
 * attaching and loading all end in one routine that checks a value, stores it and passes it to the
 * FIFO if one is bound.
 */
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/props/bright.h>

namespace {
bool inUnitRange(double v) {
    return v >= 0.0 && v <= 1.0;  // false for NaN
}
}  // namespace

// Const readers come through here, so even a read can fix the size: asking for the count before
// attaching to a FIFO with three channels leaves the property with one.
void qcContrastBrightnessProp::sizeOnFirstUse() const {
    if (!contrast_.empty()) return;
    contrast_.assign(1, 0.5);
    brightness_.assign(1, 0.5);
}

void qcContrastBrightnessProp::sizeChannels(q_Int32 count) {
    // An empty contrast vector stands for both being unsized. This return precedes the range
    // check, so a sized property accepts any count without effect.
    if (!contrast_.empty()) return;
    if (count < 1 || count > kMaxChannels) throw BadParams();
    contrast_.assign(static_cast<std::size_t>(count), 0.5);
    brightness_.assign(static_cast<std::size_t>(count), 0.5);
}

void qcContrastBrightnessProp::attach(qc_AcqFifo* fifo) {
    qc_AcqFifo& f = qf_propertyFifo(fifo);
    if (contrast_.empty()) {
        // A driver without camera set-up reports no channels: the property then has one, as it
        // would on first use. A count past the bound is refused before anything is allocated.
        const q_UInt32 reported = f.channelCount();
        if (reported > static_cast<q_UInt32>(kMaxChannels)) throw BadParams();
        sizeChannels(reported == 0 ? 1 : static_cast<q_Int32>(reported));
    }
    // Bound before the setters run, because they pass values on only through this pointer. Values
    // held before attaching are replaced by the FIFO's.
    fifo_ = &f;
    setContrast(f.contrast(), -1);
    setBrightness(f.brightness(), -1);
}

q_Int32 qcContrastBrightnessProp::channelCount() const {
    sizeOnFirstUse();
    return static_cast<q_Int32>(contrast_.size());
}

double qcContrastBrightnessProp::value(Which which, q_Int32 channel) const {
    if (channel < 0 || channel >= channelCount()) throw BadParams();
    return values(which)[static_cast<std::size_t>(channel)];
}

double qcContrastBrightnessProp::contrast(q_Int32 channel) const {
    return value(kContrast, channel);
}

double qcContrastBrightnessProp::brightness(q_Int32 channel) const {
    return value(kBrightness, channel);
}

void qcContrastBrightnessProp::setValue(Which which, double v, q_Int32 channel) {
    // Taking the count also sizes an unsized property, so the index below has an element to refer
    // to.
    const q_Int32 count = channelCount();
    if (channel < -1 || channel >= count || !inUnitRange(v)) throw BadParams();
    if (channel == -1) {
        // Channels are stored and sent one at a time. If the FIFO throws on channel 1 of 3,
        // channels 0 and 1 hold the new value and channel 2 the old one.
        for (q_Int32 c = 0; c < count; ++c) setValue(which, v, c);
        return;
    }
    values(which)[static_cast<std::size_t>(channel)] = v;
    if (!fifo_) return;
    if (which == kContrast) {
        fifo_->setContrast(v, channel);
    } else {
        fifo_->setBrightness(v, channel);
    }
}

void qcContrastBrightnessProp::setContrast(double v, q_Int32 channel) {
    setValue(kContrast, v, channel);
}

void qcContrastBrightnessProp::setBrightness(double v, q_Int32 channel) {
    setValue(kBrightness, v, channel);
}

void qcContrastBrightnessProp::setContrastBrightness(double c, double b) {
    setContrastBrightness(c, b, -1);
}

void qcContrastBrightnessProp::setContrastBrightness(double c, double b, q_Int32 channel) {
    // Checking both first keeps a bad brightness from leaving a changed contrast behind. It also
    // applies to a channel that the next line ignores.
    if (!inUnitRange(c) || !inUnitRange(b)) throw BadParams();
    if (channel >= channelCount()) return;
    setContrast(c, channel);
    setBrightness(b, channel);
}

int qcContrastBrightnessProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(
        a, *this, this, sizeof(qcContrastBrightnessProp), 2, "props/bright", 296,
        [&](q_UInt8 version) {
            if (a.isStoring()) {
                q_Int32 count = channelCount();
                a.archiveInt32(count);
                for (std::size_t i = 0; i < contrast_.size(); ++i) {
                    a.archiveDouble(contrast_[i]).archiveDouble(brightness_[i]);
                }
                return;
            }
            if (version == 0) {
                double c = 0, b = 0;
                a.archiveDouble(c).archiveDouble(b);
                setContrastBrightness(c, b);
            } else if (version == 1) {
                double c0 = 0, b0 = 0, c1 = 0, b1 = 0;
                a.archiveDouble(c0).archiveDouble(b0).archiveDouble(c1).archiveDouble(b1);
                // Two equal pairs become one channel, and the second pair is then ignored as
                // channel 1 of 1. Pairs (0.4, 0.5) and (0.6, 0.5) give two channels.
                sizeChannels(c0 == c1 && b0 == b1 ? 1 : 2);
                setContrastBrightness(c0, b0, 0);
                setContrastBrightness(c1, b1, 1);
            } else {
                // The count is checked before anything is allocated or read for it.
                q_Int32 count = 0;
                a.archiveInt32(count);
                sizeChannels(count);
                // A property that already has a size ignores the call above, so this catches a
                // mismatch, such as one channel held and three in the archive.
                if (count != channelCount()) throw BadParams();
                for (q_Int32 i = 0; i < count; ++i) {
                    double c = 0, b = 0;
                    a.archiveDouble(c).archiveDouble(b);
                    // Values are applied as they are read, so a refused one leaves the earlier
                    // channels already changed.
                    setContrast(c, i);
                    setBrightness(b, i);
                }
            }
        });
}
