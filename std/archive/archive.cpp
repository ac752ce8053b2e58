/*
 * Moves values between memory and a stream buffer, with one method for both directions: mode_
 * decides whether a reference is written out or filled in. The header has to pass first, because
 * it settles the byte order that integers and doubles follow. Integers are split into single
 * bytes, while strings carry a length and a pair of marks that tell a reader which form follows.
 * Seekable archives also track the farthest position reached, which is needed when the direction
 * changes. Failures are thrown as exceptions that record their place and can themselves be
 * archived.
 */
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <tqx/std/archive/archive.h>
#include <tqx/std/archive/context.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/wtext.h>

// Errors raised here name this unit and the line of the throw site.
#define qmArchiveFail(X) qcArchive::X("archive", __LINE__)

namespace {

// The largest length that fits the 15 bits left in a two-byte prefix once the top bit is taken as
// the flag.
constexpr std::size_t kMaxStringLength = 32767;
constexpr unsigned char kQuote = 0x22;

using traits = std::char_traits<char>;

// Passing null to setlocale queries the locale without changing it. The answer is process-wide
// state, so the same narrow string may be accepted or refused depending on the locale in force.
bool isCLocale() {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return !name || std::strcmp(name, "C") == 0;
}

// Wide text as UTF-16 units; a code point that UTF-16 cannot carry is a bad character.
std::u16string toUnits(const std::wstring& s) {
    std::u16string units;
    if (!qf_wideToUtf16(units, s)) throw qcBadUnicodeChar();
    return units;
}

// The wide form of narrow text, as the C library's character-type locale gives it.
std::u16string narrowToUnits(const std::string& s) {
    if (isCLocale()) {
        std::u16string units(s.size(), u'\0');
        for (std::size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // The C locale gives no meaning to bytes above 127, so they are refused rather than
            // stored as guessed characters.
            if (c > 127) throw qcBadUnicodeChar();
            units[i] = c;
        }
        return units;
    }
    // Small conversions stay on the stack; longer ones take a heap block.
    wchar_t local[200];
    std::vector<wchar_t> heap;
    wchar_t* buf = local;
    // A multibyte string never has more wide characters than bytes, so its size plus the
    // terminator is enough. 199 bytes still fit the local buffer; 200 need 201 places and go to
    // the heap.
    const std::size_t need = s.size() + 1;
    if (need > std::size(local)) {
        heap.resize(need);
        buf = heap.data();
    }
    std::mbstate_t state{};
    const char* src = s.c_str();
    const std::size_t n = std::mbsrtowcs(buf, &src, need, &state);
    // mbsrtowcs returns this value for a byte sequence that is invalid in the current locale. On
    // success n excludes the terminator.
    if (n == static_cast<std::size_t>(-1)) throw qcBadUnicodeChar();
    return toUnits(std::wstring(buf, n));
}

}  // namespace

// --- Construction ------------------------------------------------------------------------------

qcArchive::qcArchive(std::streambuf* streamBuffer, q_UInt32 mode, q_UInt32 byteOrder, bool seekable)
    : streamBuffer_(streamBuffer),
      mode_(mode),
      byteOrder_(byteOrder),
      seekable_(seekable),
      context_(new qc_ArchiveContext(*this)) {}

qcArchive::~qcArchive() {
    delete context_;
}

// Must run before the destructor deletes context_. The buffer is synchronised first, then the
// context finishes.
void qcArchive::finishQuietly() {
    try {
        if (streamBuffer_) streamBuffer_->pubsync();
        context_->finish();
    } catch (const qcException&) {
        // Completing is best effort: a destructor must not throw.
    }
}

