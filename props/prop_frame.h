/// \file
/// What every acquisition property class shares: its archive level with a schema version, and the
/// shape of its errors.
///
/// A property class derives virtually from qcPersistent, so that the parts of a property set share
/// one persistent part. Each class keeps its values, checks every value it is given (a refused
/// value throws the class's BadParams and changes nothing), passes accepted values to the
/// implementation FIFO it is attached to, and stores them. Detached, a property only keeps its
/// values.
#pragma once

#include <cstddef>

#include <tqx/std/archive/archive.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qc_AcqFifo;

/// One level of a property's archive body: the visited test (1: already moved in this step), the
/// version byte (the current version when storing, the stored one when loading; a version above
/// `current` throws UnknownVersion naming `file` and `line` before anything else is read), the
/// shared persistent part, `body(version)`, and the mark.
template <class Body>
int qf_archivePropertyLevel(qcArchive& a, qcPersistent& self, const void* level,
                            std::size_t classSize, q_UInt8 current, const char* file, q_UInt32 line,
                            Body&& body) {
    if (qf_archiveVisited(level, classSize)) return 1;
    q_UInt8 version = current;
    a.archiveUInt8(version);
    if (version > current) throw qcArchive::UnknownVersion(file, line);
    self.qcPersistent::archive(a);
    body(version);
    qf_archiveMarkVisited(level, classSize);
    return 0;
}

/// The FIFO a property is attached to: a null FIFO throws qcBadPointer.
qc_AcqFifo& qf_propertyFifo(qc_AcqFifo* fifo);

/// Declares a property error: a direct qcException without data of its own, whose text is its class
/// name and "no further information provided".
#define qmPropertyError(X)         \
    class X : public qcException { \
        qmDeclareException(X)      \
    };
