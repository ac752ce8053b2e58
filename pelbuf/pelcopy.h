/// \file
/// Copies of 8-bit pels between roots that live in different places: this process, a driver in
/// this process (driver-held roots, reached through the communicator's fast transfer object) and a
/// peer library instance (proxies, reached through the remote pel-root functions).
///
/// The root operations qcPelRoot\<q_UInt8>\::copyToDestination and fetchWindowInto are declared
/// with the roots (pelbuf/pelroot.h) and defined here.
#pragma once

#include <tqx/pelbuf/fasttransfer.h>
#include <tqx/pelbuf/pelbuffer.h>

/// Lets the communicator's fast transfer object copy `window` (in the coordinates of the pels
/// that `id` names) into the `rect` of `destination` (its root coordinates), through a buffer
/// whose window is that rect and whose image coordinates are the window's. A rect outside the
/// destination: qcPel::BadWindow; a communicator without a transfer object: qcPelFunc::BadParams.
void qf_transferPelWindow(qc_PelRoot* source, qcCommunicator* communicator, q_Int32 id,
                          const qcPelRect& window, qcPelRoot<q_UInt8>* destination,
                          const qcPelRect& rect, bool flag);

/// Both windows become their common part in image coordinates (an empty window at their origins
/// when they share none). An unbound source: qcPel::UnboundWindow; an unbound destination stays
/// as it is. Two different views of overlapping pels: qcPelFunc::Overlap (a buffer may be its own
/// destination).
void qf_clipToCommonWindow(qc_PelBuffer& source, qc_PelBuffer& destination);

/// Copies the common part of the two windows from `source` to `destination`, wherever the
/// source's pels live, and gives the destination the source's client transform. An unbound
/// destination gets a root of its own with the source's window and offset; a bound one keeps its
/// window and offset. A destination on a root held elsewhere cannot take pels:
/// qcPelFunc::BadParams, with nothing changed.
void qf_copyPelBuffer(const qcPelBuffer_const<q_UInt8>& source, qcPelBuffer<q_UInt8>& destination);

/// A buffer on local memory with the pels, offset and client transform of `buffer`, whose root is
/// held elsewhere and which holds its only reference; `flag` must be false. The buffer is left
/// unbound and its root disposed of. Anything else (a root of this process, another reference,
/// an empty window, flag true): qcPelFunc::BadParams. A failed copy leaves the buffer as it was.
qcPelBuffer<q_UInt8> qf_localizePelBuffer(qcPelBuffer_const<q_UInt8>& buffer, bool flag);