// The header is two bytes: bit 0 of the first is the seekable flag and the bits above it the
// version, so a seekable archive starts with 0x03 and another with 0x02. The second byte gives the
// byte order.
qcArchive& qcArchive::archiveHeader() {
    archiveVersion_ = 1;
    if (mode_ == store) {
        const char b0 = static_cast<char>((seekable_ ? 1 : 0) | 0x02);
        const char b1 = static_cast<char>(byteOrder_ & 0xFF);
        if (streamBuffer_->sputn(&b0, 1) != 1) throw qmArchiveFail(BadBuffer);
        if (streamBuffer_->sputn(&b1, 1) != 1) throw qmArchiveFail(BadBuffer);
    } else {
        char b0 = 0;
        char b1 = 0;
        if (streamBuffer_->sgetn(&b0, 1) != 1) throw qmArchiveFail(Eof);
        const unsigned char v0 = static_cast<unsigned char>(b0);
        // The stream must have been stored with the same seekability as this archive was opened
        // with.
        if (((v0 & 1) != 0) != seekable_) throw qmArchiveFail(BadType);
        // Versions 0 and 1 are accepted on loading; storing writes 1.
        if ((v0 >> 1) > 1) throw qmArchiveFail(UnknownArchiveVersion);
        archiveVersion_ = static_cast<q_UInt8>(v0 >> 1);
        if (streamBuffer_->sgetn(&b1, 1) != 1) throw qmArchiveFail(Eof);
        // On loading, the order found in the stream replaces the one given to the constructor.
        if (b1 == 0)
            byteOrder_ = bigEndian;
        else if (b1 == 1)
            byteOrder_ = littleEndian;
        else
            throw qmArchiveFail(BadBuffer);
    }
    // Set in both modes and before the context starts, because multi-byte values consult it.
    // Little-endian counts as unswapped whatever the host's own order, since values are taken
    // apart by shifts.
    swap_ = byteOrder_ != littleEndian;
    if (seekable_) context_->archiveStart();
    return *this;
}

// --- Fixed-size primitives ---------------------------------------------------------------------

void qcArchive::moveByte(q_UInt8& b) {
    // A full or failing buffer is BadBuffer when storing, and running out of input is Eof when
    // loading. b is assigned only after the test, so a failed load leaves it alone.
    if (mode_ == store) {
        if (traits::eq_int_type(streamBuffer_->sputc(static_cast<char>(b)), traits::eof()))
            throw qmArchiveFail(BadBuffer);
    } else {
        const auto c = streamBuffer_->sbumpc();
        if (traits::eq_int_type(c, traits::eof())) throw qmArchiveFail(Eof);
        b = static_cast<q_UInt8>(c);
    }
}

// Byte by byte: least significant first unless swapped. Every byte is tested, so a channel that
// recovers after a failed byte cannot smuggle a wrong value through.
template <class U>
void qcArchive::moveUnsigned(U& v) {
    constexpr unsigned n = sizeof(U);
    U result = 0;
    for (unsigned i = 0; i < n; ++i) {
        // For 0x1234 in 16 bits, the unswapped shifts 0 and 8 send 34 then 12; swapped, they are 8
        // and 0 and send 12 then 34.
        const unsigned shift = 8 * (swap_ ? n - 1 - i : i);
        q_UInt8 b = static_cast<q_UInt8>(v >> shift);
        moveByte(b);
        result = static_cast<U>(result | static_cast<U>(static_cast<U>(b) << shift));
    }
    // v is replaced only once its last byte has arrived, so an exception midway leaves the old
    // value.
    if (mode_ == load) v = result;
}

template <class T>
qcArchive& qcArchive::moveInteger(T& v) {
    using U = std::make_unsigned_t<T>;
    // Goes through the unsigned type so that the shifts work on the plain bit pattern: -2 in 16
    // bits travels as 0xFFFE and comes back as -2.
    U u = static_cast<U>(v);
    moveUnsigned(u);
    v = static_cast<T>(u);
    return *this;
}

qcArchive& qcArchive::archiveUInt8(q_UInt8& v) {
    return moveInteger(v);
}
qcArchive& qcArchive::archiveInt8(q_Int8& v) {
    return moveInteger(v);
}
qcArchive& qcArchive::archiveUInt16(q_UInt16& v) {
    return moveInteger(v);
}
qcArchive& qcArchive::archiveInt16(q_Int16& v) {
    return moveInteger(v);
}
qcArchive& qcArchive::archiveUInt32(q_UInt32& v) {
    return moveInteger(v);
}
qcArchive& qcArchive::archiveInt32(q_Int32& v) {
    return moveInteger(v);
}
qcArchive& qcArchive::archiveUInt64(q_UInt64& v) {
    return moveInteger(v);
}
qcArchive& qcArchive::archiveInt64(q_Int64& v) {
    return moveInteger(v);
}
// The stream holds 32 bits whatever the size of int on the platform.
qcArchive& qcArchive::archiveInt(int& v) {
    q_Int32 t = static_cast<q_Int32>(v);
    archiveInt32(t);
    v = t;
    return *this;
}
qcArchive& qcArchive::archiveDouble(double& v) {
    q_UInt64 bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    q_UInt32 lo = static_cast<q_UInt32>(bits);
    q_UInt32 hi = static_cast<q_UInt32>(bits >> 32);
    // The halves are swapped as well as the bytes within each, so the eight bytes form one run in
    // the chosen order. Swapped, 1.0 (0x3FF0000000000000) starts with 3F F0; unswapped, it ends
    // with F0 3F.
    if (swap_) {
        archiveUInt32(hi);
        archiveUInt32(lo);
    } else {
        archiveUInt32(lo);
        archiveUInt32(hi);
    }
    if (mode_ == load) {
        bits = static_cast<q_UInt64>(hi) << 32 | lo;
        std::memcpy(&v, &bits, sizeof bits);
    }
    return *this;
}
qcArchive& qcArchive::archiveBool(bool& v) {
    q_UInt8 b = v ? 1 : 0;
    moveByte(b);
    // Storing writes 0 or 1, but loading takes any non-zero byte as true.
    v = b != 0;
    return *this;
}

