// Parses arbitrary UTF-16 units as the text form of a custom property bag. Whatever the parser
// accepts, the bag's add operations accept too, and its text form parses back to the same
// entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tqx/props/custom.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    qcCustomPropertyBag bag;
    try {
        bag.fromText(text);
    } catch (const qcCustomPropertyBag::BadParams&) {
        return 0;
    }
    qcCustomPropertyBag rebuilt;
    for (std::size_t i = 0; i < bag.size(); ++i) {
        try {
            if (bag.kinds()[i] == qcCustomPropertyBag::kCommand) {
                rebuilt.addCommand(bag.texts()[i]);
            } else {
                rebuilt.addWrite(bag.texts()[i], bag.values()[i]);
            }
        } catch (const qcCustomPropertyBag::BadParams&) {
            __builtin_trap();  // a parsed entry the add operations refuse
        }
    }
    qcCustomPropertyBag back;
    back.fromText(rebuilt.toText());
    if (back.kinds() != bag.kinds() || back.texts() != bag.texts() || back.values() != bag.values())
        __builtin_trap();
    return 0;
}
