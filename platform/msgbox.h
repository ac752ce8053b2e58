/// \file
/// Message boxes. There is no window system here: a box writes its title and its text to standard
/// error and returns at once, as if the user had pressed its default button.
#pragma once

#include <cstdint>
#include <string_view>

namespace tqx::platform {

/// Style bits the library's callers pass.
inline constexpr std::uint32_t kMbOk = 0x0;
/// An error icon.
inline constexpr std::uint32_t kMbIconError = 0x10;
/// A warning icon.
inline constexpr std::uint32_t kMbIconExclamation = 0x30;
/// Above every other window.
inline constexpr std::uint32_t kMbTopmost = 0x40000;

/// The button the user chose.
inline constexpr int kIdOk = 1;

/// Shows a message box without an owner window and returns the button chosen. Title and text are
/// UTF-8; standard error receives the title, a newline, the text and a newline, flushed.
int messageBox(std::string_view text, std::string_view title, std::uint32_t style);

}  // namespace tqx::platform
