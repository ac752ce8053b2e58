// Archives over byte vectors for tests: store archives over a growing buffer, load archives over
// a byte vector (and, through thrown.h, what a call throws).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tqx/std/archive/archive.h>
#include <tqx/std/archive/memarchive.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/archive/strstream.h>

#include "tests/std/thrown.h"

using Bytes = std::vector<unsigned char>;

// A store archive over a dynamic buffer, with its header written.
struct StoreArchive {
    explicit StoreArchive(q_UInt32 order = qcArchive::littleEndian, bool seekable = false)
        : archive(&buffer, qcArchive::store, order, seekable) {
        archive.archiveHeader();
    }
    Bytes bytes() const {
        const std::string text = buffer.text();
        return Bytes(text.begin(), text.end());
    }
    // The bytes after the 2-byte header.
    Bytes body() const {
        Bytes b = bytes();
        return Bytes(b.begin() + std::min<std::size_t>(2, b.size()), b.end());
    }
    qcStrstreambuf buffer;
    qcArchive archive;
};

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A non-seekable load archive over `bytes`, which must start with a header.
struct LoadArchive {
    explicit LoadArchive(Bytes b, bool seekable = false)
        : data(std::move(b)),
          archive(data.data(), static_cast<q_Int32>(data.size()), seekable, false) {}
    Bytes data;
    qcMemoryArchive archive;
};

// What a driver hands over for an error: one object through a pointer record of a seekable
// store archive, with its header.
inline Bytes archivedObject(qcPersistent& object) {
    StoreArchive s(qcArchive::littleEndian, true);
    s.archive.archivePersistentPointer(&object, nullptr);
    s.archive.finishQuietly();
    return s.bytes();
}

// The archive body of one object, stored as a top-level step (no header, no class name).
inline Bytes objectBody(qcPersistent& object) {
    StoreArchive s;
    qf_archiveObjectBody(object, s.archive, false);
    return s.body();
}

// A fresh exception of class `name`, made by its registered factory and loaded from `body`;
// null when no such class is registered or it is no exception.
inline std::unique_ptr<qcException> rebuildException(const char* name, const Bytes& body) {
    qf_PersistentFactory factory = qf_findPersistentFactory(qf_persistentTypeRegistry(), name);
    if (!factory) return nullptr;
    std::unique_ptr<qcPersistent> object(factory());
    LoadArchive l(cat({0x02, 0x01}, body));
    qf_archiveObjectBody(*object, l.archive, false);
    return std::unique_ptr<qcException>(dynamic_cast<qcException*>(object.release()));
}

namespace code {
constexpr q_UInt32 Eof = 0x10000100, BadBuffer = 0x10000101, BadType = 0x10000102,
                   BadContent = 0x10000103, NotFound = 0x10000104, Duplicate = 0x10000105,
                   UnknownType = 0x10000106, UnknownVersion = 0x10000107, BadFile = 0x10000109,
                   UnknownArchiveVersion = 0x1000010A, CannotWriteToOldArchive = 0x1000010B,
                   NotSeekable = 0x1000010C, BadUnicodeChar = 0x1000000B;
}
