// Loads persistent objects from arbitrary bytes through a memory archive, the way a driver's
// archived error report is read, then raises each exception it rebuilt.
#include <cstddef>
#include <cstdint>
#include <set>

#include "std/archive/memarchive.h"
#include "std/except/except.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    // The header's own seekable bit chooses the archive kind, so both kinds are reached.
    const bool seekable = size > 0 && (data[0] & 1) != 0;
    std::set<qcPersistent*> objects;
    try {
        qcMemoryArchive archive(data, static_cast<q_Int32>(size), seekable, false);
        for (int i = 0; i < 8; ++i) {
            qcPersistent* object = nullptr;
            archive.archivePersistentPointer(nullptr, &object);
            if (object) objects.insert(object);
        }
    } catch (const qcException&) {
        // Bad input must end here, as a library exception.
    }
    for (qcPersistent* object : objects) {
        if (auto* e = dynamic_cast<qcException*>(object)) {
            try {
                e->raise();
            } catch (const qcException&) {
            }
        } else {
            delete object;
        }
    }
    return 0;
}