void qcArchive::archiveBytes(void* block, q_Int32 count) {
    // A zero or negative count moves nothing and is no error. Otherwise block must have room for
    // count bytes, which travel as they are, without regard to byte order; a short load may leave
    // it partly filled.
    if (count <= 0) return;
    if (mode_ == store) {
        if (streamBuffer_->sputn(static_cast<const char*>(block), count) != count)
            throw qmArchiveFail(BadBuffer);
    } else {
        if (streamBuffer_->sgetn(static_cast<char*>(block), count) != count)
            throw qmArchiveFail(Eof);
    }
}

// --- Strings -----------------------------------------------------------------------------------

void qcArchive::putBlock(const void* p, std::streamsize n, unsigned line) {
    // The line comes from the caller, so the error names the write that failed and not this
    // helper.
    if (n > 0 && streamBuffer_->sputn(static_cast<const char*>(p), n) != n)
        throw qcArchive::BadBuffer("archive", line);
}

// Length 300 (0x012C) becomes 0x81 0x2C, high byte first whatever swap_ says. Callers must have
// checked the limit, since a longer length would run into the flag bit.
void qcArchive::writeLengthPrefix(std::size_t length) {
    if (length < 128) {
        q_UInt8 b = static_cast<q_UInt8>(length);
        moveByte(b);
    } else {
        q_UInt8 hi = static_cast<q_UInt8>((length >> 8) | 0x80);
        q_UInt8 lo = static_cast<q_UInt8>(length & 0xFF);
        moveByte(hi);
        moveByte(lo);
    }
}

std::size_t qcArchive::readLengthPrefix() {
    q_UInt8 first = 0;
    moveByte(first);
    // A clear top bit means that this byte is the whole length, 0 to 127.
    if (!(first & 0x80)) return first;
    q_UInt8 second = 0;
    moveByte(second);
    return static_cast<std::size_t>(first & 0x7F) << 8 | second;
}

