/// \file
/// The registry: a typed store of 32-bit DWORD and UTF-16 SZ values under key paths spelled with
/// backslashes ("SOFTWARE\\Maker\\Product"), addressed through the usual root keys.
///
/// Where the store lives: the file named by the environment variable TQX_REGISTRY_FILE (read on
/// first use), or process memory when that is unset. Tests choose their own store with
/// registryUseFile / registryUseMemory. Key paths and value names compare without regard to ASCII
/// case; value data is kept byte for byte as it was set. Names are bounded as the Windows registry
/// bounds them, in UTF-16 units: a key's own name (one step of a path) at most 255, a value's name
/// at most 16 383, and a key at most 512 keys deep below its root; every character must be one the
/// file can carry (up to U+10FFFF). A name past these answers kRegInvalidParameter, before
/// anything is built from it or written.
///
/// A key opened for reading never asks for write access, so a read-only store (a file without
/// write permission) still answers reads.
///
/// The file store is used only where nobody else could have put or changed it, by the rules
/// driver modules follow (platform/module.h): its folder is trusted, and the file, when there, is
/// a regular file owned by root or the user and writable by neither group nor others (a link
/// counts as the file it leads to, in a trusted folder). A store that fails these answers
/// kRegBadStore to every call, its reason said once, and is never written. Each call judges the
/// store's place once and opens its folder once: the read, the lock, the temporary file, the
/// rename and the clean-up all go through that folder's descriptor, wherever a link on its path
/// leads by then.
///
/// The file store is replaced whole on each change: the new store is written to a temporary file
/// beside it, flushed to disk and renamed over the old one, and the folder flushed, while a lock
/// on "<file>.lock" (mode 0600, never reached through a link; both names shortened, with a hash
/// of the store's name, where they would pass the folder's name limit) keeps other writers out. A
/// writer waits for that lock a few seconds at most, and then answers kRegIoFailed; no reader of
/// this process waits for it. A write that fails (a full disk, a size limit, a new store that would
/// pass the 64 MiB read limit, a process killed part-way) leaves the old store as it was and
/// answers its error (kRegDiskFull for the size limits; SIGXFSZ is held back from the writing
/// thread meanwhile, so a file-size limit fails the write and never ends the process, and the
/// temporary file goes); a new key whose path alone would pass that limit is refused the same
/// way before it is built. The folder must let the writer create
/// files. A line of the file that does not parse is passed over and kept: a later write keeps it
/// as it stands. The first few such lines are reported with the file and their line numbers, the
/// rest as a count. A file that cannot be read at all (one that is not there yet is an empty
/// store) answers kRegBadStore to every call, and is never written over. The file is read a block
/// at a time into a compact form (at most a few times its size), and a process keeps what it read
/// while the file stays the same one, unchanged (device, inode, size, modification and change
/// times; one modified in the last two seconds is read again at each call). Processor keys under
/// "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\<n>" of the local-machine root are provided by
/// the system (read-only, with the keys above them): "~MHz" is the processor's nominal clock in
/// MHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tqx/platform/types.h>

