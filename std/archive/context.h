// The archive context: an archive's memory of the objects it has stored or loaded, and the
// positions of the structures that frame a seekable archive.
#pragma once

#include <ios>

#include "std/types.h"

class qcArchive;

class qc_ArchiveContext {
  public:
    explicit qc_ArchiveContext(qcArchive& archive) : archive_(archive) {}
    qc_ArchiveContext(const qc_ArchiveContext&) = delete;
    qc_ArchiveContext& operator=(const qc_ArchiveContext&) = delete;

    // Writes or reads the structures that start a seekable archive.
    void archiveStart();
    // Completes the archive after its stream buffer was synchronised.
    void finish();
    // Position of the first object reference record after the object table head, or none.
    std::streampos firstObjectRecord();

    qcArchive& archive() const { return archive_; }

  private:
    qcArchive& archive_;
};
