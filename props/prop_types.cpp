// Codes, raise operations and archive bodies of the property errors, and the start-up rows that
// register every property class and error.
#include <tqx/props/props.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/startup/internal/rows.h>

qc_AcqFifo& qf_propertyFifo(qc_AcqFifo* fifo) {
    if (!fifo) throw qcBadPointer();
    return *fifo;
}

#define qmNoClass(X)
#define qmDefinePropertyError(X, CODE) \
    qmDefineException(X, CODE) qmDefineErrorArchive(X, CODE, qcException)
qmFifoRowPropertyTypes(qmNoClass, qmDefinePropertyError);
qmPropertyTypes(qmNoClass, qmDefinePropertyError);
#undef qmDefinePropertyError

#define qmRegisterPropertyError(X, CODE) qf_registerPersistentClass<X>();
void qf_registerRangeImagePropertyTypes() {
    qmRangeImagePropertyTypes(qmRegisterPersistentClass, qmRegisterPropertyError)
}

void qf_registerCustomPropertyTypes() {
    qmCustomPropertyTypes(qmRegisterPersistentClass, qmRegisterPropertyError)
}

void qf_registerPropertyTypes() {
    qmPropertyTypes(qmRegisterPersistentClass, qmRegisterPropertyError)
}
#undef qmRegisterPropertyError
#undef qmNoClass
