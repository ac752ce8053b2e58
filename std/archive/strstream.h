/// \file
/// Character-array stream buffers in the manner of the standard strstreambuf, narrow and wide.
/// The narrow one lies under the memory archive; the wide one collects the full text of an
/// exception. Offsets are counted in characters from the start of the array.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <ios>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>

#include <tqx/std/types.h>

/// A character-array stream buffer, narrow or wide, in the manner of the standard strstreambuf.
template <class CharT, bool Doubling>
class qc_BasicStrStreamBuf : public std::basic_streambuf<CharT> {
  public:
    using traits_type = std::char_traits<CharT>;
    using int_type = typename traits_type::int_type;
    using pos_type = typename traits_type::pos_type;
    using off_type = typename traits_type::off_type;

    /// Bits of bufferMode().
    enum : unsigned { allocated = 1, constant = 2, dynamic = 4, frozen = 8 };

    /// A dynamic, empty buffer that grows by at least `count` characters (512 below 32).
    explicit qc_BasicStrStreamBuf(q_Int32 count = 0)
        : mode_(dynamic), minimumAllocation_(count >= 32 ? count : 512) {}

    /// A static buffer over `count` characters at `start`. Without `putStart` the whole range is
    /// read and nothing can be written; with it, the part before it is read and the part from it
    /// to the end is written. A count of 0 or less gives an empty buffer: never an unbounded one.
    qc_BasicStrStreamBuf(CharT* start, q_Int32 count, CharT* putStart = nullptr) : mode_(0) {
        initStatic(start, count, putStart);
    }

    /// A constant buffer: reading only.
    qc_BasicStrStreamBuf(const CharT* start, q_Int32 count) : mode_(constant) {
        initStatic(const_cast<CharT*>(start), count, nullptr);
    }

    qc_BasicStrStreamBuf(const qc_BasicStrStreamBuf&) = delete;
    qc_BasicStrStreamBuf& operator=(const qc_BasicStrStreamBuf&) = delete;

    ~qc_BasicStrStreamBuf() override {
        if ((mode_ & (allocated | frozen)) == allocated) delete[] arrayBegin();
    }

    /// true: no growth, and the array outlives the buffer; false undoes it.
    void freeze(bool freezeIt = true) {
        if (!(mode_ & dynamic)) return;
        if (freezeIt && !(mode_ & frozen)) {
            mode_ |= frozen;
            CharT* p = this->pptr();
            savedEnd_ = this->epptr();
            this->setp(this->pbase(), p);  // a full put area: overflow refuses
            restorePut(p);
        } else if (!freezeIt && (mode_ & frozen)) {
            mode_ &= ~static_cast<unsigned>(frozen);
            CharT* p = this->pptr();
            this->setp(this->pbase(), savedEnd_);
            restorePut(p);
            savedEnd_ = nullptr;
        }
    }

    /// Start of the array (freezes a dynamic buffer, as the standard one does).
    CharT* str() {
        freeze(true);
        return arrayBegin();
    }

    /// Characters written so far (from the start of the put area).
    q_Int32 pcount() const {
        return this->pptr() ? static_cast<q_Int32>(this->pptr() - this->pbase()) : 0;
    }

    /// Characters from the start of the array up to the put position (or the end of what was
    /// written), without freezing.
    std::basic_string<CharT> text() const {
        CharT* b = arrayBegin();
        CharT* e = std::max(seekHigh_, this->pptr());
        return b && e ? std::basic_string<CharT>(b, e) : std::basic_string<CharT>();
    }

    /// Length of the whole array, 0 when there is none.
    q_Int32 capacity() const {
        CharT* b = arrayBegin();
        return b ? static_cast<q_Int32>(arrayEnd() - b) : 0;
    }

    unsigned bufferMode() const { return mode_; }
    q_Int32 minimumAllocation() const { return minimumAllocation_; }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (this->pptr() && this->pptr() < this->epptr()) {
            *this->pptr() = traits_type::to_char_type(c);
            this->pbump(1);
            return c;
        }
        if (!(mode_ & dynamic) || (mode_ & (constant | frozen))) return traits_type::eof();

        CharT* oldBegin = arrayBegin();
        const std::ptrdiff_t oldSize = oldBegin ? arrayEnd() - oldBegin : 0;
        std::ptrdiff_t newSize = oldSize + minimumAllocation_;
        if (Doubling) newSize = std::max<std::ptrdiff_t>(newSize, oldSize * 2);
        if (newSize > INT_MAX / static_cast<std::ptrdiff_t>(sizeof(CharT)))
            return traits_type::eof();
        CharT* fresh = new (std::nothrow) CharT[static_cast<std::size_t>(newSize)];
        if (!fresh) return traits_type::eof();
        if (oldSize > 0) {
            traits_type::copy(fresh, oldBegin, static_cast<std::size_t>(oldSize));
        } else if (minimumAllocation_ > 512) {
            minimumAllocation_ = 512;
        }

        if (oldBegin) {
            const auto at = [&](CharT* p) { return p ? fresh + (p - oldBegin) : fresh; };
            CharT* g = at(this->gptr());
            CharT* eg = at(this->egptr());
            CharT* pb = at(this->pbase());
            CharT* pp = at(this->pptr());
            seekHigh_ = at(seekHigh_);
            this->setg(fresh, g, eg);
            this->setp(pb, fresh + newSize);
            restorePut(pp);
        } else {
            this->setg(fresh, fresh, fresh);
            this->setp(fresh, fresh + newSize);
            seekHigh_ = fresh;
        }
        if ((mode_ & allocated) && oldBegin) delete[] oldBegin;
        mode_ |= allocated;

