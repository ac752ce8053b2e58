/*
 * Makes the board that fits a driver: a factory probes the loader's board interface for its model
 * interfaces and answers null when it finds none. The parallel-IO models share one path, in which
 * makePIOModel builds the board over the model interface, and creating the board's implementation
 * later makes the lines and sends the default configuration code. Teardown goes through
 * releaseDriver from the derived class down to the base. Its steps must bear being repeated,
 * because the destructors call it as well.
 */
#include <new>

#include <tqx/boards/ioconfig.h>
#include <tqx/boards/models.h>

// --- Boards with parallel IO ---------------------------------------------------------------------

qc_PIOBoard::qc_PIOBoard(qc_BoardRecord* record, qcIUnknown* modelInterface, q_UInt32 defaultCode)
    : qcUnknownFG(record, modelInterface), defaultCode_(defaultCode) {
    // The board part holds one reference; this copy gets its own.
    if (modelInterface) {
        // The handle made next adopts a reference instead of adding one, so without this call the
        // interface would be released once too often.
        modelInterface->table->AddRef(qf_driverUnknown(modelInterface));
        model_ = qcDriverRef<qcIUnknown>(modelInterface);
    }
}

// Derived parts are already gone here, so the call names this class's own version. For a Kite this
// is a second pass, over handles that its own release has emptied.
qc_PIOBoard::~qc_PIOBoard() {
    qc_PIOBoard::releaseDriver();
}

void qc_PIOBoard::releaseDriver() {
    // The lines go while the model interface they were obtained from is still held; the base part,
    // with the other reference, goes last.
    releaseLines();
    model_.reset();
    qcUnknownFG::releaseDriver();
}

// Without a frame grabber there is no implementation and no line. Errors while reading the lines
// go on to the caller, whereas attachLines only reports a driver's refusal of the default code.
qc_FrameGrabber* qc_PIOBoard::createImplementation() {
    qc_UnknownFrameGrabber* fg = frameGrabber();
    if (!fg) return nullptr;
    attachLines(qf_makeUnknownIOLineSet(model_.get(), fg), defaultCode_, fg);
    return fg;
}

// Only the answer of the probe is kept; its reference is dropped at once, so releaseDriver has
// nothing more to do for it.
qc_FinchLarkBoard::qc_FinchLarkBoard(qc_BoardRecord* record, qcIUnknown* modelInterface,
                                     q_UInt32 code)
    : qc_PIOBoard(record, modelInterface, code),
      option_(static_cast<bool>(qf_askInterface<qcIUnknown>(modelInterface, qeIIdModelOption))) {}

qcKite::qcKite(qc_BoardRecord* record, qcIUnknown* modelInterface, q_UInt32 code)
    : qc_PIOBoard(record, modelInterface, code),
      aux74_(qf_askInterface<qcIUnknown>(modelInterface, qeIIdKiteAux74)),
      aux87_(qf_askInterface<qcIUnknown>(modelInterface, qeIIdKiteAux87)),
      aux90_(qf_askInterface<qcIUnknown>(modelInterface, qeIIdKiteAux90)) {}

qcKite::~qcKite() {
    qcKite::releaseDriver();
}

void qcKite::releaseDriver() {
    // All three go with the driver: after the release the module may be unloaded.
    aux90_.reset();
    aux74_.reset();
    aux87_.reset();
    qc_PIOBoard::releaseDriver();
}

// --- Rook ----------------------------------------------------------------------------------------

qcRook::qcRook(qc_BoardRecord* record, qcIUnknown* boardInterface)
    : qcUnknownFG(record, boardInterface),
      rook_(qf_askInterface<qcIUnknown>(boardInterface, qeIIdModelRook)) {}

qcRook::~qcRook() {
    qcRook::releaseDriver();
}

void qcRook::releaseDriver() {
    // This interface was obtained from the board interface, so it goes before the base part lets
    // that one go.
    rook_.reset();
    qcUnknownFG::releaseDriver();
}

