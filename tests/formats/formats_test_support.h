// Helpers of the format tests: archives and thrown codes (shared with the archive tests), and a
// video format built the way the format producers build theirs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/formats/vidformat.h>

#include "tests/std/archive/archive_bytes.h"

// A format of a name, with its record, optional camera information carrying an alias, and its
// descriptor, made in the order the producers follow (companions before the descriptor).
// Members go in reverse order: the format first, then its companions.
struct TestFormat {
    explicit TestFormat(const std::wstring& formatName,
                        std::optional<std::wstring> alias = std::nullopt, bool registered = true)
        : name(formatName),
          record{name.c_str(), 640, 480, 8, 0, 0, static_cast<q_UInt8>(registered ? 1 : 0), 0} {
        if (alias) {
            info = std::make_unique<qc_VidFmtCameraInfo>(name, false);
            info->format_alias = *alias;
        }
        descriptor = std::make_unique<qc_VidFormatDescriptor>(&record, -1);
        format = std::make_unique<qcStdVideoFormat>(descriptor.get());
    }
    std::wstring name;
    qc_VidFormatRecord record;
    std::unique_ptr<qc_VidFmtCameraInfo> info;
    std::unique_ptr<qc_VidFormatDescriptor> descriptor;
    std::unique_ptr<qcStdVideoFormat> format;
};