// The prefix counts UTF-16 units, not bytes, and the limit is tested before anything is written.
// "A" is stored as 01 FF FE 41 00 FF FE.
void qcArchive::writeWideString(const std::u16string& units) {
    if (units.size() > kMaxStringLength) throw qmArchiveFail(BadContent);
    writeLengthPrefix(units.size());
    static const unsigned char kMark[2] = {0xFF, 0xFE};
    std::string bytes(units.size() * 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Low byte first regardless of the archive's byte order, because the mark around the text
        // declares its own.
        bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    putBlock(kMark, 2, __LINE__);
    putBlock(bytes.data(), static_cast<std::streamsize>(bytes.size()), __LINE__);
    putBlock(kMark, 2, __LINE__);
}

// "AB" is stored as 02 22 41 42 22. A quote inside the text needs no escape, as the length decides
// where the text ends.
void qcArchive::writeNarrowString(const std::string& bytes) {
    if (bytes.size() > kMaxStringLength) throw qmArchiveFail(BadContent);
    writeLengthPrefix(bytes.size());
    const char quote = static_cast<char>(kQuote);
    putBlock(&quote, 1, __LINE__);
    putBlock(bytes.data(), static_cast<std::streamsize>(bytes.size()), __LINE__);
    putBlock(&quote, 1, __LINE__);
}

// The length is at most 32767 (15 bits), so the body never needs more than 64 KiB.
qcArchive::StringBody qcArchive::readString() {
    const std::size_t length = readLengthPrefix();
    StringBody body;
    q_UInt8 open0 = 0;
    moveByte(open0);
    // The first byte after the length tells the forms apart: a quote opens narrow text, 0xFF or
    // 0xFE a wide mark. Either form is accepted whichever string method is loading.
    if (open0 == kQuote) {
        body.narrow.assign(length, '\0');
        if (length &&
            streamBuffer_->sgetn(body.narrow.data(), static_cast<std::streamsize>(length)) !=
                static_cast<std::streamsize>(length))
            throw qmArchiveFail(BadBuffer);
        // Read directly and not through moveByte, so a missing closing quote is reported as
        // BadBuffer and not Eof.
        const auto close = streamBuffer_->sbumpc();
        if (traits::eq_int_type(close, traits::eof())) throw qmArchiveFail(BadBuffer);
        if (close != kQuote) throw qmArchiveFail(BadType);
        body.closingOk = true;
        return body;
    }
    q_UInt8 open1 = 0;
    moveByte(open1);
    bool bigEndianUnits = false;
    if (open0 == 0xFF && open1 == 0xFE)
        bigEndianUnits = false;
    else if (open0 == 0xFE && open1 == 0xFF)
        bigEndianUnits = true;
    else
        throw qmArchiveFail(BadType);
    body.wide = true;
    std::string bytes(length * 2, '\0');
    if (length && streamBuffer_->sgetn(bytes.data(), static_cast<std::streamsize>(bytes.size())) !=
                      static_cast<std::streamsize>(bytes.size()))
        throw qmArchiveFail(BadBuffer);
    body.units.assign(length, u'\0');
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned a = static_cast<unsigned char>(bytes[2 * i]);
        const unsigned b = static_cast<unsigned char>(bytes[2 * i + 1]);
        // With the mark FF FE, the bytes 41 00 give 0x0041; with FE FF the same unit is stored as
        // 00 41.
        body.units[i] = static_cast<char16_t>(bigEndianUnits ? (a << 8 | b) : (b << 8 | a));
    }
    char close[2];
    if (streamBuffer_->sgetn(close, 2) != 2) throw qmArchiveFail(BadBuffer);
    // A wide mark that does not match is only recorded here, because the callers raise different
    // errors for it.
    body.closingOk = static_cast<unsigned char>(close[0]) == open0 &&
                     static_cast<unsigned char>(close[1]) == open1;
    return body;
}

namespace {

// UTF-16 read from outside: an unpaired surrogate is bad content, not a crash.
std::wstring unitsToWide(const std::u16string& units) {
    std::wstring out;
    if (!qf_utf16ToWide(out, units)) throw qcArchive::BadContent("archive", __LINE__);
    return out;
}

}  // namespace

// Stores the wide form only, yet loads both. s is left unchanged if the marks or the surrogates
// turn out to be bad.
qcArchive& qcArchive::archiveWString(std::wstring& s) {
    if (mode_ == store) {
        writeWideString(toUnits(s));
        return *this;
    }
    StringBody body = readString();
    if (!body.wide) {
        qf_widenBytes(s, body.narrow.data(), body.narrow.size());
    } else {
        if (!body.closingOk) throw qmArchiveFail(BadType);
        s = unitsToWide(body.units);
    }
    return *this;
}

// Narrow text is stored wide, converted by the current locale. On loading, a narrow body is taken
// byte for byte, without conversion.
qcArchive& qcArchive::archiveString(std::string& s) {
    if (mode_ == store) {
        writeWideString(narrowToUnits(s));
        return *this;
    }
    StringBody body = readString();
    if (!body.wide) {
        s = std::move(body.narrow);
        return *this;
    }
    if (!body.closingOk) throw qmArchiveFail(BadBuffer);
    if (isCLocale()) {
        std::string out(body.units.size(), '\0');
        // Mirrors the limit applied on storing. The result is built aside, so a unit above 127
        // throws before s is touched.
        for (std::size_t i = 0; i < body.units.size(); ++i) {
            if (body.units[i] > 127) throw qcBadUnicodeChar();
            out[i] = static_cast<char>(body.units[i]);
        }
        s = std::move(out);
    } else {
        const std::wstring w = unitsToWide(body.units);
        qf_wideToNarrowN(s, w.data(), w.size());
    }
    return *this;
}

