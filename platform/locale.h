/// \file
/// The user's language, as a Windows language id and its three-letter abbreviation ("ENU",
/// "DEU"), from a table of our own. The locale variables of the environment only choose a row of
/// that table: their text goes nowhere else.
#pragma once

#include <tqx/platform/types.h>

namespace tqx::platform {

/// US English: what an unknown or unset locale gives.
inline constexpr q_UInt16 kLanguageEnglishUS = 0x0409;

/// The language of the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty, read as
/// language[_TERRITORY][.codeset][\@modifier]. A locale the table does not know (also "C" and
/// "POSIX") gives kLanguageEnglishUS.
q_UInt16 userDefaultLanguage();

/// The abbreviation of a language id of the table, zero-terminated in `out`; false (and `out`
/// untouched) for an id the table does not know.
bool languageAbbreviation(q_UInt16 language, wchar_t out[4]);

}  // namespace tqx::platform
