/*
 * Sets up loading from memory: the store base wraps the block in a stream buffer, which the
 * archive base then reads.
 */
#include <tqx/std/archive/memarchive.h>

namespace tqx::archive_detail {

MemoryArchiveStore::MemoryArchiveStore(const void* block, q_Int32 length, bool owns)
    : buffer(nullptr), ownedBlock(owns ? static_cast<const char*>(block) : nullptr) {
    try {
        buffer = new qc_strstreambuf(static_cast<const char*>(block), length);
    } catch (...) {
        // No destructor runs after a throwing constructor; null when not owned.
        delete[] ownedBlock;
        throw;
    }
}

MemoryArchiveStore::~MemoryArchiveStore() {
    delete buffer;
    delete[] ownedBlock;
}

}  // namespace tqx::archive_detail

qcMemoryArchive::qcMemoryArchive(const void* block, q_Int32 length, bool seekable, bool owns)
    : MemoryArchiveStore(block, length, owns), qcArchive(buffer, load, littleEndian, seekable) {
    archiveHeader();
}

qcMemoryArchive::~qcMemoryArchive() {
    // The buffer still exists here: the store base is destroyed last.
    finishQuietly();
}
