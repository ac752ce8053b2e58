/*
 * Carries text between the library's wide strings and a driver's UTF-16 units, and answers
 * interface requests on library objects. Both readers give the driver zeroed memory through a call
 * object, cut the result at its first zero and convert it, so malformed UTF-16 surfaces as
 * qcBadUnicodeChar.
 */
#include <algorithm>
#include <memory>
#include <string>

#include <tqx/boards/board.h>
#include <tqx/boards/driverref.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/wtext.h>

namespace tqx::boards_detail {
namespace {

// The text up to the first zero of `units`, never past them.
std::wstring textUpToZero(const char16_t* units, std::size_t size) {
    // Without a zero, std::find gives the end pointer and the whole array becomes the text.
    const char16_t* end = std::find(units, units + size, u'\0');
    return qf_fromDriverText(std::u16string_view(units, static_cast<std::size_t>(end - units)));
}

}  // namespace

std::wstring readCountedText(q_Int32 interfaceId, q_Int32 operation, const qcDriverTextCall& call) {
    uint32_t count = 0;
    // The null buffer asks for the length only. A driver that leaves the count at 0 gets a
    // one-unit buffer and yields an empty text.
    call(&count, nullptr);
    if (count > qeDriverMaxTextUnits) {
        const std::wstring detail = L"interface " + std::to_wstring(interfaceId) + L" operation " +
                                    std::to_wstring(operation) + L" reported a text of " +
                                    std::to_wstring(count) + L" characters";
        throw qcBoard::BadParams(detail.c_str(), 0);
    }
    // One more zeroed unit than the driver may write: the text always ends inside the buffer.
    const std::size_t size = std::size_t{count} + 1;
    const auto buffer = std::make_unique<char16_t[]>(size);
    // The driver gets a copy of the count, so whatever it writes back cannot change the size
    // searched below.
    uint32_t given = count;
    call(&given, buffer.get());
    return textUpToZero(buffer.get(), size);
}

std::wstring readFixedText(const qcDriverTextCall& call) {
    char16_t buffer[qeDriverFixedTextUnits] = {};
    uint32_t count = qeDriverFixedTextUnits;
    call(&count, buffer);
    return textUpToZero(buffer, qeDriverFixedTextUnits);
}

}  // namespace tqx::boards_detail

std::u16string qf_toDriverText(const std::wstring& text) {
    std::u16string units;
    if (!qf_wideToUtf16(units, text)) throw qcBadUnicodeChar();
    return units;
}

std::wstring qf_fromDriverText(std::u16string_view units) {
    std::wstring text;
    if (!qf_utf16ToWide(text, units)) throw qcBadUnicodeChar();
    return text;
}

// --- Library objects ----------------------------------------------------------------------------

qc_DriverObject::qc_DriverObject(const void* firstTable, q_Int32 firstId, q_Int32 firstIdShared,
                                 const void* secondTable, q_Int32 secondId) noexcept
    : faces_{{{static_cast<const qcIUnknown_Table*>(firstTable)}, this},
             {{static_cast<const qcIUnknown_Table*>(secondTable)}, this}},
      firstIds_{firstId, firstIdShared},
      secondId_(secondTable ? secondId : 0) {}

qcIUnknown* qc_DriverObject::face(q_Int32 id) noexcept {
    // An unused shared id is 0, which this face answers anyway.
    if (id == 0 || id == firstIds_[0] || id == firstIds_[1]) return &faces_[0].iface;
    if (secondId_ != 0 && id == secondId_) return &faces_[1].iface;
    return nullptr;
}

q_Int32 qc_DriverObject::getInterface(qcIUnknown** out, q_Int32 id) noexcept {
    if (!out) return 0;
    qcIUnknown* answer = face(id);
    // The reference is counted before the pointer is handed out. The result is 0 even for an
    // unknown id, so only the stored pointer tells the caller.
    if (answer) addRef();
    *out = answer;
    return 0;
}
