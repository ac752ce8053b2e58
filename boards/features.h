/// \file
/// Named features of camera-style boards: commands, values, entry lists, types and texts, by name.
///
/// qcGigEVisionCamera (driver interface 97) and qcImagingDevice (106) implement
/// qcUnknownFeatureAccess over the board's feature interface (103) and the named-feature
/// interface of the board's frame grabber (113). Names and values travel to the driver as narrow
/// text of at most 255 bytes: the first 255 characters, cut after the last whole character that
/// fits.
#pragma once

#include <string>
#include <vector>

#include <tqx/boards/unknownfg.h>

/// The named-feature access of boards whose driver offers interface 103: execute a feature, read or
/// write its value as text, by the feature's name.
class qcUnknownFeatureAccess {
  public:
    /// Without interface 103 these three raise qcUnknownFG::MissingFunctionality; a failed driver
    /// call raises the driver's report.
    ///@{
    virtual void executeFeature(const std::wstring& name) = 0;
    virtual std::wstring featureValue(const std::wstring& name) = 0;
    virtual void setFeatureValue(const std::wstring& name, const std::wstring& value) = 0;
    ///@}
    /// The frame grabber's named features (interface 113): entry lists, type and texts. Without
    /// interface 113 these answer an empty list, -1 and an empty text.
    ///@{
    virtual std::vector<std::wstring> featureEntries(const std::wstring& name) = 0;
    virtual q_Int32 featureType(const std::wstring& name) = 0;
    virtual std::vector<std::wstring> featureEntries2(const std::wstring& name) = 0;
    virtual std::wstring featureText(const std::wstring& name, q_UInt32 index) = 0;
    ///@}

  protected:
    ~qcUnknownFeatureAccess() = default;
};

/// The first 255 characters of `text`, narrowed in the current C locale and cut to the longest
/// prefix of whole characters that fits 255 bytes, zero-terminated. qcBadUnicodeChar for a
/// character with no narrow form.
void qf_narrowFeatureText(const std::wstring& text, char (&buffer)[qeDriverFeatureTextBytes]);

/// A board with feature access over its interface 103 and its frame grabber's 113.
class qc_FeatureBoard : public qcUnknownFG, public qcUnknownFeatureAccess {
  public:
    void executeFeature(const std::wstring& name) override;
    std::wstring featureValue(const std::wstring& name) override;
    void setFeatureValue(const std::wstring& name, const std::wstring& value) override;
    std::vector<std::wstring> featureEntries(const std::wstring& name) override;
    q_Int32 featureType(const std::wstring& name) override;
    std::vector<std::wstring> featureEntries2(const std::wstring& name) override;
    std::wstring featureText(const std::wstring& name, q_UInt32 index) override;

  protected:
    using qcUnknownFG::qcUnknownFG;
    /// The feature interface; qcUnknownFG::MissingFunctionality without one.
    qcINamedFeatures* requireFeatures() const;
    qcDriverRef<qcINamedFeatures> features_;  ///< interface 103
};

/// A GigE Vision camera that a driver module reports: a driver-backed frame grabber with named
/// features; its errors (NetworkError, CameraError, FeatureError) come from the driver.
class qcGigEVisionCamera : public qc_FeatureBoard {
  public:
    class NetworkError;
    class CameraError;
    class FeatureError;

    /// Takes over the record and one reference of the board interface, and asks that interface
    /// for 97, 103, 104, 107, 123, 125 (the driver query) and 126.
    qcGigEVisionCamera(qc_BoardRecord* record, qcIUnknown* boardInterface);
    ~qcGigEVisionCamera() override;
    void releaseDriver() override;

  private:
    qcDriverRef<qcIUnknown> camera_, features104_, features107_, features123_, features126_;
};

/// An imaging device that a driver module reports (interfaces 106 and 103): a driver-backed frame
/// grabber with named features; FeatureError comes from the driver.
class qcImagingDevice : public qc_FeatureBoard {
  public:
    class FeatureError;

    /// Asks the board interface for 106 and 103.
    qcImagingDevice(qc_BoardRecord* record, qcIUnknown* boardInterface);
    ~qcImagingDevice() override;
    void releaseDriver() override;

  private:
    qcDriverRef<qcIUnknown> device_;
};

qmDriverError(qcGigEVisionCamera, NetworkError);
qmDriverError(qcGigEVisionCamera, CameraError);
qmDriverError(qcGigEVisionCamera, FeatureError);
qmDriverError(qcImagingDevice, FeatureError);
/// Their codes continue the board errors'; a driver sends them archived.
#define qmFeatureBoardErrors(X)                                      \
    X(qcImagingDevice::FeatureError, 0x10002C12, qcBoard::Errors)    \
    X(qcGigEVisionCamera::NetworkError, 0x10002C0F, qcBoard::Errors) \
    X(qcGigEVisionCamera::CameraError, 0x10002C10, qcBoard::Errors)  \
    X(qcGigEVisionCamera::FeatureError, 0x10002C11, qcBoard::Errors)

/// The factories of the two camera models (interfaces 97 and 106).
///@{
qcUnknownFG* qf_makeGigEVisionBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
qcUnknownFG* qf_makeImagingDeviceBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
///@}
