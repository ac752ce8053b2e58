/*
 * Turns a constant table of camera formats into video-format objects listed by name. The start-up
 * loop walks the rows in order; for each it looks the name up and, when nothing is listed under
 * it, builds the camera information, then a descriptor over the row's record, then the format, and
 * last looks the name up again to answer what is listed. Progress is kept per row, with guard bits
 * that let a failed build resume at the failing step. The rows, their states and their exit steps
 * share one index, the row number less one.
 */
#include <array>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include <tqx/formats/std_formats.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/std/startup/internal/rows.h>

namespace {

// A row: its record, whether the camera information splits the name, the camera fields it sets
// afterwards (null: left as they are), and its acquisition mode.
struct StdRow {
    // The row's descriptor keeps the address of this member, so the rows must stay in static
    // storage.
    qc_VidFormatRecord record;
    bool split;
    const wchar_t* manufacturer;
    const wchar_t* model;
    const wchar_t* resolution;
    const wchar_t* options;
    q_Int32 mode;
};

// Every row has 8 bits per pel and is listed (flag byte 2).
constexpr StdRow row(const wchar_t* name, q_UInt32 width, q_UInt32 height, q_UInt8 interlaced,
                     q_UInt8 halfWidth, q_UInt8 flag3, bool split,
                     const wchar_t* manufacturer = nullptr, const wchar_t* model = nullptr,
                     const wchar_t* resolution = nullptr, const wchar_t* options = nullptr,
                     q_Int32 mode = -1) {
    return {{name, width, height, 8, interlaced, halfWidth, 1, flag3},
            split,
            manufacturer,
            model,
            resolution,
            options,
            mode};
}

// A name is kept whole when its words do not fall into manufacturer, model and resolution. Split,
// "Mitsubishi DLS SCD 2048x2048" would give model "DLS", resolution "SCD" and drive type
// "2048x2048", so that row spells its fields out instead.
constexpr bool kSplit = true, kWhole = false;
constexpr const wchar_t* kKeep = nullptr;
constexpr const wchar_t* kRapidSdonpisha = L"rapid-reset, shutter-sw-SDONPISHA";

// clang-format off
constexpr StdRow kRows[kStdVideoFormatRows] = {
    row(L"Sony XC75 640x480", 640, 480, 1, 0, 1, kSplit, kKeep, L"XC-75"),
    row(L"Sony XC-ST50 640x480", 640, 480, 1, 0, 1, kSplit),
    row(L"Pulnix TM7EX 640x480", 640, 480, 1, 0, 1, kSplit),
    row(L"Sentech STC-R640CC-FA 640x480", 640, 480, 1, 0, 1, kSplit),
    row(L"Toshiba IK-M41MA 320x240", 320, 240, 1, 1, 1, kSplit),
    row(L"Pulnix TMC-7DSP 632x480", 632, 480, 1, 0, 1, kSplit),
    row(L"Jai CV-M90 640x480", 640, 480, 1, 0, 1, kSplit),
    row(L"Reserve Camera Format #4", 640, 480, 1, 0, 1, kWhole, L"Reserved", L"Format #4", L"640x480"),
    row(L"Reserve Camera Format #3", 760, 574, 1, 0, 1, kWhole, L"Reserved", L"Format #3", L"760x574"),
    row(L"Sony XC7500 640x480", 640, 480, 1, 0, 1, kSplit, kKeep, L"XC-7500", kKeep, L"rapid-reset"),
    row(L"Sony DXC-390 640x480", 640, 480, 1, 0, 1, kSplit),
    row(L"Sony XC-003P 760x574", 760, 574, 1, 0, 1, kSplit),
    row(L"Sony XC-003 640x480", 640, 480, 1, 0, 1, kSplit),
    row(L"Test LS 8192x7424", 8192, 7424, 0, 0, 1, kWhole, L"Norvane", L"Test LS", L"8192x7424"),
    row(L"Test LS 4096x4096", 4096, 4096, 0, 0, 1, kWhole, L"Norvane", L"Test LS", L"4096x4096"),
    row(L"NED LS FTH 2048", 2048, 2048, 0, 0, 0, kWhole, L"NED", L"LS FTH", L"2048x2048"),
    row(L"Mitsubishi DLS SCD 2048x2048", 2048, 2048, 0, 0, 0, kWhole, L"Mitsubishi", L"DLS SCD", L"2048x2048"),
    row(L"Mitsubishi LS SCD 2048", 2048, 2048, 0, 0, 0, kWhole, L"Mitsubishi", L"LS SCD", L"2048x2048"),
    row(L"Dalsa DLS SP-11 2048x2048", 2048, 2048, 0, 0, 0, kWhole, L"Dalsa", L"DLS SP-11", L"2048x2048"),
    row(L"Test LS 2048x2048", 2048, 2048, 0, 0, 1, kWhole, L"Norvane", L"Test LS", L"2048x2048"),
    row(L"Basler L103 2048x2048", 2048, 2048, 0, 0, 0, kSplit),
    row(L"Basler L401k-BIC 4032x4032", 4032, 4032, 0, 0, 0, kSplit),
    row(L"Basler L203 4096x4096", 4096, 4096, 0, 0, 0, kSplit),
    row(L"Dalsa DLS SP-11 1024x4096", 1024, 4096, 0, 0, 0, kWhole, L"Dalsa", L"DLS SP-11", L"1024x4096"),
    row(L"Mitsubishi DLS SCD 1024x4096", 1024, 4096, 0, 0, 0, kWhole, L"Mitsubishi", L"DLS SCD", L"1024x4096"),
    row(L"Hitachi KP-F100 1280x1024", 1280, 1024, 0, 0, 0, kSplit, kKeep, kKeep, kKeep, L"rapid-reset, shutter-sw-twoTrigger"),
    row(L"Reserve Camera Format #0", 640, 480, 1, 0, 1, kWhole, L"Reserved", L"Format #0", L"640x480"),
    row(L"Toshiba IK-542 640x480", 640, 480, 0, 0, 1, kSplit),
    row(L"PULNiX TM-9701 640x480", 640, 480, 0, 0, 1, kSplit, L"Pulnix"),
    row(L"Sony XC55BB 640x480", 640, 480, 0, 0, 1, kSplit, kKeep, L"XC-55", kKeep, L"rapid-reset, shutter-sw-EDONPISHAII"),
    row(L"Reserve Camera Format #2", 640, 480, 0, 0, 1, kWhole, L"Reserved", L"Format #2", L"640x480"),
    row(L"Reserve Camera Format #1", 640, 480, 1, 0, 1, kWhole, L"Reserved", L"Format #1", L"640x480"),
    row(L"Norvane Osprey 640x480", 640, 480, 0, 0, 0, kSplit),
    row(L"Norvane NullFormat", 1, 1, 0, 0, 1, kSplit, kKeep, kKeep, kKeep, kKeep, 0x1001),
    row(L"Sony XC-ST50CERR 380x287", 380, 287, 1, 1, 1, kSplit, kKeep, L"XC-ST50CE", kKeep, kRapidSdonpisha),
    row(L"Sony XC-ST50CE 380x287", 380, 287, 1, 1, 1, kSplit),
    row(L"Sony XC-ST50CE 760x287", 760, 287, 1, 0, 1, kSplit),
    row(L"Sony XC-ST50CE 760x574", 760, 574, 1, 0, 1, kSplit),
    row(L"Sony XC-ST50RR 320x240", 320, 240, 1, 1, 1, kSplit, kKeep, L"XC-ST50", kKeep, kRapidSdonpisha),
    row(L"Sony XC-ST50 320x240", 320, 240, 1, 1, 1, kSplit),
    row(L"Sony XC75 640x240", 640, 240, 1, 0, 1, kSplit, kKeep, L"XC-75"),
    row(L"Pulnix TM7EX 640x240", 640, 240, 1, 0, 1, kSplit),
    row(L"Sony XC-ST50 640x240", 640, 240, 1, 0, 1, kSplit),
    row(L"Sony XC75RR 320x240", 320, 240, 1, 1, 1, kSplit, kKeep, L"XC-75", kKeep, kRapidSdonpisha),
    row(L"Sony XC75CERR 380x287", 380, 287, 1, 1, 1, kSplit, kKeep, L"XC-75CE", kKeep, kRapidSdonpisha),
    row(L"Sony XC75CE 760x287", 760, 287, 1, 0, 1, kSplit, kKeep, L"XC-75CE"),
    row(L"Sony XC75CE 760x574", 760, 574, 1, 0, 1, kSplit, kKeep, L"XC-75CE"),
    row(L"Sony XC75CE 380x287", 380, 287, 1, 1, 1, kSplit, kKeep, L"XC-75CE"),
    row(L"Sony XC75 320x240", 320, 240, 1, 1, 1, kSplit, kKeep, L"XC-75"),
    row(L"Pulnix TM7EX 320x240", 320, 240, 1, 1, 1, kSplit),
    row(L"PULNiX TM-6CN 760x574", 760, 574, 1, 0, 0, kSplit, L"Pulnix"),
};
// clang-format on

// What a row has built. The descriptors are never destroyed; the format and the camera
// information go at exit, each by the step registered when it was built.
struct RowState {
    // One bit per step, so that a retry repeats just what failed. If the descriptor step throws,
    // the guard is left at 1, and the next call skips the information and starts again with the
    // descriptor.
    enum : unsigned { kInfo = 1, kDescriptor = 2, kFormat = 4 };
    unsigned guard;
    qc_VidFmtCameraInfo* info;
    qc_VidFormatDescriptor* descriptor;
    qcStdVideoFormat* format;
    // Kept apart from `format` because it may name a format that the row did not build.
    const qcStdVideoFormat* reference;
};
RowState gState[kStdVideoFormatRows];

// The pointer is cleared before the delete, so a second run would delete null and do nothing.
template <std::size_t I>
void destroyInfo() {
    delete std::exchange(gState[I].info, nullptr);
}
template <std::size_t I>
void destroyFormat() {
    delete std::exchange(gState[I].format, nullptr);
}

// The at-exit steps take no argument: one instance of each per row.
struct ExitSteps {
    void (*info)();
    void (*format)();
};
// Expands to one pair of function pointers per row, which lets a row index known only at run time
// select the template instance compiled for that row.
template <std::size_t... I>
constexpr auto exitSteps(std::index_sequence<I...>) {
    return std::array<ExitSteps, sizeof...(I)>{ExitSteps{&destroyInfo<I>, &destroyFormat<I>}...};
}
constexpr auto kExitSteps = exitSteps(std::make_index_sequence<kStdVideoFormatRows>{});

// Sets the guard bit, runs the step and clears the bit again when the step throws.
template <class Step>
void buildOnce(RowState& state, unsigned bit, Step&& step) {
    // A set bit means that the step is done or still running further up the call stack; in both
    // cases it must not start again.
    if ((state.guard & bit) != 0) return;
    state.guard |= bit;
    try {
        step();
    } catch (...) {
        state.guard &= ~bit;
        throw;
    }
}

void setIf(std::wstring& field, const wchar_t* text) {
    if (text != nullptr) field = text;
}

// Rows count from 1 and the arrays from 0: row 1 gives index 0 and row 51 gives index 50, while 0
// and 52 throw.
std::size_t checkedIndex(int row) {
    if (row < 1 || row > kStdVideoFormatRows) {
        throw std::out_of_range("no built-in video-format row " + std::to_string(row));
    }
    return static_cast<std::size_t>(row - 1);
}

}  // namespace

