/*
 * Wraps one board of a driver module as a board and frame grabber. qf_newDriverBoard reads the
 * board's type name and interface, lets the model factories claim it or falls back to a plain
 * qcUnknownFG, then attaches a qc_UnknownFrameGrabber. That object forwards calls to the driver's
 * interfaces and hands a non-zero result to raiseDriverError, which lets the module raise the
 * matching exception. FIFOs come from a creator function that must be registered first. Teardown
 * runs from the frame grabber to the board interface to the record, so driver interfaces go before
 * the module handles held beside them.
 */
#include <array>
#include <atomic>
#include <memory>

#include <tqx/boards/accelerator_proxy.h>
#include <tqx/boards/dcam.h>
#include <tqx/boards/features.h>
#include <tqx/boards/internal/seams.h>
#include <tqx/boards/models.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/formats/vidformat.h>
#include <tqx/std/except/errors.h>

namespace {

// Null until qf_setUnknownAcqFifoCreator stores a function; atomic, so it can be replaced while
// another thread makes a FIFO.
std::atomic<qf_UnknownAcqFifoCreator> gFifoCreator{nullptr};

// A board model claims a board by answering a new board over the record and the interface
// (taking both over), or declines with null. Tried in order: a board that offers several model
// interfaces becomes the first model that claims it.
using qf_BoardModelFactory = qcUnknownFG* (*)(qc_BoardRecord* record, qcIUnknown* boardInterface);
// The size must match the number of entries: with fewer, the rest would be null pointers, and
// qf_newDriverBoard calls each entry without a test.
constexpr std::array<qf_BoardModelFactory, 10> kModelFactories{
    &qf_makeEgretBoard,        &qf_makeEgretLBoard,        &qf_makePloverBoard,
    &qf_makeHeronBoard,        &qf_makeFinchLarkWrenBoard, &qf_makeRookBoard,
    &qf_make1394DCAMBoard,     &qf_makeKiteBoard,          &qf_makeGigEVisionBoard,
    &qf_makeImagingDeviceBoard};

// The format's name as the driver takes it: UTF-16, zero-terminated.
std::u16string driverName(const qc_VidFormatDescriptor* descriptor) {
    // Tested before the dereference, so a null descriptor raises before the driver is called.
    if (!descriptor) throw qcBadPointer();
    return qf_toDriverText(qf_videoFormatNameToWString(*descriptor));
}

}  // namespace

// --- qc_UnknownFrameGrabber ---------------------------------------------------------------------

qc_UnknownFrameGrabber::qc_UnknownFrameGrabber(qcPtrHandle<qc_AcqModule> module,
                                               qcIUnknown* boardInterface)
    : proxy_(std::make_unique<qc_ModAcceleratorProxy>(new qc_ModFastImageTransfer)),
      module_(std::move(module)) {
    frameGrabber_ = qf_askInterface<qcIFrameGrabber>(boardInterface, qeIIdFrameGrabber);
    second_ = qf_askInterface<qcIFrameGrabber2>(boardInterface, qeIIdFrameGrabber2);
    features_ = qf_askInterface<qcIUnknown>(frameGrabber_.get(), qeIIdFrameGrabberFeatures);
    if (!frameGrabber_) throw qcUnknownFG::MissingFunctionality();
    // The transfer raises what this frame grabber's module reports.
    auto* transfer = dynamic_cast<qc_ModFastImageTransfer*>(
        static_cast<qc_FastImageTransfer*>(proxy_->boundObject()));
    if (!transfer) throw qcBadPointer();
    // A plain back pointer: the proxy belongs to this object, and the transfer needs it to reach
    // raiseDriverError.
    transfer->frameGrabber = this;
}

qcCommunicator* qc_UnknownFrameGrabber::acceleratorProxy() const noexcept {
    return proxy_.get();
}

qc_UnknownFrameGrabber::~qc_UnknownFrameGrabber() {
    // Released by hand because members are destroyed in reverse order of declaration: module_
    // would go first, and these interfaces would be released after their module handle.
    frameGrabber_.reset();
    second_.reset();
    features_.reset();
}

void qc_UnknownFrameGrabber::raiseDriverError(q_Int32 status) const {
    // Does not return, so callers can use their output values after the check without an else
    // branch.
    module_->raiseLastError(status);  // an empty handle: qcBadPointer
}

