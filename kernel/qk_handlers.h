/// \file
/// Handler chains and timeout policies. Every kernel thread object carries a chain of handlers
/// that long computations poll through qk_checkTimeouts; a failure from a handler tells the
/// computation to stop. The kernel's own handler is the timeout policy: a deadline after which
/// the poll fails with a status chosen when the policy was added, for example qk_kTimeLimit
/// (0x80000061), which the object layers turn into qcTimeout::Expired.
///
/// A time limit for a computation:
///     qk_HandlerRegistration reg;
///     qk_handlerRegistrationInit(&reg);
///     qk_addTimeoutHandler(&reg, nullptr, seconds, qk_kTimeLimit);
///     ... in the loop: status = qk_checkTimeouts(); stop when it failed ...
///     qk_unregisterHandlers(&reg);
#pragma once

#include <cstdint>

#include "kernel/qk_status.h"
#include "kernel/qk_thread.h"

struct qk_HandlerNode;

/// What a poll reports: fired removes the handler; status (bit 31 set) stops the computation.
struct qk_PollResult {
    std::uint32_t fired;  ///< non-zero: remove the handler
    qk_Status status;     ///< a failure stops the computation
};

/// A handler's poll: fills `result` for the handler of `node`, whose object's payload it gets.
using qk_PollFunction = qk_Status (*)(void* payload, qk_PollResult* result, qk_HandlerNode* node);

/// One handler of a thread's chain: its object, poll function and id.
struct qk_HandlerNode {
    qk_Handle object;           ///< the handler's object; empty for block markers
    qk_PollFunction poll;       ///< null for block markers
    std::uint32_t id;           ///< the registration's id
    std::uint32_t reserved[2];  ///< unused
    qk_HandlerNode* prev;       ///< the newer neighbour in the chain
    qk_HandlerNode* next;       ///< the older neighbour in the chain
};

/// The id of a registration that holds nothing.
inline constexpr std::uint32_t qk_kNoHandler = 0xFFFFFFFF;

/// A registration of a handler on a thread's chain, by which it is removed again.
struct qk_HandlerRegistration {
    std::uint32_t id;     ///< qk_kNoHandler when nothing is registered
    qk_ThreadRef thread;  ///< the thread whose chain holds the handler or block
};

/// Timeout policy, the payload of the objects that qk_addTimeoutHandler creates.
struct qk_TimeoutPolicy {
    std::uint32_t kind;         ///< 3: a timeout
    qk_Status status;           ///< reported on expiry
    double deadline;            ///< performance-counter ticks; 0 or less: due at once
    double interval;            ///< seconds
    std::uint32_t counters[2];  ///< kept for the record's layout
    std::uint32_t isClone;      ///< 1 in a copy another thread inherited
    std::uint32_t wasCloned;    ///< 1 once a thread inherited a copy
    std::uint32_t flags[3];     ///< kept for the record's layout
    qk_Handle link;             ///< empty for kind 3
};

/// A registration that holds nothing.
qk_Status qk_handlerRegistrationInit(qk_HandlerRegistration* registration);
/// Seconds >= 0 and a failing status, else 0x80000002. A null thread is the calling thread.
qk_Status qk_addTimeoutHandler(qk_HandlerRegistration* registration, const qk_ThreadRef* thread,
                               double seconds, qk_Status status);
/// Puts a handler of `object` and `poll` at the front of the thread's chain (null: the calling
/// thread's).
qk_Status qk_registerHandler(qk_HandlerRegistration* registration, const qk_ThreadRef* thread,
                             const qk_Handle* object, qk_PollFunction poll);
/// Removes the registration's handler or block from its thread's chain (nothing for a thread
/// that has exited) and empties the registration.
qk_Status qk_unregisterHandlers(qk_HandlerRegistration* registration);
/// Polls the calling thread's chain, newest handler first; the first failure, else 0.
qk_Status qk_checkTimeouts();
/// Copies the source thread's handlers into the receiving thread's chain as one block.
qk_Status qk_inheritThreadHandlers(qk_HandlerRegistration* registration,
                                   const qk_ThreadRef* receiver, const qk_ThreadRef* source);

/// Seconds to a deadline in performance-counter ticks.
qk_Status qk_timeoutDeadline(double seconds, double* deadline);
/// The poll function of timeout policies.
qk_Status qk_pollTimeout(void* payload, qk_PollResult* result, qk_HandlerNode* node);

/// The clock behind the deadlines: the performance counter unless a test put its own in place.
struct qk_HandlerClock {
    qk_Status (*ticks)(double* now);                 ///< the clock now
    qk_Status (*frequency)(double* ticksPerSecond);  ///< its ticks per second
};
/// Null restores the performance counter.
void qk_setHandlerClock(const qk_HandlerClock* clock);
