// Codes, archive bodies and registration of the format and camera-configuration errors, and the
// subsystem's start-up rows.
#include <tqx/formats/ccf_entry.h>
#include <tqx/formats/ccf_parammap.h>
#include <tqx/formats/ccf_values.h>
#include <tqx/formats/trigger_model.h>
#include <tqx/formats/vidformat.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/startup/internal/rows.h>

// Every registered error class with its code and the class its archive body continues with.
// EqualsNotFound's body skips its message: what peers send.
#define qmFormatErrors(X)                                          \
    X(qcVideoFormat::NotSupported, 0x10000981, qcException)        \
    X(qcVideoFormat::NotFound, 0x100009A8, qcException)            \
    X(qc_camCfgEntry::BadType, 0x10005A50, qcException)            \
    X(qc_AcqStringHelper::EqualsNotFound, 0x10005A0A, qcException) \
    X(qc_CCFParameterMap::BadIndex, 0x10005A20, qcException)       \
    X(qcTriggerModel::BadParams, 0x100009AF, qcException)

#define qmDefineFormatError(X, CODE, BASE) qmDefineException(X, CODE) qmDefineArchiveLevel(X, BASE)
qmFormatErrors(qmDefineFormatError);
#undef qmDefineFormatError

// Three start-up rows, each at its place in the registry's list: the video-format errors with the
// later board classes, the camera-configuration entry's error before the property classes, and
// the camera-configuration and trigger-model errors after them.
void qf_registerFormatTypes() {
    qf_registerPersistentClass<qcVideoFormat::NotSupported>();
    qf_registerPersistentClass<qcVideoFormat::NotFound>();
}

void qf_registerCcfEntryTypes() {
    qf_registerPersistentClass<qc_camCfgEntry::BadType>();
}

void qf_registerCcfErrorTypes() {
    qf_registerPersistentClass<qc_AcqStringHelper::EqualsNotFound>();
    qf_registerPersistentClass<qc_CCFParameterMap::BadIndex>();
    qf_registerPersistentClass<qcTriggerModel::BadParams>();
}

void qf_buildCcfParameterMap() {
    (void)qc_CCFParameterMap::instance();
}