// Interface 23 is never null once constructed, so the driver-backed operations need no test.
q_Int32 qc_UnknownFrameGrabber::driverState() {
    int32_t state = 0;
    // Any non-zero result counts as a failure, positive ones too: a result of 1 raises just as a
    // negative one does.
    if (const int32_t r = frameGrabber_->table->state(frameGrabber_.get(), &state))
        raiseDriverError(r);
    return state;
}

qc_AcqFifo* qc_UnknownFrameGrabber::createFifoWithCode(const qc_VidFormatDescriptor* descriptor,
                                                       q_UInt32 kind) {
    // Loaded once into a local, so the pointer tested is the pointer called even if the creator is
    // exchanged in between.
    const qf_UnknownAcqFifoCreator creator = gFifoCreator.load();
    if (!creator) throw qcVideoFormat::NotSupported();
    return creator(this, descriptor, kind);
}

qc_AcqFifo* qc_UnknownFrameGrabber::createFifo(const qc_VidFormatDescriptor* descriptor,
                                               const qs_FifoKind& token) {
    q_UInt32 kind = 0;  // the standard grey FIFO, and every token not named here
    if (qf_sameFifoKind(token, qf_fifoKindForDriverCode2()))
        kind = 2;
    else if (qf_sameFifoKind(token, qf_fifoKindForDriverCode8()))
        kind = 8;
    else if (qf_sameFifoKind(token, qf_fifoKindForDriverCode1()))
        kind = 1;
    else if (qf_sameFifoKind(token, qf_fifoKindForDriverCode9()))
        kind = 9;
    return createFifoWithCode(descriptor, kind);
}

bool qc_UnknownFrameGrabber::acceptsFormat(const qc_VidFormatDescriptor* descriptor) {
    const std::u16string name = driverName(descriptor);
    int32_t flag = 0;
    if (const int32_t r =
            frameGrabber_->table->knowsFormat(frameGrabber_.get(), name.c_str(), &flag))
        raiseDriverError(r);
    return flag != 0;
}

bool qc_UnknownFrameGrabber::acceptsFormatInMode(const qc_VidFormatDescriptor* descriptor,
                                                 q_UInt32 code) {
    // Converted before a path is chosen, so a null descriptor raises even for a code that would be
    // answered with false.
    const std::u16string name = driverName(descriptor);
    int32_t flag = 0;
    int32_t r = 0;
    // The interface reference lives to the end of the whole if-else chain. The result is kept in r
    // and checked after it, so the reference is already released when an error is raised.
    if (auto modes =
            qf_askInterface<qcIFrameGrabberModes>(frameGrabber_.get(), qeIIdFrameGrabberModes)) {
        r = modes->table->acceptsFormatInMode(modes.get(), name.c_str(), code, &flag);
    } else if (code == 0 || code == 0xFFFFFFFF) {
        r = frameGrabber_->table->acceptsFormat(frameGrabber_.get(), name.c_str(), &flag);
    } else {
        // Example: without the modes interface, code 3 ends here, while code 0 asks the plain
        // frame-grabber interface.
        return false;
    }
    if (r) raiseDriverError(r);
    return flag != 0;
}

bool qc_UnknownFrameGrabber::driverFlag() {
    int32_t flag = 0;
    if (const int32_t r = frameGrabber_->table->flag(frameGrabber_.get(), &flag))
        raiseDriverError(r);
    return flag != 0;
}

q_UInt32 qc_UnknownFrameGrabber::driverValue() {
    // This preset is also the answer when the interface is absent, since r then stays 0.
    uint32_t value = 0xFFFFFFFE;
    int32_t r = 0;
    if (auto driverValue = qf_askInterface<qcIDriverValue>(frameGrabber_.get(), qeIIdDriverValue))
        r = driverValue->table->value(driverValue.get(), &value);
    // 66 is released before the result is acted on.
    if (r) raiseDriverError(r);
    return value;
}

void qc_UnknownFrameGrabber::setDriverFlag(bool flag) {
    if (!second_) return;
    if (const int32_t r = second_->table->setFlag(second_.get(), flag ? 1 : 0)) raiseDriverError(r);
}

std::wstring qc_UnknownFrameGrabber::driverText() {
    if (!second_) return std::wstring();
    int32_t r = 0;
    // The reader returns only the text, so the lambda stores the driver's result in r; on failure
    // the text read is dropped and the error raised.
    std::wstring text = qf_readFixedText([&](uint32_t* count, char16_t* buffer) {
        r = second_->table->text(second_.get(), count, buffer);
    });
    if (r) raiseDriverError(r);
    return text;
}

