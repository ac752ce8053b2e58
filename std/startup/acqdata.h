/// \file
/// Small records of the acquisition subsystems that start-up builds ahead of their first use:
/// the FIFO-kind tokens, the sync-source records with their handles, and three property
/// defaults. The classes that use them build on these records.
#pragma once

#include <tqx/std/types.h>

// ---- FIFO-kind tokens ---------------------------------------------------------------------------
/// A token pairs an optional call of a virtual operation of the FIFO implementation (its slot, or
/// kNoFifoCall) with a number. Each accessor builds its token once, on first use or at start-up.
inline constexpr q_Int32 kNoFifoCall = -1;

/// A FIFO-kind token: which implementation FIFO a frame grabber is asked to make (a virtual slot
/// and a number).
struct qs_FifoKind {
    q_Int32 virtualSlot;  ///< kNoFifoCall: none
    q_Int32 number;
};

/// Equal when both the call and the number match.
bool qf_sameFifoKind(const qs_FifoKind& a, const qs_FifoKind& b);

/// The grey FIFO's token differs from every driver-code token (from the code-2 one by its number),
/// so a grey FIFO always asks the driver for kind 0.
const qs_FifoKind& qf_greyFifoKind();            // {none, 2}
const qs_FifoKind& qf_fifoKindForDriverCode2();  ///< {none, 4}
const qs_FifoKind& qf_fifoKindForDriverCode9();  ///< {slot 3, 3}
const qs_FifoKind& qf_fifoKindForDriverCode8();  ///< {slot 7, 0}
const qs_FifoKind& qf_fifoKindForDriverCode1();  ///< {slot 8, 1}
const qs_FifoKind& qf_fifoKindOther();           ///< {none, 5}

/// Start-up: builds the six tokens.
void qf_buildFifoKinds();

// ---- Sync sources -------------------------------------------------------------------------------
/// A sync-source record: its id, name, flags and numbers, built at start-up and shared process-wide
/// through its handle.
struct qs_SyncSource {
    q_Int32 id;
    const wchar_t* name;
    q_UInt8 flags[8];
    q_Int32 numbers[2];
};

/// A sync-source handle: one pointer to its constant record; null until it is set.
struct qcSyncSourceHandle {
    const qs_SyncSource* record;
};

inline constexpr q_Int32 kSyncSourceDefault = 150;
inline constexpr q_Int32 kSyncSourceFirst = 151;
inline constexpr q_Int32 kSyncSourceLast = 163;

/// The static handle of an id: 151 to 163 (set at start-up) name their sources; every other id,
/// 150 included, gives the one "Default" handle (made on first use).
const qcSyncSourceHandle& qf_syncSourceById(q_Int32 id);

// ---- Property defaults --------------------------------------------------------------------------
/// The default values of the CTI, horizontal-adjust and timeout properties: 0 until start-up sets
/// them to +infinity.
double qf_ctiPropDefault();
double qf_horizAdjustPropDefault();
double qf_timeoutPropDefault();