const qcStdVideoFormat& qf_buildStdVideoFormat(int rowNumber) {
    const std::size_t i = checkedIndex(rowNumber);
    const StdRow& r = kRows[i];
    RowState& state = gState[i];
    const std::wstring name = r.record.name;
    // On a repeated call the row's own format is normally the one found here, so the whole block
    // is skipped.
    if (qcVideoFormat::findByName(name) == nullptr) {
        // The information must come before the descriptor, whose constructor looks it up by name
        // and would otherwise store null.
        buildOnce(state, RowState::kInfo, [&] {
            state.info = new qc_VidFmtCameraInfo(name, r.split);
            tqx::startup::registerAtExit(kExitSteps[i].info);
        });
        // Whenever the row builds, whether or not the information was built just now.
        qc_VidFmtCameraInfo& info = *state.info;
        // Runs after the name was split, so a text given by the row replaces the word taken from
        // the name. "PULNiX TM-9701 640x480" splits into "PULNiX", "TM-9701" and "640x480", and
        // then just the manufacturer changes, to "Pulnix". Running it again writes the same
        // values.
        setIf(info.camera_manufacturer, r.manufacturer);
        setIf(info.camera_model, r.model);
        setIf(info.format_resolution, r.resolution);
        // No name in the table contains parentheses, so splitting leaves the options empty and
        // they come from the row alone.
        setIf(info.format_options, r.options);
        // The descriptor points into the constant table, so deleteRecord() must not be called on
        // it: that would free memory that never came from new.
        buildOnce(state, RowState::kDescriptor,
                  [&] { state.descriptor = new qc_VidFormatDescriptor(&r.record, r.mode); });
        buildOnce(state, RowState::kFormat, [&] {
            state.format = new qcStdVideoFormat(state.descriptor);
            tqx::startup::registerAtExit(kExitSteps[i].format);
        });
    }
    // Looked up again instead of answering state.format, so that a format that was already listed
    // and one built just now take the same path.
    qcVideoFormat* listed = qcVideoFormat::findByName(name);
    if (listed == nullptr) throw qcVideoFormat::NotFound();
    return dynamic_cast<const qcStdVideoFormat&>(*listed);
}

// Builds nothing. A row built by a direct call of qf_buildStdVideoFormat still answers null here,
// because the reference is written by the start-up loop below.
const qcStdVideoFormat* qf_stdVideoFormatReference(int row) {
    return row < 1 || row > kStdVideoFormatRows ? nullptr : gState[row - 1].reference;
}

void qf_buildStdVideoFormats() {
    // An exception from one row ends the loop: earlier rows keep their references and later ones
    // stay null. A new call starts again at row 1.
    for (int row = 1; row <= kStdVideoFormatRows; ++row) {
        gState[row - 1].reference = &qf_buildStdVideoFormat(row);
    }
}