        *this->pptr() = traits_type::to_char_type(c);
        this->pbump(1);
        return c;
    }

    int_type underflow() override {
        if (!this->gptr()) return traits_type::eof();
        if (this->gptr() < this->egptr()) return traits_type::to_int_type(*this->gptr());
        CharT* high = std::max(seekHigh_, this->pptr());
        if (this->pptr() && high > this->egptr()) {
            this->setg(this->eback(), this->gptr(), high);
            return traits_type::to_int_type(*this->gptr());
        }
        return traits_type::eof();
    }

    int_type pbackfail(int_type c) override {
        if (!this->gptr() || this->gptr() == this->eback()) return traits_type::eof();
        const bool isEof = traits_type::eq_int_type(c, traits_type::eof());
        if ((mode_ & constant) && !isEof &&
            !traits_type::eq(traits_type::to_char_type(c), this->gptr()[-1]))
            return traits_type::eof();
        this->gbump(-1);
        if (isEof) return traits_type::not_eof(c);
        if (!traits_type::eq(*this->gptr(), traits_type::to_char_type(c)))
            *this->gptr() = traits_type::to_char_type(c);
        return c;
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        const pos_type bad(off_type(-1));
        const bool in = (which & std::ios_base::in) != 0;
        const bool out = (which & std::ios_base::out) != 0;
        if (!in && !out) return bad;
        if (in && out && dir == std::ios_base::cur) return bad;
        if (this->pptr() && this->pptr() > seekHigh_) seekHigh_ = this->pptr();

        CharT* begin = arrayBegin();
        if (!begin) return off == 0 ? pos_type(off_type(0)) : bad;
        const off_type high = seekHigh_ ? seekHigh_ - begin : 0;
        off_type base = 0;
        if (dir == std::ios_base::cur) {
            CharT* p = in ? this->gptr() : this->pptr();
            if (!p) return bad;
            base = p - begin;
        } else if (dir == std::ios_base::end) {
            base = high;
        }
        // Reject before adding: a hostile offset must not overflow.
        if (off < -base || off > high - base) return bad;
        const off_type target = base + off;
        if (in && !this->gptr()) return bad;
        if (out && !this->pptr()) return bad;
        if (in) {
            CharT* t = begin + target;
            this->setg(this->eback(), t, std::max(this->egptr(), t));
        }
        if (out) {
            CharT* t = begin + target;
            CharT* end = this->epptr();
            if (t < this->pbase())
                this->setp(t, end);
            else
                this->setp(this->pbase(), end);
            restorePut(t);
        }
        return pos_type(target);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

  private:
    void initStatic(CharT* start, q_Int32 count, CharT* putStart) {
        if (!start || count <= 0) return;  // empty: nothing to read or write
        CharT* end = start + count;
        if (!putStart || (mode_ & constant)) {
            this->setg(start, start, end);
            seekHigh_ = end;
        } else {
            putStart = std::clamp(putStart, start, end);
            this->setg(start, start, putStart);
            this->setp(putStart, end);
            seekHigh_ = putStart;
        }
        staticEnd_ = end;
    }

    /// pbump takes an int; arrays here never exceed INT_MAX characters.
    void restorePut(CharT* p) { this->pbump(static_cast<int>(p - this->pptr())); }

    CharT* arrayBegin() const {
        if (this->eback()) return this->eback();
        return this->pbase();
    }
    CharT* arrayEnd() const {
        if (staticEnd_) return staticEnd_;
        if (mode_ & frozen) return savedEnd_;
        return this->epptr() ? this->epptr() : this->egptr();
    }

    unsigned mode_;
    q_Int32 minimumAllocation_ = 512;
    CharT* seekHigh_ = nullptr;
    CharT* savedEnd_ = nullptr;
    CharT* staticEnd_ = nullptr;
};

/// Narrow buffer: a growing array doubles (at least by the minimum allocation).
using qcStrstreambuf = qc_BasicStrStreamBuf<char, true>;
/// The buffer under the memory archive.
class qc_strstreambuf : public qcStrstreambuf {
  public:
    using qcStrstreambuf::qcStrstreambuf;
};
/// Wide buffer: grows by the minimum allocation each time.
using qcWStrStreamBuf = qc_BasicStrStreamBuf<wchar_t, false>;

/// Wide output stream into its own dynamic buffer.
class qcWOStrStream : public std::wostream {
  public:
    explicit qcWOStrStream(q_Int32 minimumAllocation = 512)
        : std::wostream(nullptr), buffer_(minimumAllocation) {
        rdbuf(&buffer_);
    }
    qcWStrStreamBuf& buffer() { return buffer_; }

    /// Copies the text out: the buffer is frozen for the copy and unfrozen afterwards, so its
    /// destructor still frees the array.
    std::wstring str() {
        buffer_.freeze(true);
        std::wstring text = buffer_.text();
        buffer_.freeze(false);
        return text;
    }

  private:
    qcWStrStreamBuf buffer_;
};
