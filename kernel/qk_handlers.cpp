/*
 * Keeps, for each kernel thread object, a doubly linked chain of handlers behind a head node that
 * is no handler itself, and implements the deadline policies polled through it. Registration
 * builds a node and links it directly behind the head, a poll walks from there towards older
 * nodes, and removal finds nodes by the id kept in the registration. These three work under the
 * thread object's own lock, taken through ChainThread or, in the poll, directly. Deadlines are
 * absolute tick counts of one replaceable process-wide clock. Inheriting copies a chain into
 * another thread's as a block between two marker nodes, so that one id removes it whole.
 */
#include <atomic>
#include <cfloat>
#include <cmath>

#include <tqx/kernel/internal/qk_thread.h>
#include <tqx/kernel/qk_handlers.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/kernel/qk_timer.h>

namespace {

// The clock behind deadlines: the performance counter.
qk_Status performanceTicks(double* now) {
    qk_Ticks t{};
    const qk_Status s = qk_readPerformanceCounter(&t);
    return qk_failed(s) ? s : qk_ticksToDouble(&t, now);
}

qk_Status performanceFrequency(double* ticksPerSecond) {
    std::uint64_t f = 0;
    const qk_Status s = qk_queryPerformanceFrequency(&f);
    if (qk_failed(s)) return s;
    *ticksPerSecond = static_cast<double>(f);
    return qk_kOk;
}

const qk_HandlerClock kPerformanceClock = {&performanceTicks, &performanceFrequency};
// Atomic because the clock can be exchanged while other threads are reading it for their polls.
std::atomic<const qk_HandlerClock*> gClock{&kPerformanceClock};

qk_Status readClock(double* now, double* frequency) {
    const qk_HandlerClock* clock = gClock.load();
    qk_Status s = clock->ticks(now);
    if (qk_succeeded(s)) s = clock->frequency(frequency);
    // Written as a negated comparison so that NaN is refused along with zero and negative values;
    // qk_timeoutDeadline divides by this frequency.
    if (qk_succeeded(s) && !(*frequency > 0)) s = qk_kFailure;
    return s;
}

std::atomic<std::uint32_t> gHandlerIds{0};

// Ids start at 1. When the counter reaches 0xFFFFFFFF, the value that marks an empty registration,
// a second draw skips it and wraps to 0.
std::uint32_t newHandlerId() {
    std::uint32_t id = gHandlerIds.fetch_add(1, std::memory_order_relaxed) + 1;
    if (id == qk_kNoHandler) id = gHandlerIds.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

// Timeout policies: the policy fields, then the policy's own object header, in one block.
struct PolicyBlock {
    // Must stay the first member: the object's payload is the block's address, and qk_pollTimeout
    // and cloneObject cast that payload straight to qk_TimeoutPolicy.
    qk_TimeoutPolicy policy;
    qk_Object header;
};

qk_Status destroyPolicy(void** payloadField, std::uint64_t) {
    // The payload field lies inside the block that goes here.
    auto* block = static_cast<PolicyBlock*>(*payloadField);
    // The link lives in the block, so it is released before the block is freed.
    qk_Status s = qk_handleRelease(&block->policy.link);
    void* p = block;
    return qk_firstFailure(s, qk_free(&p));
}

const qk_ObjectTable kPolicyTable = {&destroyPolicy, &qk_objectAddRefAtomic,
                                     &qk_objectReleaseAtomic};
const qk_ObjectDescriptor kPolicyDescriptor = {0, nullptr, &kPolicyTable};

// A new policy object in `handle` (which takes the first reference).
qk_Status newPolicy(const qk_TimeoutPolicy& fields, qk_Handle* handle) {
    void* p = nullptr;
    qk_Status s = qk_allocZeroed(sizeof(PolicyBlock), &p);
    if (qk_failed(s)) return s;
    auto* block = static_cast<PolicyBlock*>(p);
    block->policy = fields;
    // The structure copy duplicated the link's bits without taking a reference. Clearing it keeps
    // the failure path below from releasing a reference that belongs to the caller's fields.
    block->policy.link = nullptr;
    s = qk_objectInit(&block->header, block, &kPolicyDescriptor);
    if (qk_succeeded(s)) s = qk_handleInitCopy(&block->policy.link, &fields.link);
    if (qk_succeeded(s)) s = qk_handleInit(handle, &block->header);
    if (qk_failed(s)) {
        qk_handleRelease(&block->policy.link);
        qk_free(&p);
    }
    return s;
}

// Nodes.
qk_Status newNode(const qk_Handle* object, qk_PollFunction poll, std::uint32_t id,
                  qk_HandlerNode** node) {
    void* p = nullptr;
    const qk_Status s = qk_allocZeroed(sizeof(qk_HandlerNode), &p);
    if (qk_failed(s)) return s;
    auto* n = static_cast<qk_HandlerNode*>(p);
    n->poll = poll;
    n->id = id;
    // The node takes a reference of its own, so callers still release theirs. Block markers and
    // the chain's head pass no object.
    if (object && *object) qk_handleCopy(&n->object, object);
    *node = n;
    return qk_kOk;
}

qk_Status freeNode(qk_HandlerNode* node) {
    qk_Status s = qk_handleRelease(&node->object);
    void* p = node;
    return qk_firstFailure(s, qk_free(&p));
}

// The head needs no special case: it precedes the first handler, so a handler in a chain has a
// predecessor whose next pointer can be updated.
void unlink(qk_HandlerNode* node) {
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    node->prev = node->next = nullptr;
}

// Links the run first..last in front of the chain's first node.
void linkFront(qk_HandlerNode* head, qk_HandlerNode* first, qk_HandlerNode* last) {
    last->next = head->next;
    if (head->next) head->next->prev = last;
    head->next = first;
    first->prev = head;
}

// Goes on after a failure so that the rest of the run is still freed, and returns the first
// failure.
qk_Status freeRun(qk_HandlerNode* first) {
    qk_Status s = qk_kOk;
    while (first) {
        qk_HandlerNode* next = first->next;
        s = qk_firstFailure(s, freeNode(first));
        first = next;
    }
    return s;
}

// A thread object resolved for a chain operation, with a reference held for the operation.
class ChainThread {
  public:
    // A null pointer means the calling thread, while a reference without an object is an error.
    // The constructor can only store the failure; lock() returns it.
    explicit ChainThread(const qk_ThreadRef* given) {
        if (given) {
            if (!given->object) {
                status_ = qk_kEmptyThreadRef;
                return;
            }
            status_ = qk_threadRefInitCopy(&ref_, given);
        } else {
            status_ = qk_currentThreadRefInit(&ref_);
        }
    }
    // Releases the reference but does not leave the lock, so each path after a successful lock()
    // has to go through unlock().
    ~ChainThread() { qk_threadRefRelease(&ref_); }
    qk_ThreadObject* object() const { return ref_.object; }
    const qk_ThreadRef* ref() const { return &ref_; }

    // Takes the object's lock; 0x800000C4 when the thread is exiting or its chain is gone.
    qk_Status lock() {
        if (qk_failed(status_)) return status_;
        qk_ThreadObject* o = ref_.object;
        if (std::atomic_ref<std::uint32_t>(o->exiting).load(std::memory_order_acquire) ||
            !o->handlerChain)
            return qk_kThreadExiting;
        const qk_Status s = qk_threadLockEnter(&o->lock, nullptr);
        if (qk_failed(s)) return s;
        // Looked at again because the chain may have been destroyed while this thread waited for
        // the lock.
        if (!o->handlerChain) {
            qk_threadLockLeave(&o->lock);
            return qk_kThreadExiting;
        }
        locked_ = true;
        return qk_kOk;
    }
    // Passes the operation's status through and adds a failure of leaving only when the operation
    // itself succeeded.
    qk_Status unlock(qk_Status s) {
        if (locked_) s = qk_firstFailure(s, qk_threadLockLeave(&ref_.object->lock));
        locked_ = false;
        return s;
    }
    qk_HandlerNode* head() const { return ref_.object->handlerChain; }

  private:
    qk_ThreadRef ref_{nullptr};
    qk_Status status_ = qk_kOk;
    bool locked_ = false;
};

// Call with the chain's lock held. An id that is not found counts as success, since a handler that
// fired has already left the chain during a poll.
qk_Status removeId(qk_HandlerNode* head, std::uint32_t id) {
    qk_HandlerNode* n = head->next;
    while (n && n->id != id) n = n->next;
    if (!n) return qk_kOk;
    if (n->poll) {
        unlink(n);
        return freeNode(n);
    }
    // A block: from its opening marker up to and including the closing one.
    qk_Status s = qk_kOk;
    // Both markers carry the same id and no poll function, so this flag keeps the opening marker
    // from being taken for the closing one. For marker 7, copies 5 and 6, marker 7, the loop frees
    // all four nodes and stops. Nodes between the markers have ids of their own, also when they
    // are copies of another block's markers.
    bool first = true;
    while (n) {
        qk_HandlerNode* next = n->next;
        const bool closing = !first && n->id == id && !n->poll;
        unlink(n);
        s = qk_firstFailure(s, freeNode(n));
        if (closing) break;
        first = false;
        n = next;
    }
    return s;
}

// A copy of a node's object for another thread: timeout policies are cloned (their current
// deadline included); other handlers' objects are shared.
qk_Status cloneObject(const qk_HandlerNode* node, qk_Handle* clone) {
    *clone = nullptr;
    if (!node->object) return qk_kOk;
    // A poll rewrites its policy's deadline, so a policy shared by two chains would be changed
    // under two different locks and one thread's renewal would move the other's deadline.
    if (node->poll != &qk_pollTimeout) return qk_handleCopy(clone, &node->object);
    void* payload = nullptr;
    qk_handleGetPayload(&node->object, &payload);
    auto* source = static_cast<qk_TimeoutPolicy*>(payload);
    qk_TimeoutPolicy fields = *source;
    fields.isClone = 1;
    fields.wasCloned = 0;
    const qk_Status s = newPolicy(fields, clone);
    if (qk_succeeded(s)) source->wasCloned = 1;
    return s;
}

}  // namespace

namespace tqx::kernel {

qk_Status handlerChainCreate(qk_HandlerNode** head) {
    qk_HandlerNode* h = nullptr;
    const qk_Status s = newNode(nullptr, nullptr, qk_kNoHandler, &h);
    if (qk_succeeded(s)) *head = h;
    return s;
}

// Frees the head together with the handlers behind it. The pointer is cleared even when a release
// failed, so a second call does nothing.
qk_Status handlerChainDestroy(qk_HandlerNode** head) {
    if (!*head) return qk_kOk;
    const qk_Status s = freeRun(*head);
    *head = nullptr;
    return s;
}

}  // namespace tqx::kernel

// Only the pointer is kept, so the clock must outlive its use. Deadlines already computed stay in
// the previous clock's ticks.
void qk_setHandlerClock(const qk_HandlerClock* clock) {
    gClock.store(clock ? clock : &kPerformanceClock);
}

qk_Status qk_timeoutDeadline(double seconds, double* deadline) {
    if (!deadline) return qk_kBadArgument;
    // Zero, negative and NaN values are handed back unchanged without reading the clock.
    if (!(seconds > 0)) {
        *deadline = seconds;
        return qk_kOk;
    }
    // At 10,000,000 ticks per second and a current count of 1,000,000, 2.5 seconds give
    // 26,000,000. A span whose product would overflow becomes infinity, a deadline that no finite
    // clock value reaches.
    double now = 0;
    double frequency = 0;
    const qk_Status s = readClock(&now, &frequency);
    if (qk_failed(s)) return s;
    *deadline = seconds >= DBL_MAX / frequency ? HUGE_VAL : frequency * seconds + now;
    return qk_kOk;
}

qk_Status qk_pollTimeout(void* payload, qk_PollResult* result, qk_HandlerNode*) {
    if (!payload || !result) return qk_kBadArgument;
    auto* policy = static_cast<qk_TimeoutPolicy*>(payload);
    if (policy->deadline <= 0) {
        result->fired = 1;
        result->status = qk_kOk;
        return qk_timeoutDeadline(policy->interval, &policy->deadline);
    }
    double now = 0;
    double frequency = 0;
    const qk_Status s = readClock(&now, &frequency);
    if (qk_failed(s)) return s;
    // Leaves the result as the caller preset it, which in qk_checkTimeouts means not fired and no
    // failure.
    if (now < policy->deadline) return qk_kOk;
    // Noticed long after the deadline (the process was stopped meanwhile): the policy goes quietly.
    const bool late = now > policy->deadline + 1.6 * frequency;
    // With 1000 ticks per second and a deadline of 5000, a poll at 6000 reports the policy's
    // status and keeps the handler, while one at 7000, past 6600, removes it without a failure.
    result->fired = late ? 1 : 0;
    result->status = late ? qk_kOk : policy->status;
    // The next deadline counts from now, not from the old one, so a handler that stays in the
    // chain reports again only after another full interval.
    return qk_timeoutDeadline(policy->interval, &policy->deadline);
}

qk_Status qk_handlerRegistrationInit(qk_HandlerRegistration* registration) {
    if (!registration) return qk_kBadArgument;
    registration->id = qk_kNoHandler;
    registration->thread.object = nullptr;
    return qk_kOk;
}

// A registration holds one id, so pass an empty one: a second registration overwrites the id
// needed to remove the first handler.
qk_Status qk_registerHandler(qk_HandlerRegistration* registration, const qk_ThreadRef* thread,
                             const qk_Handle* object, qk_PollFunction poll) {
    if (!registration) return qk_kBadArgument;
    ChainThread t(thread);
    qk_Status s = t.lock();
    if (qk_failed(s)) return s;
    qk_HandlerNode* node = nullptr;
    const std::uint32_t id = newHandlerId();
    s = newNode(object, poll, id, &node);
    if (qk_succeeded(s)) linkFront(t.head(), node, node);
    s = t.unlock(s);
    if (qk_failed(s)) return s;
    registration->id = id;
    return qk_threadRefAssign(&registration->thread, t.ref());
}

qk_Status qk_addTimeoutHandler(qk_HandlerRegistration* registration, const qk_ThreadRef* thread,
                               double seconds, qk_Status status) {
    // The negated comparison also refuses NaN. A succeeding status is refused because expiry could
    // then not stop the computation.
    if (!registration || !(seconds >= 0) || qk_succeeded(status)) return qk_kBadArgument;
    qk_TimeoutPolicy fields{};
    fields.kind = 3;
    fields.status = status;
    fields.interval = seconds;
    qk_Status s = qk_timeoutDeadline(seconds, &fields.deadline);
    if (qk_failed(s)) return s;
    qk_Handle policy = nullptr;
    s = newPolicy(fields, &policy);
    if (qk_failed(s)) return s;
    s = qk_registerHandler(registration, thread, &policy, &qk_pollTimeout);
    // The chain's node holds its own reference; on failure this was the only one.
    return qk_firstFailure(s, qk_handleRelease(&policy));
}

// May be called from a thread other than the one that owns the chain. The registration is emptied
// even when removal fails, so a repeated call finds nothing to do.
qk_Status qk_unregisterHandlers(qk_HandlerRegistration* registration) {
    if (!registration) return qk_kBadArgument;
    qk_Status s = qk_kOk;
    if (registration->id != qk_kNoHandler && registration->thread.object) {
        ChainThread t(&registration->thread);
        s = t.lock();
        if (qk_succeeded(s)) s = t.unlock(removeId(t.head(), registration->id));
        // A thread that has exited has no chain left to remove the handler from.
        if (s == qk_kThreadExiting) s = qk_kOk;
    }
    registration->id = qk_kNoHandler;
    return qk_firstFailure(s, qk_threadRefRelease(&registration->thread));
}

qk_Status qk_checkTimeouts() {
    qk_ThreadObject* self = nullptr;
    qk_Status s = qk_currentThreadObject(&self);
    if (qk_failed(s)) return s;
    if (std::atomic_ref<std::uint32_t>(self->exiting).load(std::memory_order_acquire) ||
        !self->handlerChain)
        return qk_kThreadExiting;
    // Held through the whole walk, poll functions included, so another thread's registration or
    // removal waits until the walk ends.
    s = qk_threadLockEnter(&self->lock, nullptr);
    if (qk_failed(s)) return s;
    qk_Status running = qk_kOk;
    qk_HandlerNode* node = self->handlerChain ? self->handlerChain->next : nullptr;
    while (node && qk_succeeded(running)) {
        // Read before the poll, since a handler that fires is freed below.
        qk_HandlerNode* next = node->next;
        if (node->poll) {
            void* payload = nullptr;
            qk_handleGetPayload(&node->object, &payload);
            qk_PollResult result{0, qk_kOk};
            const qk_Status p = node->poll(payload, &result, node);
            if (qk_failed(p)) {
                running = p;
                break;
            }
            if (result.fired) {
                unlink(node);
                const qk_Status f = freeNode(node);
                if (qk_failed(f)) {
                    running = f;
                    break;
                }
            }
            // Taken after the removal, so a handler can both leave the chain and stop the
            // computation. A failure here ends the walk, and older handlers are not polled this
            // time.
            running = result.status;
        }
        node = next;
    }
    return qk_firstFailure(running, qk_threadLockLeave(&self->lock));
}

qk_Status qk_inheritThreadHandlers(qk_HandlerRegistration* registration,
                                   const qk_ThreadRef* receiver, const qk_ThreadRef* source) {
    if (!registration) return qk_kBadArgument;
    ChainThread to(receiver);
    ChainThread from(source);
    registration->id = qk_kNoHandler;
    qk_Status s = qk_threadRefAssign(&registration->thread, to.ref());
    if (qk_failed(s)) return s;
    if (!to.object() || !from.object()) return qk_kEmptyThreadRef;
    // Nothing is copied within one thread; the registration then names the thread but holds no id.
    if (to.object() == from.object()) return qk_kOk;

    // Copies of the source's nodes, each put in front of the last: the local run is reversed.
    qk_HandlerNode* first = nullptr;
    qk_HandlerNode* last = nullptr;
    s = from.lock();
    if (qk_failed(s)) return s;
    for (qk_HandlerNode* n = from.head()->next; n && qk_succeeded(s); n = n->next) {
        qk_Handle clone = nullptr;
        s = cloneObject(n, &clone);
        qk_HandlerNode* copy = nullptr;
        if (qk_succeeded(s)) s = newNode(&clone, n->poll, newHandlerId(), &copy);
        // The copy has its own reference by now; if making the node failed, this drops the one
        // cloneObject took.
        qk_handleRelease(&clone);
        if (qk_failed(s)) break;
        copy->next = first;
        if (first) first->prev = copy;
        first = copy;
        if (!last) last = copy;
    }
    // The source is unlocked before the receiver is locked. Holding both could deadlock two
    // threads that inherit from each other.
    s = from.unlock(s);
    if (qk_failed(s) || !first) {
        freeRun(first);
        return s;
    }

    // Both markers are allocated before the receiver's lock is taken, so once it is held only
    // pointers change and the block goes in complete. Source handlers 9, 8, 7, newest first, end
    // up as marker, copies of 7, 8, 9, marker.
    const std::uint32_t id = newHandlerId();
    qk_HandlerNode* open = nullptr;
    qk_HandlerNode* close = nullptr;
    s = newNode(nullptr, nullptr, id, &open);
    if (qk_succeeded(s)) s = newNode(nullptr, nullptr, id, &close);
    if (qk_succeeded(s)) s = to.lock();
    if (qk_failed(s)) {
        if (open) freeNode(open);
        if (close) freeNode(close);
        freeRun(first);
        return s;
    }
    open->next = first;
    first->prev = open;
    last->next = close;
    close->prev = last;
    linkFront(to.head(), open, close);
    s = to.unlock(qk_kOk);
    // Stored even if leaving the lock failed, because the block is in the chain and the caller
    // needs the id to remove it.
    registration->id = id;
    return s;
}
