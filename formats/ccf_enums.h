/// \file
/// The enumerations of camera-configuration values and their keyword tables.
///
/// A keyword's value is its position in its table, counted from 0. Each enumeration is held as a
/// 32-bit integer and may hold any 32-bit value: a fresh entry of most kinds holds one past its
/// last keyword (no value given), a fresh pel type -1.
#pragma once

#include <tqx/std/types.h>

/// The pel type a format's camera delivers, as a .ccf file names it (the enumerators are its
/// keywords: mono, mono16, RGB24 and the rest).
enum class qe_pelType : q_Int32 {
    mono,
    RGBpacked,
    RGBplanar,
    UYVY,
    RAW8,
    UYYVYY,
    UYV,
    RGB24,
    RGBpacked16,
    mono16,
    RAW16,
    RGB48,
    mono10,
    mono12,
    mono16bigendian,
    BGR24
};
/// The order of the colour planes, as a .ccf file names it.
enum class qe_colorPlaneOrder : q_Int32 {
    red_green_blue,
    red_blue_green,
    green_red_blue,
    green_blue_red,
    blue_red_green,
    blue_green_red
};

/// The enumerations of the other .ccf values, one per key (video interface and encoding, tap
/// interleave, sync signals and references, pel clock, line directions and interfaces, shutter,
/// strobe, polarity): each enumerator is a keyword of the file.
namespace qc_ccfEnums {
/// The video interface: analog, digital with one of two line standards, IEEE 1394 or Camera Link.
enum class qe_vidInterface : q_Int32 { analog, digital_422, digital_644, ieee1394, cameralink };
/// The video encoding.
enum class qe_vidEncode : q_Int32 { mono, PAL, NTSC, SVHS, RGB, YUV, RAW };
/// How the camera's taps are interleaved.
enum class qe_tapInterleave : q_Int32 { RGB, pixel, line, leftright };
/// The signal that carries horizontal drive.
enum class qe_hdSignal : q_Int32 { hd, hsync, csync, ctrl1 };
/// The signal that carries vertical drive.
enum class qe_vdSignal : q_Int32 { vd, vsync, ctrl1, ctrl2 };
/// Where a sync signal is taken from.
enum class qe_sigReference : q_Int32 { none, sync_separator, external };
/// Whether a reference signal drives the camera or syncs to it.
enum class qe_refType : q_Int32 { drive, sync };
/// The source of the pel clock.
enum class qe_pclkSource : q_Int32 { oscillator, pll, external };
/// The direction of a line.
enum class qe_direction : q_Int32 { in, out, unused };
/// The electrical interface of a line.
enum class qe_interface : q_Int32 { ttl, rs422, eia644 };
/// The shutter mode.
enum class qe_shutterMode : q_Int32 {
    none,
    pulse_width_adjust_leading,
    pulse_width_adjust_trailing,
    pulse_position,
    variable_total
};
/// Whether shutter time is counted in pels or lines.
enum class qe_shutterGranularity : q_Int32 { pel, line };
/// The line that carries the shutter signal.
enum class qe_shutterLine : q_Int32 { vd, ctrl1, ctrl2 };
/// The strobe mode.
enum class qe_strobeMode : q_Int32 { trigger, fixed, pulse_position, none };
/// The polarity of a signal.
enum class qe_polarity : q_Int32 { active_low, active_high };
}  // namespace qc_ccfEnums

// clang-format off
/// The keyword table of an enumeration: `count` keywords, then a null entry.
template <class E>
struct qs_ccfKeywords;

/// Declares the keyword table of enumeration E: the keywords, in the order of its values.
#define qmCcfKeywords(E, ...)                                                   \
    template <>                                                                 \
    struct qs_ccfKeywords<E> {                                                  \
        static constexpr const wchar_t* keywords[] = {__VA_ARGS__, nullptr};    \
        static constexpr q_Int32 count = sizeof(keywords) / sizeof(*keywords) - 1; \
    };
/// The .ccf keywords of qe_vidInterface, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_vidInterface, L"analog", L"digital_422", L"digital_644", L"ieee1394",
             L"cameralink")
