/// \file
/// What a video format describes: its format record, its descriptor and its camera information.
///
/// Each format points to a descriptor, which points to the format's record and to the companions
/// of the format's name that existed when the descriptor was made: the format, signal and Camera
/// Link attribute records and the camera information. The camera information is a format
/// extension in the process-wide extension list and carries the format's alias.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tqx/std/types.h>

class qc_camCfgStore;
class qc_VidFmtFormatAttributes;
class qc_VidFmtSignalAttributes;
class qc_VidFmtCamlinkAttributes;
class qc_VidFmtCameraInfo;

/// The static record of a video format: its name, registration flag, size and pel format, and its
/// attribute records.
struct qc_VidFormatRecord {
    const wchar_t* name;  ///< zero-terminated
    q_UInt32 width;       ///< pels per row
    q_UInt32 height;      ///< rows
    q_UInt32 bitsPerPel;  ///< bits of one pel
    q_UInt8 interlaced;   ///< non-zero for an interlaced format
    q_UInt8 halfWidth;    ///< set only by the built-in half-width formats
    q_UInt8 registered;   ///< 0 keeps the format out of the format lists
    q_UInt8 formatFlag;   ///< set by each producer by its own rule; read by nothing
};

/// The descriptor of a video format: its record and its extensions (camera information and the
/// rest). Every qcVideoFormat holds one; the drivers read it.
class qc_VidFormatDescriptor {
  public:
    /// Keeps the record and the mode and looks the record's name up once in the attribute
    /// registries and the extension list; an absent companion stays null. Neither the record nor
    /// the companions are owned.
    qc_VidFormatDescriptor(const qc_VidFormatRecord* record, q_Int32 mode);

    /// A record built at run time by qf_newVidFormatRecord: frees its name, then the record.
    static void deleteRecord(const qc_VidFormatRecord* record);
    /// Frees this descriptor's own run-time record (see above) and forgets it.
    void deleteRecord();

    const qc_VidFormatRecord* record;               ///< the format's record, not owned
    qc_VidFmtFormatAttributes* formatAttributes;    ///< or null
    qc_VidFmtSignalAttributes* signalAttributes;    ///< or null
    qc_VidFmtCameraInfo* cameraInfo;                ///< or null
    qc_VidFmtCamlinkAttributes* camlinkAttributes;  ///< or null
    q_Int32 mode;                                   ///< -1 for built-in and file-defined formats
};

/// The name in the descriptor's record as a wide string (empty for a record without a name): what
/// the board and acquisition layers hand to a driver.
std::wstring qf_videoFormatNameToWString(const qc_VidFormatDescriptor& descriptor);

/// A record built at run time with a name buffer of its own: width, height and bits per pel
/// 0xFFFFFFFF, every flag 0 but `registered`. Freed by qc_VidFormatDescriptor::deleteRecord.
qc_VidFormatRecord* qf_newVidFormatRecord(std::wstring_view name);

/// Base of the named objects of the extension list.
class qc_VidFormatExtension {
  public:
    /// Keeps the name; enters no list.
    explicit qc_VidFormatExtension(std::wstring extensionName) : name(std::move(extensionName)) {}
    virtual ~qc_VidFormatExtension() = default;
    qc_VidFormatExtension(const qc_VidFormatExtension&) = delete;
    qc_VidFormatExtension& operator=(const qc_VidFormatExtension&) = delete;

    const std::wstring name;  ///< The format name the extension belongs to.
};

/// The process-wide extension list, in order of construction (several may share a name). Never
/// destroyed: extensions that outlive the static objects still leave it cleanly.
std::vector<qc_VidFormatExtension*>& qf_vidFormatExtensions();
/// The first extension of `list` named exactly `name`, or null.
qc_VidFormatExtension* qf_findVidFormatExtension(const std::wstring& name,
                                                 const std::vector<qc_VidFormatExtension*>& list);

/// The camera of a format: who made it, its model, resolution, drive type, options, and the name
/// of another format that this one stands for (`format_alias`, empty when none).
class qc_VidFmtCameraInfo : public qc_VidFormatExtension {
  public:
    /// Appends itself to the extension list; with `split`, fills fields from the name.
    qc_VidFmtCameraInfo(std::wstring name, bool split);
    /// Leaves the extension list.
    ~qc_VidFmtCameraInfo() override;

    /// The first extension of the name when it is camera information; else null.
    static qc_VidFmtCameraInfo* findByName(const std::wstring& name);

    /// Manufacturer before the first blank, tab or ';'; then model, resolution and drive type as
    /// the following words, none of which may start at or after a '('; options between the first
    /// '(' and the first ')' when that comes later. Fields not reached keep their values.
    void splitName();
    /// Each of format_alias, camera_manufacturer, camera_model, format_resolution,
    /// format_drive_type and format_options that the store has takes its string value.
    void readStore(const qc_camCfgStore& store);

    std::wstring camera_manufacturer;  ///< who made the camera
    std::wstring camera_model;         ///< the camera's model
    std::wstring format_resolution;    ///< the format's resolution
    std::wstring format_drive_type;    ///< the format's drive type
    std::wstring format_options;       ///< the format's options
    std::wstring format_alias;         ///< the format this one stands for (empty: none)
};
