/// \file
/// The attribute records of a format defined by a camera-configuration file.
///
/// Each record is named after its format and lives in a process-wide registry of its kind, which
/// holds at most one record of a name: a new record displaces an older one of its name, which is
/// then found no more, even after the newer one is gone. The registries own nothing and are never
/// destroyed. Every field is read from one key of a qc_camCfgStore with the typed read of its
/// type, so a key without an entry of exactly that type leaves the field as it was; a default one
/// past the last keyword of its enumeration (-1 for `peltype`) means the file gave no value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tqx/formats/ccf_enums.h>
#include <tqx/std/types.h>

class qc_camCfgStore;

/// The registry protocol of the three kinds: a record enters its kind's registry when it is made
/// and leaves it when it is destroyed.
template <class R>
class qc_VidFmtNamedRecord {
  public:
    qc_VidFmtNamedRecord(const qc_VidFmtNamedRecord&) = delete;
    qc_VidFmtNamedRecord& operator=(const qc_VidFmtNamedRecord&) = delete;

    /// The record named exactly `name`, or null.
    static R* findByName(const std::wstring& name);

    /// The format's name.
    const std::wstring name;

  protected:
    /// Enters the registry under `name`, displacing an older record of the name.
    explicit qc_VidFmtNamedRecord(std::wstring name);
    ~qc_VidFmtNamedRecord();

  private:
    static std::vector<qc_VidFmtNamedRecord*>& registry();
};

/// Fields as X(name, store key, type, default[, set to the default again by readStore]).
///@{
// clang-format off
#define qmVidFmtFormatFields(X) \
    X(video_interface, 3, qc_ccfEnums::qe_vidInterface, 5) \
    X(video_encoding, 5, qc_ccfEnums::qe_vidEncode, 7) \
    X(bits_per_pel, 6, q_Int32, -1) \
    X(peltype, 7, qe_pelType, -1) \
    X(taps, 8, q_Int32, -1) \
    X(horiz_reference, 15, qc_ccfEnums::qe_sigReference, 3) \
    X(vertical_reference, 22, qc_ccfEnums::qe_sigReference, 3) \
    X(pclk_source, 32, qc_ccfEnums::qe_pclkSource, 3) \
    X(pclk_frequency, 34, double, -1.0) \
    X(active_start, 55, q_Int32, -1) \
    X(htotal, 35, q_Int32, -1) \
    X(vtotal, 36, q_Int32, -1) \
    X(number_of_fields, 37, q_Int32, -1) \
    X(x_subsampling, 39, q_Int32, -1) \
    X(shutter_mode, 58, qc_ccfEnums::qe_shutterMode, 5) \
    X(strobe_mode, 68, qc_ccfEnums::qe_strobeMode, 4) \
    X(cti_width_min, 66, double, -1.0) \
    X(cti_end_field0, 64, double, -1.0) \
    X(version, 91, double, 0.0)

