/// \file
/// Four camera-calibration settings of the camera, passed to the driver as one group.
#pragma once

#include <tqx/props/prop_frame.h>

/// A camera's calibration values (driver properties 3008 to 3011), sent together, as a property of
/// the acquisition property set.
class qcIbisCameraCalibrationProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)

    qcIbisCameraCalibrationProp() = default;

    /// Binds the property to the FIFO, takes the first flag from the FIFO's report of driver
    /// property 9013, and sends the whole group.
    void attach(qc_AcqFifo* fifo);

    /// The group's four values, driver properties 3008 to 3011.
    ///@{
    bool flag3008() const { return flag3008_; }
    q_UInt8 value3009() const { return value3009_; }
    q_UInt8 value3010() const { return value3010_; }
    bool flag3011() const { return flag3011_; }
    ///@}
    /// Each stores its field; attached, the whole group then goes to the FIFO.
    ///@{
    void setFlag3008(bool flag);
    void setValue3009(q_UInt8 value);
    void setValue3010(q_UInt8 value);
    void setFlag3011(bool flag);
    ///@}

    int archive(qcArchive& a) override;

  private:
    bool flag3008_ = false;
    q_UInt8 value3009_ = 85;
    q_UInt8 value3010_ = 25;
    bool flag3011_ = true;
    qc_AcqFifo* fifo_ = nullptr;

    void apply();
};
