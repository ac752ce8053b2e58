/// \file
/// Application callbacks, and the objects through which driver threads call them.
///
/// A driver cannot hold library handles, so the library hands it a small callback object with a
/// plain table (qcICallbackFn, driver_interface.h) that owns one counted callback. Drivers call
/// on their own threads while the application replaces or empties the callback on its own: every
/// call takes its own reference under a short exclusion that the replacement shares, and runs the
/// callback outside it, so a replaced callback lives until its running calls are done. Nothing a
/// callback throws travels into the driver: it is written to the debugging channel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <tqx/boards/driver_interface.h>
#include <tqx/std/handle.h>

/// A callback without arguments, counted: the driver calls it on its own thread when an acquisition
/// completes, a frame overruns or the part may move. A program makes one with qf_makeCallback over
/// any function object.
class qcCallback : public qcRepBase {
  public:
    virtual void call() = 0;
};

/// A counted callback with one argument of type T (the acquisition report, an IO line's argument).
template <class T>
class qcCallback1 : public qcRepBase {
  public:
    virtual void call(T argument) = 0;
};

/// A callback over any function object.
template <class F>
class qcFunctionCallback : public qcCallback {
  public:
    explicit qcFunctionCallback(F f) : f_(std::move(f)) {}
    void call() override { f_(); }

  private:
    F f_;
};
/// A one-argument callback over any function object F, as qf_makeCallback makes the plain one.
template <class T, class F>
class qcFunctionCallback1 : public qcCallback1<T> {
  public:
    explicit qcFunctionCallback1(F f) : f_(std::move(f)) {}
    void call(T argument) override { f_(argument); }

  private:
    F f_;
};
template <class F>
qcPtrHandle<qcCallback> qf_makeCallback(F f) {
    return qcPtrHandle<qcCallback>(new qcFunctionCallback<F>(std::move(f)));
}
template <class T, class F>
qcPtrHandle<qcCallback1<T>> qf_makeCallback1(F f) {
    return qcPtrHandle<qcCallback1<T>>(new qcFunctionCallback1<T, F>(std::move(f)));
}

/// Writes what a callback let escape (the exception being handled) to the debugging channel.
/// Call it from a catch-all handler only; it throws nothing.
void qf_reportCallbackException() noexcept;

/// The exclusion and the count of running calls that a callback object keeps.
class qc_CallbackCalls {
  public:
    qc_CallbackCalls() = default;
    qc_CallbackCalls(const qc_CallbackCalls&) = delete;
    qc_CallbackCalls& operator=(const qc_CallbackCalls&) = delete;

    /// Waits until no call is running except those on the calling thread (a callback that ends
    /// what calls it must not wait for itself).
    void waitIdle();
    /// Deletes the object, or, while calls are still running in it (a callback ending its own
    /// FIFO runs in one), lets the last of them delete it as it ends.
    void dispose() noexcept;

  protected:
    virtual ~qc_CallbackCalls() = default;

    /// One running call: counted from its start until the guard goes. Constructed under lock_.
    class Running {
      public:
        explicit Running(qc_CallbackCalls& calls) noexcept;
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

      private:
        qc_CallbackCalls& calls_;
        const Running* outer_;
        friend class qc_CallbackCalls;
    };

    std::mutex lock_;

  private:
    std::condition_variable idle_;
    q_Int32 running_ = 0;    ///< guarded by lock_
    bool disposed_ = false;  ///< guarded by lock_
};

/// Deletes a callback object through dispose, for owners that hold one by unique_ptr.
struct qs_DisposeCallbackObject {
    void operator()(qc_CallbackCalls* object) const noexcept { object->dispose(); }
};

/// The callback a callback object holds: empty or one reference.
template <class C>
class qc_CallbackSlot : public qc_CallbackCalls {
  public:
    using Handle = qcPtrHandle<C>;

    /// Holds the new callback. The old one's reference goes outside the exclusion (its
    /// destructor is application code); the same object again changes nothing.
    void setCallback(Handle callback) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (callback.get() == held_.get()) return;
            std::swap(held_, callback);
        }
    }

  protected:
    /// Runs `body` with a reference of its own to the callback, or does nothing when empty.
    template <class Body>
    void callWith(Body&& body) {
        Handle callback;
        std::unique_lock<std::mutex> guard(lock_);
        if (!held_.get()) return;
        callback = held_;
        Running running(*this);
        guard.unlock();
        // The reference goes before the call stops counting: once idle, nothing holds it.
        try {
            body(*callback.get());
        } catch (...) {
            callback = Handle();
            throw;
        }
        callback = Handle();
    }

  private:
    Handle held_;
};

/// What a driver calls for one plain event.
class qcCallbackWrap : public qc_CallbackSlot<qcCallback> {
  public:
    qcCallbackWrap() noexcept = default;

    /// The face a driver is given; its second entry disposes of the object.
    qcICallbackFn* driverFace() noexcept { return &face_.iface; }

    /// Calls the callback when there is one; escaping exceptions are reported, not passed on.
    /// An empty handle given to setCallback makes the wrap inert.
    void invoke() noexcept;

  private:
    struct Face {
        qcICallbackFn iface;
        qcCallbackWrap* owner;
    };
    static const qcICallbackFn_Table kTable;

    Face face_{{&kTable}, this};
};
