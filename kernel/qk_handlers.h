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

#include <tqx/kernel/qk_status.h>
#include <tqx/kernel/qk_thread.h>

struct qk_HandlerNode;

/// What a poll reports: fired removes the handler; status (bit 31 set) stops the computation.
struct qk_PollResult {
    /// Non-zero: the handler is done and leaves the chain.
    std::uint32_t fired;
    /// A failing status stops the computation that polled.
    qk_Status status;
};

/// A handler's poll: given its object's payload, it fills *result; its own failure also stops the
/// poll.
using qk_PollFunction = qk_Status (*)(void* payload, qk_PollResult* result, qk_HandlerNode* node);

/// One entry of a thread's handler chain, made by qk_registerHandler or qk_addTimeoutHandler.
struct qk_HandlerNode {
    qk_Handle object;  ///< the handler's object; empty for block markers
    /// Called by qk_checkTimeouts.
    qk_PollFunction poll;
    /// The id its registration holds, shared by the entries of one block.
    std::uint32_t id;
    /// Zero.
    std::uint32_t reserved[2];
    /// The newer neighbour in the chain.
    qk_HandlerNode* prev;
    /// The older neighbour in the chain.
    qk_HandlerNode* next;
};

/// A registration's id while it holds nothing.
inline constexpr std::uint32_t qk_kNoHandler = 0xFFFFFFFF;

/// What a caller keeps to take its handler or inherited block off the chain again: set up with
/// qk_handlerRegistrationInit, filled by qk_addTimeoutHandler, qk_registerHandler or
/// qk_inheritThreadHandlers, emptied by qk_unregisterHandlers.
struct qk_HandlerRegistration {
    std::uint32_t id;     ///< qk_kNoHandler when nothing is registered
    qk_ThreadRef thread;  ///< the thread whose chain holds the handler or block
};

/// Timeout policy, the payload of the objects that qk_addTimeoutHandler creates.
struct qk_TimeoutPolicy {
    /// 3: a deadline policy.
    std::uint32_t kind;  // 3
    qk_Status status;    ///< reported on expiry
    double deadline;     ///< performance-counter ticks; 0 or less: due at once
    double interval;     ///< seconds
    /// Zero: kept for the record's layout.
    std::uint32_t counters[2];
    /// 1 for a policy copied into another thread's chain.
    std::uint32_t isClone;
    /// 1 once the policy was copied into another chain.
    std::uint32_t wasCloned;
    /// Zero: kept for the record's layout.
    std::uint32_t flags[3];
    qk_Handle link;  ///< empty for kind 3
};

/// An empty registration, before any use.
qk_Status qk_handlerRegistrationInit(qk_HandlerRegistration* registration);
/// Seconds >= 0 and a failing status, else 0x80000002. A null thread is the calling thread.
qk_Status qk_addTimeoutHandler(qk_HandlerRegistration* registration, const qk_ThreadRef* thread,
                               double seconds, qk_Status status);
/// Puts a handler (its object and poll function) on a thread's chain (null: the calling thread).
qk_Status qk_registerHandler(qk_HandlerRegistration* registration, const qk_ThreadRef* thread,
                             const qk_Handle* object, qk_PollFunction poll);
/// Takes the registration's handler or block off its thread's chain and empties it; an empty
/// registration is left as it is.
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
    /// The current time in ticks.
    qk_Status (*ticks)(double* now);
    /// Ticks per second.
    qk_Status (*frequency)(double* ticksPerSecond);
};
/// Null restores the performance counter.
void qk_setHandlerClock(const qk_HandlerClock* clock);
