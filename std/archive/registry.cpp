// Archive bodies of the foundation's exception classes and the registration of every
// archivable class of the foundation.
#include "std/archive/persist.h"
#include "std/except/errors.h"

// Family bases: each level moves its own schema byte.
qmDefineArchiveLevel(qcDictionary::Errors, qcException)
qmDefineArchiveLevel(qcRectErrors::Errors, qcException)
qmDefineArchiveLevel(qcDevEnv::Errors, qcException)

// Concrete classes: each continues with the body its list names (which may skip a level).
qmFoundationErrors(qmDefineErrorArchive)

void qf_registerFoundationPersistentTypes() {
    qmArchiveErrors(qmRegisterPersistentClass)
    qmFoundationErrors(qmRegisterPersistentClass)
}
