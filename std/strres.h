/// \file
/// Localized string resources: tables of translated message texts, one resource file per
/// language, loaded as data and never executed.
///
/// A resource file of base name B for a language with abbreviation L is named B + L + ".dll"
/// ("nrvstdDEU.dll"); "ENU" is the fallback language. A string-resource table (qcDictionary)
/// maps ranges of message ids to such files and loads the file of a range when a text of it is
/// first needed, and again after the language changed. A file that cannot be loaded is reported
/// to the event log once per attempt; a file or folder the library does not trust is passed over
/// and named on the debugging channel (qf_reportStringResourceSkips).
///
/// The file format (all numbers little-endian):
///   offset 0   4 bytes  magic "TQXS"
///          4   u16      format version, 1
///          6   u16      0
///          8   u32      entry count N
///         12   N * 8    entries {u16 id, u16 length in UTF-16 units, u32 offset of the text}
///   then the texts, UTF-16LE without terminators.
/// Ids ascend strictly; every text lies after the entry table and within the file and is well
/// formed UTF-16. A file that breaks any rule, or is larger than 16 MiB, is refused whole.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <tqx/platform/module.h>
#include <tqx/std/except/except.h>
#include <tqx/std/resource.h>
#include <tqx/std/types.h>

/// One loaded resource file: its texts by id.
class qc_StringTable {
  public:
    static constexpr std::size_t kMaxFileSize = std::size_t{1} << 24;

    /// The texts of a file image, or null when the image breaks a rule of the format.
    static std::unique_ptr<qc_StringTable> parse(const q_UInt8* bytes, std::size_t size);
    /// Reads and parses a file; null when it cannot be read or is refused. Only a file the
    /// library may trust is read (tqx::platform::readTrustedFile: a regular file of root or this
    /// user in a trusted folder, never a pipe or device); a file passed over that way leaves its
    /// reason in *skipped when that is given.
    static std::unique_ptr<qc_StringTable> load(const std::wstring& file,
                                                std::wstring* skipped = nullptr);

    /// The text of an id, or null.
    const std::wstring* find(q_UInt16 id) const;
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        q_UInt16 id;
        std::wstring text;
    };
    std::vector<Entry> entries_;  ///< ascending ids
};

/// The string-resource table.
class qcDictionary {
  public:
    /// Base of the string-resource errors.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    /// The string-resource service got a bad argument.
    class BadParams : public Errors {
        qmDeclareException(BadParams)
    };

    /// One range of message ids and the string-resource library that holds their texts: its folder,
    /// base name, the ids it covers and the language it was loaded for.
    struct Range {
        std::wstring directory;  ///< empty when unknown
        std::wstring baseName;
        std::shared_ptr<const qc_StringTable> library;  ///< none until loaded
        q_UInt32 firstId;
        q_UInt32 lastId;        ///< inclusive
        q_UInt16 language = 0;  ///< language the library was last loaded for
    };

    /// An empty table; chooses the user's language first unless a language was chosen already.
    qcDictionary();
    /// Frees the library of every range.
    ~qcDictionary();
    qcDictionary(const qcDictionary&) = delete;
    qcDictionary& operator=(const qcDictionary&) = delete;

    /// A copy of the ranges, taken under the lock.
    std::vector<Range> ranges() const;

  private:
    friend void qf_addStringResourceRange(qcDictionary*, const wchar_t*, const wchar_t*, q_UInt32,
                                          q_UInt32);
    friend const qc_StringTable* qf_resourceLibraryForId(qcDictionary*, q_UInt32);
    std::vector<Range> ranges_;
};

/// Sets the current language; an id the platform cannot name throws qcDictionary::BadParams and
/// leaves the language as it was. The same id again changes nothing.
void qf_setStringLanguage(q_UInt16 language);
/// The current language (0 until set) and its abbreviation (empty until set).
q_UInt16 qf_stringLanguage();
std::wstring qf_stringLanguageAbbreviation();

/// Appends a range; a null or empty base name, or one with a folder separator, throws
/// qcDictionary::BadParams.
void qf_addStringResourceRange(qcDictionary* table, const wchar_t* directory,
                               const wchar_t* baseName, q_UInt32 firstId, q_UInt32 lastId);
/// Appends a range whose folder is that of a loaded module; without a base name, the module's
/// file name up to its first "." is the base name.
void qf_addStringResourceModule(qcDictionary* table, tqx::platform::ModuleHandle module,
                                const wchar_t* baseName, q_UInt32 firstId, q_UInt32 lastId);
/// The library of the first range holding the id, loaded again when the language changed since
/// its last load; null when no range holds the id or nothing could be loaded. Valid while the
/// caller holds the string-resource lock.
const qc_StringTable* qf_resourceLibraryForId(qcDictionary* table, q_UInt32 id);
/// Loads string `id` (its low 16 bits) into buffer: at most capacity - 1 characters and a
/// terminator. Answers the characters loaded, 0 when there is no such string; stores the current
/// language into *language when given. After the service closed at exit, loads nothing.
q_Int32 qf_loadString(qcDictionary* table, q_UInt32 id, wchar_t* buffer, q_Int32 capacity,
                      q_UInt16* language);

/// The string-resource lock (a qcMutex, taken through qcLockGuard). Its storage is never freed:
/// the at-exit step only closes the service, after which loads give nothing.
qcMutex& qf_stringResourceLock();
bool qf_stringResourcesClosed();

/// Resource files and search-path folders passed over by the loads are noted under the lock and
/// written to the debugging channel here, once each: call without the string-resource lock, so
/// that the channel's own locks are never taken under it.
void qf_reportStringResourceSkips();
