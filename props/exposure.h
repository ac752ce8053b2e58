/// \file
/// The exposure time of an acquisition.
#pragma once

#include <tqx/props/prop_frame.h>

/// The exposure time in seconds, as a property of the acquisition property set:
/// `fifo->properties()->setExposure(0.01)`.
class qcExposureProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)

    qcExposureProp() = default;

    /// Binds the property to the FIFO and takes the FIFO's exposure as its own (unchecked).
    void attach(qc_AcqFifo* fifo);

    /// Seconds; the default is 2e-5.
    double exposure() const { return exposure_; }
    /// A value that is not >= 0 (negative, or not a number) throws BadParams.
    void setExposure(double seconds);

    int archive(qcArchive& a) override;

  private:
    double exposure_ = 2e-5;
    qc_AcqFifo* fifo_ = nullptr;
};
