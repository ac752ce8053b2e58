/*
 * Joins title and text into one block, handed over in a single call, and answers kIdOk whatever
 * the style.
 */
#include <string>

#include <tqx/platform/msgbox.h>
#include <tqx/platform/stdstream.h>

namespace tqx::platform {

int messageBox(std::string_view text, std::string_view title, std::uint32_t /*style*/) {
    std::string block;
    block.reserve(title.size() + text.size() + 2);
    block.append(title).append("\n").append(text).append("\n");
    writeStandardError(block);
    return kIdOk;
}

}  // namespace tqx::platform