qc_UnknownFrameGrabber* qf_makeUnknownFrameGrabber(qcPtrHandle<qc_AcqModule> module,
                                                   qcIUnknown* boardInterface) {
    return new qc_UnknownFrameGrabber(std::move(module), boardInterface);
}

qf_UnknownAcqFifoCreator qf_setUnknownAcqFifoCreator(qf_UnknownAcqFifoCreator creator) {
    // Returns the previous creator, so a caller can put it back later.
    return gFifoCreator.exchange(creator);
}

// --- qcUnknownFG --------------------------------------------------------------------------------

qcUnknownFG::qcUnknownFG(qc_BoardRecord* record, qcIUnknown* boardInterface)
    : qcBoard(record ? record->typeName.c_str() : L""),
      record_(record),
      boardInterface_(boardInterface) {}

qcUnknownFG::~qcUnknownFG() {
    // Overrides in derived models are not reached from a base destructor; a model that holds more
    // driver resources must release them in its own destructor.
    qcUnknownFG::releaseDriver();
}

q_Int32 qcUnknownFG::driverQuery(bool flag) {
    if (!driverQuery_) throw MissingFunctionality();
    int32_t result = 2;
    if (const int32_t r =
            driverQuery_->table->query(driverQuery_.get(), &result, static_cast<int16_t>(flag)))
        raiseBoardDriverError(r);
    return result;
}

// Each pointer is set to null once freed, which is what lets the destructor repeat an earlier
// explicit call. The record goes last because its module handle should outlast the board
// interface.
void qcUnknownFG::releaseDriver() {
    if (frameGrabber_) {
        // The qcFrameGrabber part must not hand out the deleted implementation.
        forgetImplementation();
        delete frameGrabber_;
        frameGrabber_ = nullptr;
    }
    boardInterface_.reset();
    if (record_) {
        setTypeName(L"");  // the name lived in the record
        delete record_;
        record_ = nullptr;
    }
}

void qcUnknownFG::raiseBoardDriverError(q_Int32 status) const {
    if (!frameGrabber_) throw qcBadPointer();
    frameGrabber_->raiseDriverError(status);
}

void qcUnknownFG::setFrameGrabber(qc_UnknownFrameGrabber* frameGrabber) noexcept {
    // Only stores the pointer and does not delete an earlier one; releaseDriver deletes it later.
    // Meant to be called once per board.
    frameGrabber_ = frameGrabber;
}

// --- Boards of a module -------------------------------------------------------------------------

qcUnknownFG* qf_newDriverBoard(const qcPtrHandle<qc_AcqModule>& module, q_UInt32 index) {
    qcIModuleBoards* boards = module->boardsInterface();  // an empty handle: qcBadPointer
    auto record = std::make_unique<qc_BoardRecord>();
    record->module = module;
    record->index = index;
    if (boards) {
        // Filled in before any board exists, because the qcUnknownFG constructor passes this
        // string's buffer to qcBoard as the type name.
        record->typeName =
            qf_readCountedText(qeIIdModuleBoards, 4, [&](uint32_t* count, char16_t* buffer) {
                boards->table->boardTypeName(boards, index, count, buffer);
            });
    }
    qcDriverRef<qcIUnknown> boardInterface;
    // The call's result is not looked at; a reference still null afterwards is what marks failure.
    if (boards) boards->table->boardInterface(boards, boardInterface.out(), index);
    if (!boardInterface) throw qcUnknownFG::MissingFunctionality();

    std::unique_ptr<qcUnknownFG> board;
    for (qf_BoardModelFactory factory : kModelFactories) {
        // The factory is only lent both pointers until it answers. On null they stay owned here
        // for the next model; on a claim the board owns them, so both local owners must let go. If
        // the third factory claims the board, the other seven are not asked.
        board.reset(factory(record.get(), boardInterface.get()));
        if (board) {
            record.release();
            boardInterface.detach();
            break;
        }
    }
    if (!board) {
        // No model claimed the board, so it becomes a plain qcUnknownFG, with the same handover of
        // ownership.
        board.reset(new qcUnknownFG(record.get(), boardInterface.get()));
        record.release();
        boardInterface.detach();
    }
    // Comes last because it takes the interface from the finished board. If it throws, the local
    // owner deletes the board, and with it the record and the interface reference.
    board->setFrameGrabber(qf_makeUnknownFrameGrabber(module, board->boardInterface()));
    return board.release();
}
