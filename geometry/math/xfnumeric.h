/// \file
/// Library 2D transforms as numeric transform objects, which the numeric and image-processing
/// layers carry with their images, and back.
///
/// To numeric: a linear transform becomes a plain affine object; a calibration, a deformation
/// and a perspective transform a clone of the numeric calibration, spline or perspective object
/// each holds; any other kind a wrapper object, a numeric kind whose operations call the library
/// transform it holds (a clone made for it). From numeric: a linear object becomes a linear
/// transform, a calibration, spline or perspective object a calibration, deformation or
/// perspective transform of its own copy, a composed object a composed transform of the converted
/// steps, a wrapper the very transform it holds; a kind of none of these raises
/// qc2XformDefs::NotImplemented.
#pragma once

#include <tqx/geometry/math/xfbase.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/numeric/qn_xform2d.h>

/// Initialises `numeric` as a new handle (whatever it held is not released: pass an empty one).
/// Failing numeric statuses raise through the status translation.
void qf_xformToNumeric(const qc2XformBase& transform, qk_Handle* numeric);
/// An empty handle gives the identity; an empty composed object an empty result.
qc2XformHandle qf_xformFromNumeric(const qk_Handle& numeric);

/// A wrapper around a new clone of `transform`, stored in `numeric` as a new handle (nothing is
/// stored when a step fails, and the block is freed). The two differ only in the kernel entry
/// that initialises the handle.
void qf_wrapXformForNumeric(const qc2XformBase& transform, qk_Handle* numeric);
/// As qf_wrapXformForNumeric, the handle set up with the kernel's handle initialiser.
void qf_wrapXformCloneForNumeric(const qc2XformBase& transform, qk_Handle* numeric);
/// The wrappers' operation table (a constant): an object with this table is a wrapper.
const qn_Xform2dOps* qf_numericWrapperTable();
/// The wrapped transform of a wrapper object, or null for any other object.
const qc2XformBase* qf_numericWrapped(const qn_Xform2d* object);

/// The wrapper's operations: each turns any exception into the status 0x80000000.
qk_Status qf_numericWrapperMapPoint(qn_Xform2d* context, const qn_Vec2* in, qn_Vec2* out);
/// Answers the wrapped transform's isLinear() as 1 or 0.
qk_Status qf_numericWrapperIsLinear(qn_Xform2d* context, std::uint32_t* out);
/// The wrapped transform's linear approximation at `point`, as a numeric affine record.
qk_Status qf_numericWrapperLinearApprox(qn_Xform2d* context, const qn_Vec2* point, qn_Affine2* out);
/// out (a valid handle, null or holding an object) is replaced only once the result is built;
/// on failure it keeps what it held.
qk_Status qf_numericWrapperCompose(qn_Xform2d* context, qn_Xform2d* other, qk_Handle* out);
/// A new wrapper around the inverse of the wrapped transform; out as for compose.
qk_Status qf_numericWrapperInvert(qn_Xform2d* context, qk_Handle* out);
/// A new wrapper around a clone of the wrapped transform; out as for compose.
qk_Status qf_numericWrapperClone(qn_Xform2d* context, qk_Handle* out);
/// The destroy operation of the wrapper's kernel table: drops the wrapper's reference on its
/// transform (deleting it when nothing else holds it) and frees the object.
qk_Status qf_numericWrapperDestroy(void** payloadField, std::uint64_t argument);
