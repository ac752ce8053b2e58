/// \file
/// The acquisition layer's seams, which the property layer fills at start-up, and its start-up
/// row: the library's own wiring, not part of its public interface.
#pragma once

#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/unknown_fifo.h>

/// What the property-set layer gives a grey FIFO: a new detached set, its attachment to the
/// implementation (reads initial values from it, sends others), and its deletion.
struct qs_AcqPropsMaker {
    qcAnalogAcqProps* (*create)();
    void (*attach)(qcAnalogAcqProps& set, qc_AcqFifo& implementation);
    void (*destroy)(qcAnalogAcqProps* set) noexcept;
};
/// Installs the maker (null: none; a FIFO then has no property set) and answers the one it
/// replaces. Meant for start-up.
const qs_AcqPropsMaker* qf_setAcqPropsMaker(const qs_AcqPropsMaker* maker);

/// What the property layer gives a driver FIFO: a new query over its property-support interface
/// (43, null when the driver offers none; the FIFO raises the driver's errors), the property set
/// the query hands out, and the query's deletion.
struct qs_PropertyQueryMaker {
    qc_UnknownAcqPropertyQuery* (*create)(qcIPropertySupport* support,
                                          const qc_UnknownAcqFifo& fifo);
    void (*setPropertySet)(qc_UnknownAcqPropertyQuery& query, qcAcqProps* set);
    void (*destroy)(qc_UnknownAcqPropertyQuery* query) noexcept;
};
/// Installs the maker (null: none; FIFOs made then have no query) and answers the one it replaces.
/// Meant for start-up.
const qs_PropertyQueryMaker* qf_setPropertyQueryMaker(const qs_PropertyQueryMaker* maker);

/// Start-up: registers the FIFO errors (fifo/acqfifo.h) (called by qf_initFifoLayer, the layer's
/// row); the acquired image's error has a row of its own (qf_registerAcqImageTypes,
/// std/startup/startup.h).
void qf_registerFifoTypes();
