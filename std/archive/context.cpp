#include "std/archive/context.h"

#include "std/archive/archive.h"

// Seekable framing comes with the object table; until then a seekable archive carries only its
// header before the objects.
void qc_ArchiveContext::archiveStart() {}

void qc_ArchiveContext::finish() {}

std::streampos qc_ArchiveContext::firstObjectRecord() {
    return std::streampos(std::streamoff(-1));
}
