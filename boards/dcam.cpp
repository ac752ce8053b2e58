/*
 * Presents a driver's camera as a board that sorts by its own identity. The constructor collects
 * the camera interfaces from the driver's board interface, the identifier and order value are read
 * through them on demand, and compare combines the two for the list's first sort.
 */
#include <string>

#include <tqx/boards/dcam.h>

qc1394DCAM::qc1394DCAM(qc_BoardRecord* record, qcIUnknown* boardInterface)
    : qcUnknownFG(record, boardInterface) {
    // `this->` reaches the base's accessor, which the parameter of the same name hides.
    qcIUnknown* board = this->boardInterface();
    camera_ = qf_askInterface<qcIDcamCamera>(board, qeIIdDcamCamera);
    camera77_ = qf_askInterface<qcIUnknown>(board, qeIIdDcamCamera77);
    camera85_ = qf_askInterface<qcIUnknown>(board, qeIIdDcamCamera85);
    camera88_ = qf_askInterface<qcIUnknown>(board, qeIIdDcamCamera88);
    camera94_ = qf_askInterface<qcIUnknown>(board, qeIIdDcamCamera94);
    identifier_ = qf_askInterface<qcIDcamIdentifier>(board, qeIIdDcamCamera101);
}

qc1394DCAM::~qc1394DCAM() {
    qc1394DCAM::releaseDriver();
}

// Callback objects go first, while the camera interfaces are still held, and the base's part last.
// Afterwards identifier answers an empty text and orderValue 0.
void qc1394DCAM::releaseDriver() {
    callbackObject_.reset();
    busEventObject_.reset();
    camera_.reset();
    camera77_.reset();
    camera85_.reset();
    camera88_.reset();
    camera94_.reset();
    identifier_.reset();
    qcUnknownFG::releaseDriver();
}

std::wstring qc1394DCAM::identifier() const {
    if (!identifier_) return std::wstring();
    qcIDcamIdentifier* id = identifier_.get();
    // Read exactly as far as the count the driver reports, which the reader bounds.
    return qf_readCountedText(qeIIdDcamCamera101, 4, [&](uint32_t* count, char16_t* buffer) {
        if (const int32_t r = id->table->identifier(id, count, buffer)) raiseBoardDriverError(r);
    });
}

q_Int32 qc1394DCAM::orderValue() const {
    int32_t value = 0;
    if (!camera_) return value;
    if (const int32_t r = camera_->table->order(camera_.get(), &value)) raiseBoardDriverError(r);
    return value;
}

// Boards of another class give 0, which leaves the order to the type names. Both keys are read
// from the driver at each comparison.
q_Int32 qc1394DCAM::compare(const qcBoard* first, const qcBoard* second) const {
    const auto* a = dynamic_cast<const qc1394DCAM*>(first);
    const auto* b = dynamic_cast<const qc1394DCAM*>(second);
    if (!a || !b) return 0;
    // UTF-16 code units, unsigned; a proper prefix sorts first.
    const int byId = qf_toDriverText(a->identifier()).compare(qf_toDriverText(b->identifier()));
    if (byId != 0) return byId < 0 ? -1 : 1;
    // Reached only with equal identifiers: order values 3 and 7 give -1. Comparing avoids the
    // overflow a subtraction could cause.
    const q_Int32 va = a->orderValue(), vb = b->orderValue();
    return va == vb ? 0 : va > vb ? 1 : -1;
}

qcUnknownFG* qf_make1394DCAMBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    // Only a probe: the constructor asks for the interface again and keeps its own reference.
    if (!qf_askInterface<qcIDcamCamera>(boardInterface, qeIIdDcamCamera)) return nullptr;
    return new qc1394DCAM(record, boardInterface);
}
