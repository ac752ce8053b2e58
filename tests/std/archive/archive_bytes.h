// Archives over byte vectors for tests: store archives over a growing buffer, load archives over
// a byte vector, and the code and the full text of whatever library exception a call throws.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "std/archive/archive.h"
#include "std/archive/memarchive.h"
#include "std/archive/strstream.h"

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

// Writes each archive as `dir`/`prefix`N: the seed corpus of a fuzz target.
inline void writeSeeds(const char* dir, const std::vector<Bytes>& seeds,
                       const char* prefix = "seed") {
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(dir) + "/" + prefix + std::to_string(i);
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
    }
}

// The code of the library exception `f` throws; 0 when it throws none.
inline q_UInt32 thrownCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const qcException& e) {
        return e.code();
    }
    return 0;
}

// The full text (class name and detail) of the library exception `f` throws; empty when none.
inline std::wstring thrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const qcException& e) {
        std::wstring text;
        qf_exceptionText(e, text, true);
        return text;
    }
    return L"";
}

namespace code {
constexpr q_UInt32 Eof = 0x10000100, BadBuffer = 0x10000101, BadType = 0x10000102,
                   BadContent = 0x10000103, NotFound = 0x10000104, Duplicate = 0x10000105,
                   UnknownType = 0x10000106, UnknownVersion = 0x10000107, BadFile = 0x10000109,
                   UnknownArchiveVersion = 0x1000010A, CannotWriteToOldArchive = 0x1000010B,
                   NotSeekable = 0x1000010C, BadUnicodeChar = 0x1000000B;
}