/// The .ccf keywords of qe_vidEncode, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_vidEncode, L"mono", L"PAL", L"NTSC", L"SVHS", L"RGB", L"YUV", L"RAW")
/// The .ccf keywords of qe_pelType, in the order of its values.
qmCcfKeywords(qe_pelType, L"mono", L"RGBpacked", L"RGBplanar", L"UYVY", L"RAW8", L"UYYVYY", L"UYV",
             L"RGB24", L"RGBpacked16", L"mono16", L"RAW16", L"RGB48", L"mono10", L"mono12",
             L"mono16bigendian", L"BGR24")
/// The .ccf keywords of qe_tapInterleave, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_tapInterleave, L"RGB", L"pixel", L"line", L"leftright")
/// The .ccf keywords of qe_colorPlaneOrder, in the order of its values.
qmCcfKeywords(qe_colorPlaneOrder, L"red_green_blue", L"red_blue_green", L"green_red_blue",
             L"green_blue_red", L"blue_red_green", L"blue_green_red")
/// The .ccf keywords of qe_hdSignal, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_hdSignal, L"hd", L"hsync", L"csync", L"ctrl1")
/// The .ccf keywords of qe_vdSignal, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_vdSignal, L"vd", L"vsync", L"ctrl1", L"ctrl2")
/// The .ccf keywords of qe_sigReference, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_sigReference, L"none", L"sync_separator", L"external")
/// The .ccf keywords of qe_refType, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_refType, L"drive", L"sync")
/// The .ccf keywords of qe_pclkSource, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_pclkSource, L"oscillator", L"pll", L"external")
/// The .ccf keywords of qe_direction, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_direction, L"in", L"out", L"unused")
/// The .ccf keywords of qe_interface, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_interface, L"ttl", L"rs422", L"eia644")
/// The .ccf keywords of qe_shutterMode, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_shutterMode, L"none", L"pulse_width_adjust_leading",
             L"pulse_width_adjust_trailing", L"pulse_position", L"variable_total")
/// The .ccf keywords of qe_shutterGranularity, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_shutterGranularity, L"pel", L"line")
/// The .ccf keywords of qe_shutterLine, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_shutterLine, L"vd", L"ctrl1", L"ctrl2")
/// The .ccf keywords of qe_strobeMode, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_strobeMode, L"trigger", L"fixed", L"pulse_position", L"none")
/// The .ccf keywords of qe_polarity, in the order of its values.
qmCcfKeywords(qc_ccfEnums::qe_polarity, L"active_low", L"active_high")
#undef qmCcfKeywords

/// Every enumeration kind of entry, in the order of the entry's typed setters:
/// X(kind, enumeration, entry class and maker suffix, the maker's initial value).
#define qmCcfEnumKinds(X)                                                         \
    X(Polarity, qc_ccfEnums::qe_polarity, Polarity, 2)                            \
    X(StrobeMode, qc_ccfEnums::qe_strobeMode, StrobeMode, 4)                      \
    X(ShutterLine, qc_ccfEnums::qe_shutterLine, ShutterLine, 3)                   \
    X(ShutterGranularity, qc_ccfEnums::qe_shutterGranularity, ShutterGranularity, 2) \
    X(ShutterMode, qc_ccfEnums::qe_shutterMode, ShutterMode, 5)                   \
    X(Interface, qc_ccfEnums::qe_interface, Interface, 3)                         \
    X(Direction, qc_ccfEnums::qe_direction, Direction, 3)                         \
    X(PclkSource, qc_ccfEnums::qe_pclkSource, PclkSource, 3)                      \
    X(RefType, qc_ccfEnums::qe_refType, RefType, 2)                               \
    X(SigReference, qc_ccfEnums::qe_sigReference, SigReference, 3)                \
    X(VdSignal, qc_ccfEnums::qe_vdSignal, VdSignal, 4)                            \
    X(HdSignal, qc_ccfEnums::qe_hdSignal, HdSignal, 4)                            \
    X(ColorPlaneOrder, qe_colorPlaneOrder, ColorPlaneOrder, 0)                    \
    X(TapInterleave, qc_ccfEnums::qe_tapInterleave, Interleave, 4)                \
    X(PelType, qe_pelType, PelType, -1)                                           \
    X(VidEncode, qc_ccfEnums::qe_vidEncode, VidEncode, 7)                         \
    X(VidInterface, qc_ccfEnums::qe_vidInterface, VidInterface, 5)
    // clang-format on