#define qmVidFmtSignalFields(X) \
    X(input_width, 4, q_Int32, -1, true) \
    X(tap_interleave, 9, qc_ccfEnums::qe_tapInterleave, 4, true) \
    X(color_plane_order, 10, qe_colorPlaneOrder, 0, true) \
    X(hd_direction, 11, qc_ccfEnums::qe_direction, 1, false) \
    X(horiz_reference_type, 16, qc_ccfEnums::qe_refType, 2, true) \
    X(hd_interface, 12, qc_ccfEnums::qe_interface, 0, false) \
    X(hd_signal, 13, qc_ccfEnums::qe_hdSignal, 0, false) \
    X(hd_polarity, 14, qc_ccfEnums::qe_polarity, 2, true) \
    X(hlock_position, 17, q_Int32, -1, true) \
    X(vd_direction, 18, qc_ccfEnums::qe_direction, 1, false) \
    X(vertical_reference_type, 23, qc_ccfEnums::qe_refType, 2, true) \
    X(vd_interface, 19, qc_ccfEnums::qe_interface, 0, false) \
    X(vd_signal, 20, qc_ccfEnums::qe_vdSignal, 0, false) \
    X(vd_polarity, 21, qc_ccfEnums::qe_polarity, 2, true) \
    X(vlock_position, 24, double, -1.0, true) \
    X(ctrl1_direction, 25, qc_ccfEnums::qe_direction, 2, false) \
    X(ctrl1_interface, 26, qc_ccfEnums::qe_interface, 3, true) \
    X(ctrl1_polarity, 27, qc_ccfEnums::qe_polarity, 2, true) \
    X(ctrl2_direction, 28, qc_ccfEnums::qe_direction, 2, false) \
    X(ctrl2_interface, 29, qc_ccfEnums::qe_interface, 3, true) \
    X(ctrl2_polarity, 30, qc_ccfEnums::qe_polarity, 2, true) \
    X(pclk_direction, 31, qc_ccfEnums::qe_direction, 3, true) \
    X(pclk_interface, 33, qc_ccfEnums::qe_interface, 3, true) \
    X(aoi_per_field, 38, q_Int32, 1, false) \
    X(shutter_min_exposure, 59, double, -1.0, true) \
    X(shutter_max_exposure, 60, double, -1.0, true) \
    X(shutter_adjustment_granularity, 61, qc_ccfEnums::qe_shutterGranularity, 2, true) \
    X(shutter_line, 62, qc_ccfEnums::qe_shutterLine, 3, true) \
    X(cti_end_field0, 64, double, -1.0, true) \
    X(rapid_reset, 56, bool, false, false) \
    X(rapid_reset_min_position, 57, q_Int32, INT32_MIN, true) \
    X(shutter_per_field, 63, bool, false, false) \
    X(init_acq_count, 69, q_Int32, 1, false) \
    X(origin_in_field0, 70, bool, true, false) \
    X(im_shutter_capable, 77, bool, false, false)
// clang-format on
///@}

/// Declares one field with its default.
#define qmVidFmtField(Name, Key, Type, Default, ...) Type Name = static_cast<Type>(Default);

/// The named record of a format's size and pel-format attributes.
class qc_VidFmtFormatAttributes : public qc_VidFmtNamedRecord<qc_VidFmtFormatAttributes> {
  public:
    /// A record named `name`, its fields at their defaults.
    explicit qc_VidFmtFormatAttributes(std::wstring recordName)
        : qc_VidFmtNamedRecord(std::move(recordName)) {}
    /// Every field back to its default, then read from the store.
    void readStore(const qc_camCfgStore& store);

    qmVidFmtFormatFields(qmVidFmtField)
};

/// The named record of a format's signal attributes.
class qc_VidFmtSignalAttributes : public qc_VidFmtNamedRecord<qc_VidFmtSignalAttributes> {
  public:
    /// A record named `name`, its fields at their defaults.
    explicit qc_VidFmtSignalAttributes(std::wstring recordName)
        : qc_VidFmtNamedRecord(std::move(recordName)) {}
    /// The fields marked so back to their defaults (the others keep what an earlier read gave),
    /// then every field read from the store.
    void readStore(const qc_camCfgStore& store);

    qmVidFmtSignalFields(qmVidFmtField)
};

#undef qmVidFmtField

/// The named record of a format's Camera Link attributes.
class qc_VidFmtCamlinkAttributes : public qc_VidFmtNamedRecord<qc_VidFmtCamlinkAttributes> {
  public:
    /// A record named `name` with no alias.
    explicit qc_VidFmtCamlinkAttributes(std::wstring recordName)
        : qc_VidFmtNamedRecord(std::move(recordName)) {}
    /// `vfalias` emptied, then read from key 88.
    void readStore(const qc_camCfgStore& store);

    /// The file's camlink vfalias value, such as "Base 8" (empty: none).
    std::wstring vfalias;
};

extern template class qc_VidFmtNamedRecord<qc_VidFmtFormatAttributes>;
extern template class qc_VidFmtNamedRecord<qc_VidFmtSignalAttributes>;
extern template class qc_VidFmtNamedRecord<qc_VidFmtCamlinkAttributes>;
