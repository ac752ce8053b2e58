/// \file
/// The binary archive: one stream, both directions. Every archive... operation takes a reference
/// to a value; storing writes it, loading reads into it, so an archive body is written once and
/// runs unchanged both ways. Each returns the archive, so calls chain.
///
/// Byte format: a 2-byte header (version << 1 | seekable bit; byte order 1 little, 0 big),
/// primitives in the archive's byte order, strings with a 1- or 2-byte length prefix (at most
/// 32767, high part first) and a UTF-16 body between FF FE marks or a narrow body between 0x22
/// bytes. The archive does not own its stream buffer.
#pragma once

#include <ios>
#include <streambuf>
#include <string>

#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qc_ArchiveContext;

/// The binary archive: one stream that stores or loads, so that an archive body is written once and
/// runs both ways. A program meets it through qcMemoryArchive and the objects' archive operations;
/// its errors are qcArchive::Errors.
class qcArchive {
  public:
    enum : q_UInt32 { load = 0, store = 1 };
    enum : q_UInt32 { bigEndian = 0, littleEndian = 1 };

    /// Stores the settings and creates the object-table context; reads or writes nothing. The
    /// owner calls archiveHeader next, at once.
    qcArchive(std::streambuf* streamBuffer, q_UInt32 mode, q_UInt32 byteOrder, bool seekable);
    virtual ~qcArchive();
    qcArchive(const qcArchive&) = delete;
    qcArchive& operator=(const qcArchive&) = delete;

    /// Synchronises the stream buffer and completes the context; library exceptions are dropped.
    /// Destructors of derived archives call it first.
    void finishQuietly();

    /// Writes or reads the 2-byte header (and, when seekable, the structures that start a
    /// seekable archive).
    qcArchive& archiveHeader();

    /// Primitives in the archive's byte order: `int` as 32 bits, a double as its 64 bits, a bool
    /// as one byte (loading: any byte but 0 is true).
    ///@{
    qcArchive& archiveUInt8(q_UInt8& v);
    qcArchive& archiveInt8(q_Int8& v);
    qcArchive& archiveUInt16(q_UInt16& v);
    qcArchive& archiveInt16(q_Int16& v);
    qcArchive& archiveUInt32(q_UInt32& v);
    qcArchive& archiveInt32(q_Int32& v);
    qcArchive& archiveUInt64(q_UInt64& v);
    qcArchive& archiveInt64(q_Int64& v);
    qcArchive& archiveInt(int& v);
    qcArchive& archiveDouble(double& v);
    qcArchive& archiveBool(bool& v);
    ///@}
    /// A raw block of `count` bytes, moved with one stream call.
    void archiveBytes(void* block, q_Int32 count);

    /// Wide text: UTF-16 on the wire, counted in UTF-16 units.
    qcArchive& archiveWString(std::wstring& s);
    /// Narrow text stored as a wide body (converted through the C locale).
    qcArchive& archiveString(std::string& s);
    /// Narrow text stored as a narrow body (class names of type records).
    qcArchive& archiveNarrowString(std::string& s);

    /// An embedded persistent object: its body is moved in place.
    qcArchive& archiveObject(qcPersistent& object);
    /// The same as archiveObject.
    qcArchive& archiveObjectRef(qcPersistent& object) { return archiveObject(object); }
    /// A pointer to a persistent object: storing writes `stored` (null allowed) once and refers
    /// back to it afterwards; loading sets `*loaded` to the object, created through the
    /// persistent-type registry the first time its id is met (the caller owns it).
    qcArchive& archivePersistentPointer(qcPersistent* stored, qcPersistent** loaded);

    /// Positioning, in the read position when loading and the write position when storing.
    /// Everything but tell throws NotSeekable on an archive that is not seekable.
    ///@{
    void tell(std::streampos& out);
    void seek(std::streampos pos);
    void seekRelative(q_Int64 offset, std::ios_base::seekdir dir);
    void skipByte() { seekRelative(1, std::ios_base::cur); }
    void skipUInt32() { seekRelative(4, std::ios_base::cur); }
    ///@}
    /// Turns the direction of a seekable archive; turning to load makes everything written so
    /// far readable.
    void setMode(q_UInt32 newMode);
    /// The position of the first object reference record (none: -1).
    void archiveObjectTableBlock(std::streampos& out);

    /// The direction.
    ///@{
    bool isLoading() const { return mode_ == load; }
    bool isStoring() const { return mode_ == store; }
    q_UInt32 mode() const { return mode_; }
    ///@}
    /// bigEndian or littleEndian.
    q_UInt32 byteOrder() const { return byteOrder_; }
    /// Whether the archive can seek (and frames its objects for it).
    bool seekable() const { return seekable_; }
    /// The header's version: 1 when storing, the one read when loading.
    q_UInt8 archiveVersion() const { return archiveVersion_; }
    /// The stream buffer, not owned.
    std::streambuf* streamBuffer() const { return streamBuffer_; }
    /// The archive's object-table context.
    qc_ArchiveContext& context() const { return *context_; }

