/// \file
/// Normalized class names: the stable text by which the persistent-type registry, archive type
/// records, exception texts and remote-call signatures name a class. The text is the one the
/// library's data formats have always carried (Windows spelling: `qcTimeout::Expired`,
/// `qcPelRoot<unsigned long>` for 32-bit pels, `qcPelRoot<wchar_t>` for 16-bit pels), whatever
/// this compiler calls the type.
#pragma once

#include <string>
#include <typeinfo>

/// Normalizes a run-time type name in the undecorated Windows form ("class qcArchive::BadContent"):
/// drops "class ", the blank behind '>', " __ptr64", and spells "unsigned short" as "wchar_t".
std::string qf_normalizeClassName(const char* runtimeName);

/// Removes "enum ", "union " and "struct " where they start a token (registration and lookups).
void qf_stripTypeKeywords(std::string& name);

/// The undecorated Windows form of a type name that this compiler gives in demangled form
/// ("qcPelRoot<unsigned int>" -> "qcPelRoot<unsigned long>"): fixed-width integer types take the
/// names they have there (32-bit `long`, 64-bit `__int64`), template arguments are separated by
/// "," and pointers read " *". Class keys cannot be recovered and are left out: the normalized
/// name drops them anyway.
std::string qf_windowsTypeName(const char* demangledName);

/// The normalized class name of a type from its run-time type information.
std::string qf_normalizedClassName(const std::type_info& type);
