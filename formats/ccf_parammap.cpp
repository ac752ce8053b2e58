/*
 * Turns the section and name at the head of a camera-configuration line into a row that gives the
 * key its value is stored under and the function that makes an entry for it. The rows are built
 * once into a vector, and the map built over them holds pointers into that vector, not copies. The
 * first call of `instance()` runs the constructor, which calls `table()`, so the rows exist before
 * the index does. Neither object is changed or destroyed afterwards, so a row pointer from
 * `find()` stays good until the process ends.
 */
#include <tqx/formats/ccf_parammap.h>

namespace {
// The id is what ties a row to the rest of the loading: `qc_ccfFile::parseLine` stores the entry
// under it, and `qc_vfStorage::makeFormat` reads entries back by the bare number. For "format
// width = 640", row 1 supplies an integer entry, the store keeps it under key 1, and `getInt32(1,
// ...)` yields the record's width of 640. Renumbering a row would therefore send its value to the
// wrong field, and changing its maker has to agree with the getter used for that key.
// `mustBePositive` relies on ids 1, 2 and 6 in the same way.
std::vector<qc_CCFParameterRow> buildTable() {
    // Rows in id order: row k has id k.
    std::vector<qc_CCFParameterRow> rows = {
        {0, L"format", L"name", &qf_makeCamConfigString},
        {1, L"format", L"width", &qf_makeCamConfigInt32},
        {2, L"format", L"height", &qf_makeCamConfigInt32},
        {3, L"format", L"video_interface", &qf_makeCamConfigVidInterface},
        {4, L"format", L"input_width", &qf_makeCamConfigInt32},
        {5, L"format", L"video_encoding", &qf_makeCamConfigVidEncode},
        {6, L"format", L"bits_per_pel", &qf_makeCamConfigInt32},
        {7, L"format", L"peltype", &qf_makeCamConfigPelType},
        {8, L"format", L"taps", &qf_makeCamConfigInt32},
        {9, L"format", L"tap_interleave", &qf_makeCamConfigInterleave},
        {10, L"format", L"color_plane_order", &qf_makeCamConfigColorPlaneOrder},
        {11, L"format", L"hd_direction", &qf_makeCamConfigDirection},
        {12, L"format", L"hd_interface", &qf_makeCamConfigInterface},
        {13, L"format", L"hd_signal", &qf_makeCamConfigHdSignal},
        {14, L"format", L"hd_polarity", &qf_makeCamConfigPolarity},
        {15, L"format", L"horiz_reference", &qf_makeCamConfigSigReference},
        {16, L"format", L"horiz_reference_type", &qf_makeCamConfigRefType},
        {17, L"format", L"hlock_position", &qf_makeCamConfigInt32},
        {18, L"format", L"vd_direction", &qf_makeCamConfigDirection},
        {19, L"format", L"vd_interface", &qf_makeCamConfigInterface},
        {20, L"format", L"vd_signal", &qf_makeCamConfigVdSignal},
        {21, L"format", L"vd_polarity", &qf_makeCamConfigPolarity},
        {22, L"format", L"vertical_reference", &qf_makeCamConfigSigReference},
        {23, L"format", L"vertical_reference_type", &qf_makeCamConfigRefType},
        {24, L"format", L"vlock_position", &qf_makeCamConfigDouble},
        {25, L"format", L"ctrl1_direction", &qf_makeCamConfigDirection},
        {26, L"format", L"ctrl1_interface", &qf_makeCamConfigInterface},
        {27, L"format", L"ctrl1_polarity", &qf_makeCamConfigPolarity},
        {28, L"format", L"ctrl2_direction", &qf_makeCamConfigDirection},
        {29, L"format", L"ctrl2_interface", &qf_makeCamConfigInterface},
        {30, L"format", L"ctrl2_polarity", &qf_makeCamConfigPolarity},
        {31, L"format", L"pclk_direction", &qf_makeCamConfigDirection},
        {32, L"format", L"pclk_source", &qf_makeCamConfigPclkSource},
        {33, L"format", L"pclk_interface", &qf_makeCamConfigInterface},
        {34, L"format", L"pclk_frequency", &qf_makeCamConfigDouble},
        {35, L"format", L"htotal", &qf_makeCamConfigInt32},
        {36, L"format", L"vtotal", &qf_makeCamConfigInt32},
        {37, L"format", L"number_of_fields", &qf_makeCamConfigInt32},
        {38, L"format", L"aoi_per_field", &qf_makeCamConfigInt32},
        {39, L"format", L"x_subsampling", &qf_makeCamConfigInt32},
        {40, L"format", L"interlace", &qf_makeCamConfigBool},
        {41, L"format", L"hdrive", &qf_makeCamConfigHTimingList},
        {42, L"format", L"hsync", &qf_makeCamConfigHTimingList},
        {43, L"format", L"heq", &qf_makeCamConfigHTimingList},
        {44, L"format", L"hvsync", &qf_makeCamConfigHTimingList},
        {45, L"format", L"hsample", &qf_makeCamConfigHTimingList},
        {46, L"format", L"hctrl1", &qf_makeCamConfigHTimingList},
        {47, L"format", L"hctrl2", &qf_makeCamConfigHTimingList},
        {48, L"format", L"vdrive", &qf_makeCamConfigVTimingList},
        {49, L"format", L"vsync", &qf_makeCamConfigVTimingList},
        {50, L"format", L"vsample", &qf_makeCamConfigVTimingList},
        {51, L"format", L"vaoi", &qf_makeCamConfigVTimingList},
        {52, L"format", L"vstrobe", &qf_makeCamConfigVTimingList},
        {53, L"format", L"vctrl1", &qf_makeCamConfigVTimingList},
        {54, L"format", L"vctrl2", &qf_makeCamConfigVTimingList},
        {55, L"format", L"active_start", &qf_makeCamConfigInt32},
        {56, L"format", L"rapid_reset", &qf_makeCamConfigBool},
        {57, L"format", L"rapid_reset_min_position", &qf_makeCamConfigInt32},
        {58, L"format", L"shutter_mode", &qf_makeCamConfigShutterMode},
        {59, L"format", L"shutter_min_exposure", &qf_makeCamConfigDouble},
        {60, L"format", L"shutter_max_exposure", &qf_makeCamConfigDouble},
        {61, L"format", L"shutter_adjustment_granularity", &qf_makeCamConfigShutterGranularity},
        {62, L"format", L"shutter_line", &qf_makeCamConfigShutterLine},
        {63, L"format", L"shutter_per_field", &qf_makeCamConfigBool},
        {64, L"format", L"cti_end_field0", &qf_makeCamConfigDouble},
        {65, L"format", L"cti_end_field1", &qf_makeCamConfigDouble},
        {66, L"format", L"cti_width_min", &qf_makeCamConfigDouble},
        {67, L"format", L"settling_time", &qf_makeCamConfigDouble},
        {68, L"format", L"strobe_mode", &qf_makeCamConfigStrobeMode},
        {69, L"format", L"init_acq_count", &qf_makeCamConfigInt32},
        {70, L"format", L"origin_in_field0", &qf_makeCamConfigBool},
        {71, L"format", L"camera_manufacturer", &qf_makeCamConfigString},
        {72, L"format", L"camera_model", &qf_makeCamConfigString},
        {73, L"format", L"format_resolution", &qf_makeCamConfigString},
        {74, L"format", L"format_drive_type", &qf_makeCamConfigString},
        {75, L"format", L"format_options", &qf_makeCamConfigString},
        {76, L"format", L"format_alias", &qf_makeCamConfigString},
        {77, L"format", L"im_shutter_capable", &qf_makeCamConfigBool},
        {78, L"1394dcam", L"format", &qf_makeCamConfigInt32},
        {79, L"1394dcam", L"mode", &qf_makeCamConfigInt32},
        {80, L"1394dcam", L"topy", &qf_makeCamConfigInt32},
        {81, L"1394dcam", L"fps", &qf_makeCamConfigInt32},
        {82, L"1394dcam", L"triggermode", &qf_makeCamConfigInt32},
        {83, L"1394dcam", L"colorcoding", &qf_makeCamConfigInt32},
        {84, L"1394dcam", L"bytesperpacket", &qf_makeCamConfigInt32},
        {85, L"1394dcam", L"shutter_rel_adj_value", &qf_makeCamConfigDouble},
        {86, L"1394dcam", L"match_exact_manufacturer", &qf_makeCamConfigInt32},
        {87, L"1394dcam", L"match_exact_model", &qf_makeCamConfigInt32},
        {88, L"camlink", L"vfalias", &qf_makeCamConfigString},
        {89, L"vs", L"version", &qf_makeCamConfigInt32},
        {90, L"vs", L"revision", &qf_makeCamConfigInt32},
        {91, L"ccf", L"version", &qf_makeCamConfigDouble},
        {92, L"ccf", L"build_number", &qf_makeCamConfigInt32},
    };
    // Ids run from 0 to 92, so a further row goes at the end with id 93; inserting one earlier
    // would shift ids that other code uses as literals.
    return rows;
}
}  // namespace

