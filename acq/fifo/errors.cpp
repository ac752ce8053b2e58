// Codes, raise operations, archive bodies and registration of the FIFO and acquired-image errors.
#include "acq/fifo/acqfifo.h"
#include "std/archive/persist.h"
#include "std/startup/startup.h"

qmDefineArchiveLevel(qcAcqImage::Errors, qcException)
#define TQX_DEFINE_ERROR(X, CODE, BASE) qmDefineException(X, CODE) qmDefineArchiveLevel(X, BASE)
    qmAcqFifoErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR

        void qf_registerFifoTypes() {
    qmAcqFifoErrors(qmRegisterPersistentClass)
}