namespace tqx::platform {

using RegKey = std::uintptr_t;  ///< 0 is no key

/// Root keys, with the values the registry's users store and pass around.
inline constexpr RegKey kRegClassesRoot = 0x80000000u;
/// The current user's keys.
inline constexpr RegKey kRegCurrentUser = 0x80000001u;
/// The machine's keys, the system's processor keys among them.
inline constexpr RegKey kRegLocalMachine = 0x80000002u;
/// Every user's keys.
inline constexpr RegKey kRegUsers = 0x80000003u;

/// Value types.
inline constexpr q_UInt32 kRegNone = 0;
/// UTF-16 text ended by a zero unit.
inline constexpr q_UInt32 kRegSz = 1;
/// Bytes as they were set.
inline constexpr q_UInt32 kRegBinary = 3;
/// A 32-bit value in little-endian order.
inline constexpr q_UInt32 kRegDword = 4;

/// Access masks: reading only, and all access (reading, setting values, creating subkeys).
inline constexpr q_UInt32 kKeyRead = 0x20019u;
/// Reading, setting values and creating subkeys.
inline constexpr q_UInt32 kKeyAllAccess = 0xF003Fu;

/// Status codes (0 is success).
inline constexpr q_Int32 kRegOk = 0;
inline constexpr q_Int32 kRegNotFound = 2;      ///< no such key or value
inline constexpr q_Int32 kRegAccessDenied = 5;  ///< write access to a read-only key or store
/// A key that is not open.
inline constexpr q_Int32 kRegInvalidHandle = 6;
/// A name past the limits, or an argument refused.
inline constexpr q_Int32 kRegInvalidParameter = 87;
inline constexpr q_Int32 kRegDiskFull = 112;   ///< a write found no room (or passed a size limit)
inline constexpr q_Int32 kRegMoreData = 234;   ///< the caller's buffer is too small
inline constexpr q_Int32 kRegBadStore = 1009;  ///< the backing file cannot be read at all
inline constexpr q_Int32 kRegIoFailed = 1016;  ///< a write or lock of the backing file failed

/// The environment variable naming the backing file.
inline constexpr const char* kRegistryFileSetting = "TQX_REGISTRY_FILE";

/// Opens an existing key below root (or below an open key) with the access asked for.
q_Int32 regOpenKey(RegKey root, const std::wstring& subkey, q_UInt32 access, RegKey* key);

/// Opens a key, creating it and every missing key on its path first.
q_Int32 regCreateKey(RegKey root, const std::wstring& subkey, q_UInt32 access, RegKey* key);

/// Reads a value. With data null only the type and size are returned. Otherwise *size is the
/// buffer's size in bytes on entry and the value's size on return; a buffer too small gives
/// kRegMoreData and leaves the buffer alone.
q_Int32 regQueryValue(RegKey key, const std::wstring& name, q_UInt32* type, q_UInt8* data,
                      q_UInt32* size);

/// Sets a value (creating it): needs a key opened with write access.
q_Int32 regSetValue(RegKey key, const std::wstring& name, q_UInt32 type, const q_UInt8* data,
                    q_UInt32 size);

/// Sets a value of the key `subkey` names below root (or below an open key with write access),
/// creating that key and every missing key on its path in the same change of the store: a set
/// that is refused makes no key either.
q_Int32 regSetKeyValue(RegKey root, const std::wstring& subkey, const std::wstring& name,
                       q_UInt32 type, const q_UInt8* data, q_UInt32 size);

/// Removes a value: needs write access.
q_Int32 regDeleteValue(RegKey key, const std::wstring& name);

/// Closes an open key; a root key needs no closing. kRegInvalidHandle for a key not open.
q_Int32 regCloseKey(RegKey key);

/// A key of the store with its values, as listing gives them.
struct RegListedValue {
    /// The value's name.
    std::wstring name;
    /// kRegSz, kRegBinary, kRegDword or kRegNone.
    q_UInt32 type = kRegNone;
    /// The value's bytes as set.
    std::vector<q_UInt8> data;
};
/// One key of a listing (regListKeys): its full path and its values.
struct RegListedKey {
    std::wstring path;  ///< full path, root name first, spelled as first created
    /// The key's values in name order, ASCII case folded.
    std::vector<RegListedValue> values;
};

/// Lists an open key (or a root) and every stored key below it, each with its values: keys and
/// values in the order of their names with ASCII case folded, a key before those below it. One
/// read of the store, so that the listing is of one state of it. The system's processor keys are
/// not listed.
q_Int32 regListKeys(RegKey key, std::vector<RegListedKey>* keys);

/// Convenience: reads a DWORD value of a key path in one call (opening the key for reading).
q_Int32 regReadDword(RegKey root, const std::wstring& subkey, const std::wstring& name,
                     q_UInt32* value);

/// Where the store's problems (lines passed over, a file that cannot be read) are reported, each
/// once; problems met before a sink is set wait for it. Called outside the registry's own lock.
using RegistryProblemSink = void (*)(const std::string& text);
/// Sets the sink (null: problems wait for one).
void registrySetProblemSink(RegistryProblemSink sink);

/// Chooses the store for the rest of the process: a file (created on the first write) or a fresh,
/// empty store in memory.
void registryUseFile(const std::string& path);
/// A fresh, empty store in memory, for the rest of the process.
void registryUseMemory();

}  // namespace tqx::platform
