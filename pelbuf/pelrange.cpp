#include <tqx/geometry/xform3d/xflin3d.h>
#include <tqx/geometry/xform3d/xfrig3d.h>
#include <tqx/geometry/xform3d/xfrot3d.h>
#include <tqx/kernel/qk_scoped_handle.h>
#include <tqx/numeric/qn_handles.h>
#include <tqx/numeric/qn_xform3d.h>
#include <tqx/pelbuf/pelrange.h>
#include <tqx/pelbuf/pelview.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>

namespace {

void fillNumeric(const qc3DXformBase* xform, qk_Handle* out) {
    // The clone only reads the object; the numeric interface takes it non-const.
    if (const auto* rotation = dynamic_cast<const qc3DRotation*>(xform)) {
        qf_throwIfError(
            qn_xform3dCloneToHandle(out, const_cast<qn_Xform3d*>(&rotation->core().base)));
    } else if (const auto* rigid = dynamic_cast<const qc3DXformRigid*>(xform)) {
        qf_throwIfError(qn_xform3dCloneToHandle(out, const_cast<qn_Xform3d*>(&rigid->core().base)));
    } else if (const auto* linear = dynamic_cast<const qc3DXformLinear*>(xform)) {
        qf_throwIfError(qn_xform3dCreateAffine(out, &linear->affine()));
    } else {
        qf_throwIfError(qn_xformHandleReset(out));
    }
}

}  // namespace

qcPelBufferRange16_const::qcPelBufferRange16_const(const qcPelBuffer_const<q_UInt16>& pels,
                                                   const qcPtrHandle<qc3DXformBase>& xform3D,
                                                   q_UInt16 value) {
    qip_maskedImage16InitEmpty(&masked_);
    qc_PelImageView view(pels);
    // The temporary numeric handle is released when construction ends either way.
    qk_ScopedHandle numeric;
    fillNumeric(xform3D.get(), &numeric.handle);
    qf_throwIfError(
        qip_maskedImage16Init(&masked_, qip_adapterSecondImage(view), value, &numeric.handle));
    try {
        qip_adapterReleaseImages(view);
    } catch (...) {
        qip_maskedImage16Release(&masked_);
        throw;
    }
}

// Releasing counted kernel handles does not fail; a destructor raises nothing.
qcPelBufferRange16_const::~qcPelBufferRange16_const() {
    qip_maskedImage16Release(&masked_);
}

qcPelBufferRange16::~qcPelBufferRange16() = default;

// The 16-bit range buffers' error: its start-up row, after the thrower of facility 169.
void qf_registerRange16Types() {
    qf_registerPersistentClass<qcPelBufferRange16Defs::MaskWindowMismatch>();
}