    /// The archive's error family (codes 0x100001xx). Each records its throw site.
    class Errors;
    class Eof;
    class BadBuffer;
    class BadFile;
    class BadType;
    class BadContent;
    class NotFound;
    class Duplicate;
    class UnknownType;
    class UnknownVersion;
    class NotSeekable;
    class UnknownArchiveVersion;
    class CannotWriteToOldArchive;

  protected:
    /// For an owner that moves its header through a stand-in buffer and then gives the archive its
    /// own (the transfer archive's timed header read): replaces the buffer, moving nothing.
    void replaceStreamBuffer(std::streambuf* buffer) noexcept { streamBuffer_ = buffer; }

  private:
    std::ios_base::openmode direction() const {
        return mode_ == load ? std::ios_base::in : std::ios_base::out;
    }
    void requireSeekable(unsigned line) const;
    std::streampos currentPosition();
    void noteHighWater();
    void moveByte(q_UInt8& b);
    template <class U>
    void moveUnsigned(U& v);
    template <class T>
    qcArchive& moveInteger(T& v);
    void putBlock(const void* p, std::streamsize n, unsigned line);
    void writeLengthPrefix(std::size_t length);
    std::size_t readLengthPrefix();
    /// A string as read: its body kind, its characters, and whether the closing marks matched.
    struct StringBody {
        bool wide = false;
        bool closingOk = false;
        std::string narrow;
        std::u16string units;
    };
    StringBody readString();
    /// Length check (nothing written when too long), prefix and body.
    void writeWideString(const std::u16string& units);
    void writeNarrowString(const std::string& bytes);

    std::streambuf* streamBuffer_;
    q_UInt32 mode_;
    q_UInt32 byteOrder_;
    q_Int32 swap_ = 0;
    bool seekable_;
    q_UInt8 archiveVersion_ = 1;
    std::streampos highWater_ = std::streampos(0);
    qc_ArchiveContext* context_;
};

// --- The archive's error family ----------------------------------------------------------------

/// Base of the archive errors (Eof, BadFile, BadType, UnknownType and the others), with the source
/// file and line that raised them.
class qcArchive::Errors : public qcException {
  public:
    Errors() = default;
    /// A null file leaves `file` empty; each byte becomes one character.
    Errors(const char* file, q_UInt32 line);

    int archive(qcArchive& a) override;
    /// Empty file: the default text; line 0: the file alone; else "thrown from file: ...".
    void describe(std::wostream& out) const override;

    /// The source file that raised the error (empty: unknown).
    const std::wstring& file() const { return file_; }
    /// Its line (0: unknown).
    q_UInt32 line() const { return line_; }

  protected:
    std::wstring file_;  ///< See file().
    q_UInt32 line_ = 0;  ///< See line().
};

/// Declares one concrete archive error.
#define qmArchiveError(X)                                          \
    class qcArchive::X : public qcArchive::Errors {                \
        qmDeclareException(X)                                      \
        X() = default;                                             \
        X(const char* file, q_UInt32 line) : Errors(file, line) {} \
    };

qmArchiveError(Eof) qmArchiveError(BadBuffer) qmArchiveError(BadFile) qmArchiveError(BadType)
    qmArchiveError(BadContent) qmArchiveError(NotFound) qmArchiveError(Duplicate)
        qmArchiveError(UnknownVersion) qmArchiveError(NotSeekable)
            qmArchiveError(UnknownArchiveVersion) qmArchiveError(CannotWriteToOldArchive)

    /// A class name that the persistent-type registry does not know. The name is not archived.
    class qcArchive::UnknownType : public qcArchive::Errors {
    qmDeclareException(UnknownType)
    UnknownType() = default;
    /// The name (null: empty) and the throw site.
    UnknownType(const char* typeName, const char* file, q_UInt32 line);
    /// The type name, then "; thrown from file: ..." when a file is known.
    void describe(std::wostream& out) const override;
    /// The class name that was not known.
    const std::string& typeName() const { return typeName_; }

  private:
    std::string typeName_;
};

/// Every concrete archive error, with its code, in registration order.
#define qmArchiveErrors(X)                          \
    X(qcArchive::Eof, 0x10000100)                   \
    X(qcArchive::BadBuffer, 0x10000101)             \
    X(qcArchive::BadFile, 0x10000109)               \
    X(qcArchive::BadType, 0x10000102)               \
    X(qcArchive::BadContent, 0x10000103)            \
    X(qcArchive::NotFound, 0x10000104)              \
    X(qcArchive::Duplicate, 0x10000105)             \
    X(qcArchive::UnknownType, 0x10000106)           \
    X(qcArchive::UnknownVersion, 0x10000107)        \
    X(qcArchive::NotSeekable, 0x1000010C)           \
    X(qcArchive::UnknownArchiveVersion, 0x1000010A) \
    X(qcArchive::CannotWriteToOldArchive, 0x1000010B)