// --- Factories -----------------------------------------------------------------------------------

namespace {

// A frame-grabber model over the probed model interface. The model takes over the probe's
// reference; the loader's board interface is released, as the board now speaks through the
// model interface. An allocation failure declines, leaving everything to the caller.
template <class Model>
qcUnknownFG* makePIOModel(qc_BoardRecord* record, qcIUnknown* boardInterface,
                          qcDriverRef<qcIUnknown>& model, q_UInt32 code) {
    // The probe handle still owns its reference while the constructor runs. On null it releases
    // that reference in the factory, and the record and board interface stay with the caller;
    // ownership moves only after success.
    Model* made = new (std::nothrow) Model(record, model.get(), code);
    if (!made) return nullptr;
    model.detach();
    boardInterface->table->Release(qf_driverUnknown(boardInterface));
    return made;
}

// The 32-bit variant of a model interface (64 and 67, operation 3); not checked for a status.
uint32_t variantOf(qcIUnknown* model) {
    auto* variant = reinterpret_cast<qcIModelVariant*>(model);
    // A call that writes nothing leaves 0, which selects qcEgretM or qcFinch.
    uint32_t value = 0;
    variant->table->variant(variant, &value);
    return value;
}

}  // namespace

qcUnknownFG* qf_makeEgretBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    auto model = qf_askInterface<qcIUnknown>(boardInterface, qeIIdModelEgret);
    if (!model) return nullptr;
    if (variantOf(model.get()) != 0)
        return makePIOModel<qcEgretC>(record, boardInterface, model, 8);
    return makePIOModel<qcEgretM>(record, boardInterface, model, 8);
}

qcUnknownFG* qf_makeEgretLBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    auto model = qf_askInterface<qcIUnknown>(boardInterface, qeIIdModelEgretL);
    return model ? makePIOModel<qcEgretL>(record, boardInterface, model, 8) : nullptr;
}

qcUnknownFG* qf_makePloverBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    auto model = qf_askInterface<qcIUnknown>(boardInterface, qeIIdModelPlover);
    return model ? makePIOModel<qcPlover>(record, boardInterface, model, 13) : nullptr;
}

qcUnknownFG* qf_makeHeronBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    auto model = qf_askInterface<qcIUnknown>(boardInterface, qeIIdModelHeron);
    return model ? makePIOModel<qcHeron>(record, boardInterface, model, 4) : nullptr;
}

// A driver that offers both interfaces becomes a Finch or a Lark. Here the variant also picks the
// code: 15 when it is not zero, else 14.
qcUnknownFG* qf_makeFinchLarkWrenBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    auto finchLark = qf_askInterface<qcIUnknown>(boardInterface, qeIIdModelFinchLark);
    auto wren = qf_askInterface<qcIUnknown>(boardInterface, qeIIdModelWren);
    if (finchLark) {
        wren.reset();  // 67 wins
        if (variantOf(finchLark.get()) != 0)
            return makePIOModel<qcLark>(record, boardInterface, finchLark, 15);
        return makePIOModel<qcFinch>(record, boardInterface, finchLark, 14);
    }
    return wren ? makePIOModel<qcWrenL>(record, boardInterface, wren, 26) : nullptr;
}

qcUnknownFG* qf_makeRookBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    auto probe = qf_askInterface<qcIUnknown>(boardInterface, qeIIdModelRook);
    if (!probe) return nullptr;
    // The probe only decides the claim, and qcRook asks for the interface again. The board
    // interface is not released here, since this board is built over it.
    return new (std::nothrow) qcRook(record, boardInterface);
}

qcUnknownFG* qf_makeKiteBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    auto model = qf_askInterface<qcIUnknown>(boardInterface, qeIIdModelKite);
    return model ? makePIOModel<qcKite>(record, boardInterface, model, 1) : nullptr;
}