const std::vector<qc_CCFParameterRow>& qc_CCFParameterMap::table() {
    // Held by a pointer that is never deleted, so the rows outlive the destructors of static
    // objects at exit. The vector is const because growing it could move the rows and leave the
    // map's pointers dangling.
    static const auto* const rows = new std::vector<qc_CCFParameterRow>(buildTable());
    return *rows;
}

const qc_CCFParameterMap& qc_CCFParameterMap::instance() {
    // Initialised on the first call only; a second thread arriving meanwhile waits until the index
    // is complete.
    static const auto* const map = new qc_CCFParameterMap;
    return *map;
}

qc_CCFParameterMap::qc_CCFParameterMap() {
    // The loop variable must be a reference: with a copy, each stored address would be that of a
    // local gone after its iteration. The first row of a section creates its inner map. Two rows
    // with the same section and name would leave only the later one reachable, with no error.
    for (const qc_CCFParameterRow& row : table()) sections_[row.section][row.name] = &row;
}

// Returns null when either part is unknown, which `parseLine` records as a "Mapping Error" without
// making an entry. The row still belongs to the table, so callers must not delete it.
const qc_CCFParameterRow* qc_CCFParameterMap::find(const std::wstring& section,
                                                   const std::wstring& name) const {
    const auto s = sections_.find(section);
    // The section is settled first because a name is unique only within it: "vs version" finds row
    // 89, an integer, while "ccf version" finds row 91, a double.
    if (s == sections_.end()) return nullptr;
    const auto n = s->second.find(name);
    return n == s->second.end() ? nullptr : n->second;
}
