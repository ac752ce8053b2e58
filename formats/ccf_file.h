/// \file
/// Video formats from camera-configuration files.
///
/// Each file along the library search path (qc_ccfReader) defines at most one format: its lines are
/// parsed into a qc_camCfgStore, and when the file was read whole and its checksum passes, the
/// store's name, size and signal attributes become a qcStdVideoFormat kept by a qc_vfStorage in a
/// registry by name. The files are read at the first look-up by name (qcVideoFormat::getByName),
/// once, under the library mutex.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <tqx/formats/ccf_reader.h>
#include <tqx/formats/ccf_store.h>
#include <tqx/formats/vidfmt_attrs.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/formats/vidformat.h>

/// The store of one read file.
class qc_ccfFile {
  public:
    /// Parses every content line of `info` into a new store, in file order. A malformed value or a
    /// missing "=" throws (qc_AcqStringHelper::BadVal, EqualsNotFound).
    explicit qc_ccfFile(const qc_ccfFileInfo& info);

    /// One line "section name = value". An unknown (section, name) or an unknown keyword is
    /// recorded as a problem under the section and name: ": Parse error on Line [n]: Mapping Error"
    /// or "...: Bad Enum Value"; the line makes no entry. A value ends at the delimiter after its
    /// token (or tokens): blanks, tabs and semicolons may follow it, and anything else after it
    /// is not read, the value kept, and recorded as ": Ignored text on Line [n]: "TEXT" after
    /// the value". A line with nothing after its "=" says so in its error or problem text ("...
    /// (the line has no value after its "=")"). A line without a section does nothing.
    void parseLine(const std::wstring& line, q_UInt32 number);

    /// Makes the file's format when the file was read to its end and its checksum passes; else
    /// records why under "ccf_file" or "ccf_checksum" (an empty name, the path and the reason) and
    /// makes nothing. True when a format was made.
    bool makeFormat(const qc_ccfFileInfo& info);

    const qc_camCfgStore& store() const { return store_; }

  private:
    qc_camCfgStore store_;
};

/// What a file-defined format is made of, owned together. Its descriptor points at its own
/// attribute records and camera information (null where it has none).
class qc_vfStorage : public virtual qcRepBase {
  public:
    /// A new storage for the name, in the registry in place of an earlier one of the name: one of
    /// the same loading pass is released (and so deleted with its format, unless held); one of an
    /// earlier pass is kept, unlisted, until exit, since callers may hold its format.
    static qcPtrHandle<qc_vfStorage> create(const std::wstring& name);
    /// The format of the store's name (key 0); false, making nothing, when it has none.
    static bool makeFormat(const qc_camCfgStore& store);
    /// The storage registered under the name, or null.
    static qc_vfStorage* find(const std::wstring& name);

    ~qc_vfStorage() override;
    qc_vfStorage(const qc_vfStorage&) = delete;
    qc_vfStorage& operator=(const qc_vfStorage&) = delete;

    /// The attribute records, made from the name on first use.
    qc_VidFmtFormatAttributes& interfaceAttributes();
    qc_VidFmtSignalAttributes& signalAttributes();
    qc_VidFmtCamlinkAttributes& camlinkAttributes();
    /// The descriptor over the record (mode -1) and the format over the descriptor.
    void makeDescriptorAndFormat();

    const std::wstring& name() const { return name_; }
    const qc_VidFormatRecord* record() const { return record_; }
    const qcStdVideoFormat* format() const { return format_.get(); }

  private:
    explicit qc_vfStorage(const std::wstring& name);

    std::wstring name_;
    qc_VidFormatRecord* record_;
    std::unique_ptr<qc_VidFmtFormatAttributes> interface_;
    std::unique_ptr<qc_VidFmtSignalAttributes> signal_;
    std::unique_ptr<qc_VidFmtCameraInfo> cameraInfo_;
    std::unique_ptr<qc_VidFmtCamlinkAttributes> camlink_;
    std::unique_ptr<qc_VidFormatDescriptor> descriptor_;
    std::unique_ptr<qcStdVideoFormat> format_;
    q_UInt32 pass_;
};
