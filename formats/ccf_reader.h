/// \file
/// Reading camera-configuration files.
///
/// A file is 8-bit text read as bytes, each byte the character of the same value. Lines end at a
/// line feed and hold at most 255 bytes before it (a carriage return included); a line is cut at
/// its first carriage return or NUL. Comments ("//" to the end of the line, "/*" to the next "*/")
/// are dropped, and with them the text after a closing "*/"; a line with "//" opens no block
/// comment. Empty contents are skipped. While the double quotes of the stored contents are odd in
/// number, a quoted value is open and the next content is appended to the last stored line. A
/// content holding "ccf_checksum" is the checksum line: the hexadecimal number after the keyword is
/// the stored checksum, and the line itself is neither stored nor summed (see ccf_checksum.h).
///
/// A line longer than 255 bytes ends the reading there; the file is then marked incomplete, and no
/// format is made from it.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include <tqx/formats/ccf_checksum.h>
#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>
#include <tqx/std/types.h>

/// What one file holds once read.
class qc_ccfFileInfo : public virtual qcRepBase {
  public:
    /// Stores a content line with its (first) physical line number.
    void addLine(const std::wstring& text, q_UInt32 number);
    q_Int32 lineCount() const { return static_cast<q_Int32>(lines_.size()); }
    /// Both require 0 <= index < lineCount().
    const std::wstring& line(q_Int32 index) const {
        return lines_.at(static_cast<std::size_t>(index));
    }
    q_UInt32 lineNumber(q_Int32 index) const {
        return numbers_.at(static_cast<std::size_t>(index));
    }

    /// True when the stored checksum is the pass value (qc_ccfReader::passChecksum) or the sum of
    /// the content lines.
    bool checksumValid() const;

    /// The line number of the line too long to be read, which ended the reading; 0 when the file
    /// was read to its end.
    q_UInt32 overlongLine() const { return overlongLine_; }

    std::wstring path;
    q_UInt32 storedChecksum = 0;

  private:
    friend class qc_ccfReader;
    std::vector<std::wstring> lines_;
    std::vector<q_UInt32> numbers_;
    q_UInt32 overlongLine_ = 0;
};

/// The camera-configuration (.ccf) file reader: reads a file's lines into its sections and entries,
/// with the limits this file's description gives.
class qc_ccfReader {
  public:
    /// The longest path of a file that is read, in characters.
    static constexpr std::size_t kMaxPath = 260;
    /// The longest line, in bytes before its line feed.
    static constexpr std::size_t kMaxLine = 255;

    /// A file that cannot be read: "File: <path>(path too long)" or "File: <path>(couldn't be
    /// opened)", the latter followed by ": " and the system's reason ("File: /cam/a.ccf(couldn't
    /// be opened): it cannot be read (No such file or directory)"). Carries its code
    /// (kGeneralError) like BadVal; not a registered type.
    static constexpr q_UInt32 kGeneralError = 0x10005A31;
    /// The reader's error: a file that cannot be read or is malformed, with a message naming the
    /// file and the fault.
    class GeneralError : public qcExceptionWithString {
      public:
        GeneralError() = default;
        GeneralError(q_UInt32 code, std::wstring message)
            : qcExceptionWithString(std::move(message)), code_(code) {}
        q_UInt32 code() const override { return code_; }
        [[noreturn]] void raise() override;

      private:
        q_UInt32 code_ = 0;
    };

    /// Appends the files of the first usable folder of `path` that holds any file ending in
    /// ".ccf" (ASCII case ignored) that the library may trust, sorted by name; true when `files`
    /// is not empty afterwards. Any other such name of the folders looked at (another user's
    /// file, a pipe, a link to nothing, a name without a UTF-8 form) is passed over, and the
    /// debugging channel says why, once (qf_findFilesInDirectory).
    static bool listFiles(const std::wstring& path, std::vector<std::wstring>& files);

    /// The largest file that is read, in bytes: thousands of the longest lines.
    static constexpr std::size_t kMaxFileSize = 4u << 20;

    /// Reads one file into `info` (its path included). Throws GeneralError for a path longer
    /// than kMaxPath or a file that does not open. False, reading nothing, for a file the library
    /// may not trust (owned by another user, writable by its group or others, in a folder others
    /// may change, a link to such a file or to nothing), no regular file (a pipe, a device) or
    /// one larger than kMaxFileSize: the debugging channel names it and says why, once.
    static bool readFile(const std::wstring& path, qc_ccfFileInfo& info);
    /// The line loop of readFile over any byte stream.
    static void readStream(std::istream& in, qc_ccfFileInfo& info);

    /// The number of double quotes in the text.
    static q_Int32 countQuotes(const std::wstring& text);

    /// The pass value: the DWORD "ccfPassChecksum" under
    /// HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\TQX\\utconfig, read afresh at each call;
    /// tqx::ccf::kDefaultPassChecksum when it is absent.
    static q_UInt32 passChecksum();

    // --- Loading the formats (under the library mutex) ---

    /// False, reading nothing, while "NORVANE_DISALLOW_CCF_READING" is defined (to anything);
    /// else reads the files of the library search path (readAlongPath) and answers true. A
    /// malformed value, a missing "=" or a file that cannot be read throws out of it, leaving the
    /// files after that one for the next call.
    static bool loadFormats();
    /// Hands each listed file that no earlier pass handled to processFile, in listing order; true
    /// when any file was listed.
    static bool readAlongPath(const std::wstring& path);
    /// Reads one file (readFile) and makes its format (processContents); false when it was no
    /// regular file and nothing was read.
    static bool processFile(const std::wstring& path);
    /// Parses the file's lines and makes its format when it may (qc_ccfFile::makeFormat); true
    /// when a format was made.
    static bool processContents(const qc_ccfFileInfo& info);
    /// The number of loading passes that read the search path.
    static q_UInt32 passCount();
};
