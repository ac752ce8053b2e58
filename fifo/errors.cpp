// Codes, raise operations, archive bodies and registration of the FIFO and acquired-image errors.
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/internal/seams.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/startup/internal/rows.h>

qmDefineArchiveLevel(qcAcqImage::Errors, qcException)
#define TQX_DEFINE_ERROR(X, CODE, BASE) qmDefineException(X, CODE) qmDefineArchiveLevel(X, BASE)
    qmAcqFifoErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR

    // The FIFO errors have the FIFO layer's row; the acquired image's error a row of its own, after
    // the range-image property.
    void qf_registerFifoTypes() {
    qmAcqFifoOwnErrors(qmRegisterPersistentClass)
}

void qf_registerAcqImageTypes() {
    qmAcqImageErrors(qmRegisterPersistentClass)
}
