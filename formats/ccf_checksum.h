/// \file
/// The checksum of a camera-configuration file: the one definition that the reader, the tools that
/// write such files and our own tests and fuzz seeds share.
///
/// Every character of the file's content lines except blanks and tabs is counted, in file order,
/// as its 16-bit code unit. The k-th counted character (k from 0) is shifted left, in 32 bits, by
/// the shift of the first of the three moduli that does not divide k; when all three divide k
/// (k = 0 among them) it is added as it stands. The sum wraps modulo 2^32.
///
/// A file may carry the pass value in its checksum line instead of its sum: it then passes without
/// any sum being formed. The value is a setting (see qc_ccfReader::passChecksum); this is its
/// default.
#pragma once

#include <string_view>
#include <type_traits>

#include <tqx/std/types.h>

namespace tqx::ccf {

inline constexpr q_UInt32 kChecksumModuli[3] = {3, 5, 7};
inline constexpr unsigned kChecksumShifts[3] = {4, 9, 13};
inline constexpr q_UInt32 kDefaultPassChecksum = 0x0CCF5A55u;

}  // namespace tqx::ccf

/// The running checksum of one file.
class qc_ccfChecksum {
  public:
    /// Feeds one content line.
    template <class C>
    void add(std::basic_string_view<C> line) {
        for (const C unit : line) {
            // A byte counts as the code unit of its value (0 to 255), as the reader widens it.
            const auto c = static_cast<q_UInt16>(static_cast<std::make_unsigned_t<C>>(unit));
            if (c == u' ' || c == u'\t') continue;
            q_UInt32 v = c;
            for (int m = 0; m < 3; ++m) {
                if (count % tqx::ccf::kChecksumModuli[m] != 0) {
                    v = static_cast<q_UInt32>(c) << tqx::ccf::kChecksumShifts[m];
                    break;
                }
            }
            sum += v;
            ++count;
        }
    }
    void add(std::wstring_view line) { add<wchar_t>(line); }

    q_UInt32 sum = 0;
    q_UInt32 count = 0;  ///< characters counted so far
};

/// The checksum of lines given one after another (tools and tests writing valid files).
template <class... Lines>
q_UInt32 qf_ccfChecksumOf(const Lines&... lines) {
    qc_ccfChecksum sum;
    (sum.add(std::string_view(lines)), ...);
    return sum.sum;
}
