/// \file
/// Contrast and brightness per channel of the camera's input.
#pragma once

#include <vector>

#include <tqx/props/prop_frame.h>

/// The contrast and brightness of each channel, from 0 to 1, as a property of the acquisition
/// property set.
class qcContrastBrightnessProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)

    /// The most channels a property takes, from a caller, an archive or a FIFO.
    static constexpr q_Int32 kMaxChannels = 256;

    /// Unsized: every operation below first gives it one channel at contrast and brightness 0.5.
    qcContrastBrightnessProp() = default;

    /// Sizes an unsized property to the FIFO's channel count (one channel when the FIFO reports
    /// none), binds it to the FIFO, and sets every channel to the FIFO's contrast and then to its
    /// brightness, each checked and sent back. A value outside [0, 1] throws BadParams with the
    /// property already bound.
    void attach(qc_AcqFifo* fifo);

    /// Unsized: a count below 1 or above kMaxChannels throws BadParams, else the property gets that
    /// many channels at 0.5 and 0.5. Already sized: nothing happens.
    void sizeChannels(q_Int32 count);
    /// The number of channels (an unsized property takes one first).
    q_Int32 channelCount() const;

    /// A channel's contrast or brightness, from 0 to 1; the channel must lie in [0, count), else
    /// BadParams.
    ///@{
    double contrast(q_Int32 channel) const;
    double brightness(q_Int32 channel) const;
    ///@}

    /// The channel must lie in [-1, count) (-1: every channel in turn) and the value in [0, 1],
    /// else BadParams. The value is stored before it is passed on.
    ///@{
    void setContrast(double value, q_Int32 channel);
    void setBrightness(double value, q_Int32 channel);
    ///@}
    /// Both values are checked first; then every channel.
    void setContrastBrightness(double contrast, double brightness);
    /// Both values are checked first; a channel at or above the count is ignored.
    void setContrastBrightness(double contrast, double brightness, q_Int32 channel);

    int archive(qcArchive& a) override;

  private:
    enum Which { kContrast, kBrightness };
    void sizeOnFirstUse() const;
    std::vector<double>& values(Which which) const {
        return which == kContrast ? contrast_ : brightness_;
    }
    double value(Which which, q_Int32 channel) const;
    void setValue(Which which, double value, q_Int32 channel);

    /// Sized on first use, also by a reading operation.
    mutable std::vector<double> contrast_;
    mutable std::vector<double> brightness_;
    qc_AcqFifo* fifo_ = nullptr;
};