// Stores the bytes as they are, with no locale involved, so values above 127 pass. Loading a wide
// body does convert it to narrow text.
qcArchive& qcArchive::archiveNarrowString(std::string& s) {
    if (mode_ == store) {
        writeNarrowString(s);
        return *this;
    }
    StringBody body = readString();
    if (!body.wide) {
        s = std::move(body.narrow);
        return *this;
    }
    if (!body.closingOk) throw qmArchiveFail(BadType);
    const std::wstring w = unitsToWide(body.units);
    qf_wideToNarrowN(s, w.data(), w.size());
    return *this;
}

// --- Positioning -------------------------------------------------------------------------------

void qcArchive::requireSeekable(unsigned line) const {
    if (!seekable_) throw qcArchive::NotSeekable("archive", line);
}

std::streampos qcArchive::currentPosition() {
    return streamBuffer_->pubseekoff(0, std::ios_base::cur, direction());
}

// A position of -1 means that the buffer could not tell, and is ignored; otherwise highWater_ only
// grows.
void qcArchive::noteHighWater() {
    const std::streampos here = currentPosition();
    if (std::streamoff(here) != -1 && std::streamoff(here) > std::streamoff(highWater_))
        highWater_ = here;
}

void qcArchive::tell(std::streampos& out) {
    out = currentPosition();
}

// The position is noted before it is left, or the farthest point reached would be lost by seeking
// back.
void qcArchive::seek(std::streampos pos) {
    requireSeekable(__LINE__);
    noteHighWater();
    if (std::streamoff(streamBuffer_->pubseekpos(pos, direction())) == -1)
        throw qmArchiveFail(BadBuffer);
}

void qcArchive::seekRelative(q_Int64 offset, std::ios_base::seekdir dir) {
    requireSeekable(__LINE__);
    noteHighWater();
    if (std::streamoff(streamBuffer_->pubseekoff(offset, dir, direction())) == -1)
        throw qmArchiveFail(BadBuffer);
}

void qcArchive::setMode(q_UInt32 newMode) {
    requireSeekable(__LINE__);
    // The return position and the high-water mark are taken while the old mode still applies.
    const std::streampos start = currentPosition();
    noteHighWater();
    mode_ = newMode;
    if (mode_ == load) {
        // Both directions are moved to the farthest point before returning to start. After storing
        // 100 bytes and seeking back to 40, the switch to load visits 100 and ends at 40, with
        // seek reporting a failure of the last step.
        streamBuffer_->pubseekpos(highWater_, std::ios_base::out);
        streamBuffer_->pubseekpos(highWater_, std::ios_base::in);
    }
    seek(start);
}

void qcArchive::archiveObjectTableBlock(std::streampos& out) {
    out = context_->firstObjectRecord();
}

// --- The error family --------------------------------------------------------------------------

qcArchive::Errors::Errors(const char* file, q_UInt32 line) : line_(line) {
    // A null file leaves file_ empty, which the describe methods treat as an unknown place.
    if (file) qf_assignNarrowToWide(file_, file);
}

void qcArchive::Errors::describe(std::wostream& out) const {
    // Without a file the base description is used; a line of 0 gives the file name alone.
    if (file_.empty()) {
        qcException::describe(out);
    } else if (line_ == 0) {
        out << file_;
    } else {
        // The line as decimal text, whatever base or locale the caller's stream has.
        out << L"thrown from file: " << file_ << L", line: " << std::to_wstring(line_);
    }
}

qcArchive::UnknownType::UnknownType(const char* typeName, const char* file, q_UInt32 line)
    : Errors(file, line), typeName_(typeName ? typeName : "") {}

// The type name comes first, and the place follows when a file is known, even with a line of 0.
void qcArchive::UnknownType::describe(std::wostream& out) const {
    std::wstring name;
    qf_stringToWide(name, typeName_);
    out << name;
    if (!file_.empty())
        out << L"; thrown from file: " << file_ << L", line: " << std::to_wstring(line_);
}

int qcArchive::Errors::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(Errors), "archive", __LINE__, [&] {
        // Base part, file, then line: this order is the stored layout, so reordering the calls
        // would make existing archives unreadable.
        qcException::archive(a);
        a.archiveWString(file_);
        a.archiveUInt32(line_);
    });
}

// Gives an error kind both its exception definition and an archive level on top of Errors, so the
// file and line travel with it.
#define qmDefineArchiveError(X, CODE) \
    qmDefineException(X, CODE) qmDefineArchiveLevel(X, qcArchive::Errors)
qmArchiveErrors(qmDefineArchiveError)
