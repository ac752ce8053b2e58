/// \file
/// A load archive over a block of memory that holds a whole archive: how archived objects that
/// arrive as bytes (a driver's error report, a peer's reply) become objects again. The header is
/// read on construction, so a block that holds no archive fails at once.
#pragma once

#include <memory>

#include <tqx/std/archive/archive.h>
#include <tqx/std/archive/strstream.h>
#include <tqx/std/types.h>

namespace tqx::archive_detail {
/// Built before the archive part, so that the buffer exists when the archive is given it, and the
/// buffer and an owned block are freed on every way out, a failed construction included.
struct MemoryArchiveStore {
    MemoryArchiveStore(const void* block, q_Int32 length, bool owns);
    ~MemoryArchiveStore();
    MemoryArchiveStore(const MemoryArchiveStore&) = delete;
    MemoryArchiveStore& operator=(const MemoryArchiveStore&) = delete;

    qc_strstreambuf* buffer;
    const char* ownedBlock;
};
}  // namespace tqx::archive_detail

/// A load archive over a block of memory that holds a whole archive: how archived objects that
/// arrive as bytes (a file's contents, a driver's error report, a peer's reply) become objects
/// again. Its constructor reads the header (the byte order is the header's), so the caller reads
/// the objects at once, `archivePersistentPointer(nullptr, &loaded)`, and never calls
/// archiveHeader again: that would read the first object's bytes as a header. The block is read
/// only; storing needs a qcArchive in store mode. The page \ref md_docs_storing_objects shows a
/// round trip through a file.
class qcMemoryArchive : private tqx::archive_detail::MemoryArchiveStore, public qcArchive {
  public:
    /// Reads `length` bytes at `block` (0 or less: an empty block) and their header: an archive
    /// error when they hold none, or when `seekable` differs from the header's seekable bit
    /// (BadType). With `owns` set, the archive frees the block with delete[]; it must then come
    /// from new char[]. A block not owned must outlive the archive.
    qcMemoryArchive(const void* block, q_Int32 length, bool seekable, bool owns);
    ~qcMemoryArchive() override;
};
