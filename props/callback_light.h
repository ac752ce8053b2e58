/// \file
/// The application's callbacks for completed acquisitions, overruns and moved parts, and the six
/// values of a light controller.
#pragma once

#include <tqx/boards/callback.h>
#include <tqx/props/prop_rows.h>
#include <tqx/std/handle.h>

/// A callback property holds one counted callback and hands it to the FIFO when set or loaded;
/// attaching passes nothing. It archives the callback as a persistent-object pointer: a callback
/// that is not also a qcPersistent is stored as the null pointer, and a loaded object that is no
/// callback gives an empty handle (an object that the record created is freed).
#define qmCallbackProperty(C, name, Name)                                 \
    class C : public virtual qcPersistent {                               \
      public:                                                             \
        C() = default;                                                    \
        void attach(qc_AcqFifo* fifo);                                    \
        const qcPtrHandle<qcCallback>& name() const { return callback_; } \
        /* Attached, the FIFO gets the handle first; empty is allowed. */ \
        void set##Name(const qcPtrHandle<qcCallback>& callback);          \
        int archive(qcArchive& a) override;                               \
                                                                          \
      private:                                                            \
        qcPtrHandle<qcCallback> callback_;                                \
        qc_AcqFifo* fifo_ = nullptr;                                      \
    }

qmCallbackProperty(qcCompleteCallbackProp, completeCallback, CompleteCallback);
qmCallbackProperty(qcOverrunCallbackProp, overrunCallback, OverrunCallback);
qmCallbackProperty(qcMovePartCallbackProp, movePartCallback, MovePartCallback);
#undef qmCallbackProperty

/// X(C, type, name, Name, default, rule, FIFO operation, first archive version)
#define qmLightPropRows(X, C)                                                              \
    X(C, double, value2001, Value2001, 0.0, qf_inUnitRange, &qc_AcqFifo::setLight2001, 0)  \
    X(C, double, value2002, Value2002, 0.0, qf_inUnitRange, &qc_AcqFifo::setLight2002, 0)  \
    X(C, double, value2003, Value2003, 0.03, qf_atLeastZero, &qc_AcqFifo::setLight2003, 0) \
    X(C, q_Int32, value2004, Value2004, -1, qf_anyValue, &qc_AcqFifo::setLight2004, 0)     \
    X(C, double, value2006, Value2006, 0.0, qf_inUnitRange, &qc_AcqFifo::setLight2006, 0)  \
    X(C, double, value2007, Value2007, 0.0, qf_inUnitRange, &qc_AcqFifo::setLight2007, 0)

// clang-format off
/// Loading reads all six values before it applies any, so a refused value in the archive leaves
/// nothing changed before it. The light callback is only held, never sent or archived.
class qcLightProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyError(NotSupported)
    qmPropertyRows(qcLightProp, qmLightPropRows)

    /// The light controller's callback, held for the program only.
    ///@{
    const qcPtrHandle<qcCallback1<const void*>>& lightCallback() const { return lightCallback_; }
    void setLightCallback(const qcPtrHandle<qcCallback1<const void*>>& callback) {
        lightCallback_ = callback;
    }
    ///@}

  private:
    qcPtrHandle<qcCallback1<const void*>> lightCallback_;
};
// clang-format on
