/*
 * Reaches a camera driver's named features through narrow text and returns the answers as wide
 * text. Commands and values use the board's own feature interface, and its absence is raised as an
 * error; entry lists, types and texts are forwarded to the frame grabber, where a missing grabber
 * or interface gives a neutral answer instead. The camera models fill the feature holder while
 * being constructed and empty it when the driver is released. The factories create a model only
 * when the board answers that model's id.
 */
#include <cstring>
#include <new>

#include <tqx/boards/features.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/wtext.h>

// The limit of 255 applies twice, first to the characters taken and then to the bytes written.
// With 200 characters of two bytes each, 127 fill 254 bytes and the next would need 256, so the
// loop stops there.
void qf_narrowFeatureText(const std::wstring& text, char (&buffer)[qeDriverFeatureTextBytes]) {
    constexpr std::size_t kMax = qeDriverFeatureTextBytes - 1;
    const std::size_t characters = text.size() < kMax ? text.size() : kMax;
    std::size_t used = 0;
    std::string piece;
    for (std::size_t i = 0; i < characters; ++i) {
        // One character at a time, so that a multibyte character that does not fit is left out
        // whole, never cut; the text stays as long as the room allows.
        qf_wideToNarrowN(piece, &text[i], 1);
        if (used + piece.size() > kMax) break;
        std::memcpy(buffer + used, piece.data(), piece.size());
        used += piece.size();
    }
    // The loop keeps `used` at 255 or less, so the terminator has room even after a full text.
    buffer[used] = '\0';
}

namespace {

using Name = char[qeDriverFeatureTextBytes];

qcIFrameGrabberFeatures* namedFeatures(const qc_UnknownFrameGrabber& fg) {
    // A null interface stays null through the cast, and the callers test for it before touching
    // the table.
    return reinterpret_cast<qcIFrameGrabberFeatures*>(fg.featureInterface());
}

// One entry list of 113 (operation 3 or 5).
template <class Op>
std::vector<std::wstring> entryList(const qc_UnknownFrameGrabber& fg, const std::wstring& name,
                                    Op op) {
    std::vector<std::wstring> entries;
    qcIFrameGrabberFeatures* features = namedFeatures(fg);
    if (!features) return entries;
    Name narrow;
    qf_narrowFeatureText(name, narrow);
    // The limit is tested before the call, so a driver that never reports an end is asked for at
    // most qeDriverMaxFeatureEntries entries, and those already read are kept.
    for (uint32_t index = 0;; ++index) {
        if (index == qeDriverMaxFeatureEntries) {
            qf_conDebugOut() << L"feature \"" << name
                             << L"\": the driver's entry list was cut after " << index
                             << L" entries" << std::endl;
            break;
        }
        int32_t result = 0;
        // The driver's result leaves the lambda through a captured variable, because the reader
        // returns only the text. The text is converted before the result is tested, so malformed
        // UTF-16 throws even from a call that reports the end.
        std::wstring entry = qf_readFixedText([&](uint32_t*, char16_t* buffer) {
            result = (features->table->*op)(features, narrow, index, buffer);
        });
        if (result != 0) break;  // the end of the list, not an error
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

// --- The frame grabber's named features ------------------------------------------------------

std::vector<std::wstring> qc_UnknownFrameGrabber::featureEntries(const std::wstring& name) {
    return entryList(*this, name, &qcIFrameGrabberFeatures_Table::entry);
}

std::vector<std::wstring> qc_UnknownFrameGrabber::featureEntries2(const std::wstring& name) {
    return entryList(*this, name, &qcIFrameGrabberFeatures_Table::entry2);
}

q_Int32 qc_UnknownFrameGrabber::featureType(const std::wstring& name) {
    qcIFrameGrabberFeatures* features = namedFeatures(*this);
    if (!features) return -1;
    Name narrow;
    qf_narrowFeatureText(name, narrow);
    int32_t type = 0;
    if (const int32_t r = features->table->type(features, narrow, &type)) raiseDriverError(r);
    // The driver's types start at 1 and the answer at 0: 1 becomes 0 and 7 becomes 6. An 8, or the
    // preset 0 that a silent driver leaves, gives -1, the same answer as a missing interface.
    return type >= 1 && type <= 7 ? type - 1 : -1;
}

std::wstring qc_UnknownFrameGrabber::featureText(const std::wstring& name, q_UInt32 index) {
    qcIFrameGrabberFeatures* features = namedFeatures(*this);
    if (!features) return std::wstring();
    Name narrow;
    qf_narrowFeatureText(name, narrow);
    int32_t result = 0;
    std::wstring text = qf_readFixedText([&](uint32_t*, char16_t* buffer) {
        result = features->table->text(features, narrow, index, buffer);
    });
    // Unlike in the entry lists, a nonzero result is raised as an error here, and the text read
    // with it is dropped.
    if (result != 0) raiseDriverError(result);
    return text;
}

// --- Feature boards --------------------------------------------------------------------------

qcINamedFeatures* qc_FeatureBoard::requireFeatures() const {
    // The holder is empty when the board did not answer the id, and again after releaseDriver. The
    // pointer returned below carries no reference of its own, so it must not outlive the holder's.
    if (!features_) throw qcUnknownFG::MissingFunctionality();
    return features_.get();
}

void qc_FeatureBoard::executeFeature(const std::wstring& name) {
    qcINamedFeatures* features = requireFeatures();
    Name narrow;
    qf_narrowFeatureText(name, narrow);
    if (const int32_t r = features->table->execute(features, narrow)) raiseBoardDriverError(r);
}

std::wstring qc_FeatureBoard::featureValue(const std::wstring& name) {
    qcINamedFeatures* features = requireFeatures();
    Name narrow;
    qf_narrowFeatureText(name, narrow);
    // Zeroing makes a call that succeeds without writing anything read as an empty value.
    char buffer[qeDriverFeatureTextBytes] = {};
    uint32_t size = qeDriverFeatureTextBytes;
    if (const int32_t r = features->table->value(features, narrow, &size, buffer))
        raiseBoardDriverError(r);
    // The text ends at its first zero, or at the end of the buffer when the driver wrote none;
    // the size it reports back plays no part.
    std::wstring value;
    qf_widenBytes(value, buffer, strnlen(buffer, sizeof buffer));
    return value;
}

void qc_FeatureBoard::setFeatureValue(const std::wstring& name, const std::wstring& value) {
    qcINamedFeatures* features = requireFeatures();
    // Both texts are narrowed before the driver is called, so a character with no narrow form
    // throws with nothing sent.
    Name narrowName, narrowValue;
    qf_narrowFeatureText(name, narrowName);
    qf_narrowFeatureText(value, narrowValue);
    if (const int32_t r = features->table->setValue(features, narrowName, narrowValue))
        raiseBoardDriverError(r);
}

// Expands to a whole method body, returns included, so no statement after it would run. A null
// frame grabber yields `none`, which matches what the grabber's own method answers without its
// interface.
#define qmForwardToFrameGrabber(call, none)      \
    qc_UnknownFrameGrabber* fg = frameGrabber(); \
    if (!fg) return none;                        \
    return fg->call;

std::vector<std::wstring> qc_FeatureBoard::featureEntries(const std::wstring& name){
    qmForwardToFrameGrabber(featureEntries(name),
                            {})} q_Int32 qc_FeatureBoard::featureType(const std::wstring& name){
    qmForwardToFrameGrabber(
        featureType(name),
        -1)} std::vector<std::wstring> qc_FeatureBoard::featureEntries2(const std::wstring& name){
    qmForwardToFrameGrabber(featureEntries2(name),
                            {})} std::wstring qc_FeatureBoard::featureText(const std::wstring& name,
                                                                           q_UInt32 index) {
    qmForwardToFrameGrabber(featureText(name, index), std::wstring())
}
#undef qmForwardToFrameGrabber

// --- The two camera models ---------------------------------------------------------------------

qcGigEVisionCamera::qcGigEVisionCamera(qc_BoardRecord* record, qcIUnknown* boardInterface)
    : qc_FeatureBoard(record, boardInterface) {
    // The parameter hides the method of the same name, hence the explicit this.
    qcIUnknown* board = this->boardInterface();
    camera_ = qf_askInterface<qcIUnknown>(board, qeIIdModelGigEVision);
    // An id the board does not answer leaves its holder empty and construction goes on; for this
    // one, the absence shows only when a feature is used.
    features_ = qf_askInterface<qcINamedFeatures>(board, qeIIdNamedFeatures);
    features104_ = qf_askInterface<qcIUnknown>(board, qeIIdCameraFeatures104);
    features107_ = qf_askInterface<qcIUnknown>(board, qeIIdCameraFeatures107);
    features123_ = qf_askInterface<qcIUnknown>(board, qeIIdCameraFeatures123);
    driverQuery_ = qf_askInterface<qcIDriverQuery>(board, qeIIdDriverQuery);
    features126_ = qf_askInterface<qcIUnknown>(board, qeIIdCameraFeatures126);
}

qcGigEVisionCamera::~qcGigEVisionCamera() {
    // The qualified name fixes the call to this class's version, which runs while its holders
    // still exist. After an earlier releaseDriver they are null, so resetting them again releases
    // nothing.
    qcGigEVisionCamera::releaseDriver();
}

void qcGigEVisionCamera::releaseDriver() {
    camera_.reset();
    features_.reset();
    features104_.reset();
    features107_.reset();
    features123_.reset();
    features126_.reset();
    driverQuery_.reset();
    // The base's release comes last, after the interfaces obtained from the board have been given
    // back.
    qcUnknownFG::releaseDriver();
}

qcImagingDevice::qcImagingDevice(qc_BoardRecord* record, qcIUnknown* boardInterface)
    : qc_FeatureBoard(record, boardInterface) {
    qcIUnknown* board = this->boardInterface();
    device_ = qf_askInterface<qcIUnknown>(board, qeIIdModelImagingDevice);
    features_ = qf_askInterface<qcINamedFeatures>(board, qeIIdNamedFeatures);
}

qcImagingDevice::~qcImagingDevice() {
    qcImagingDevice::releaseDriver();
}

void qcImagingDevice::releaseDriver() {
    device_.reset();
    features_.reset();
    qcUnknownFG::releaseDriver();
}

namespace {

// A camera model claims a board by the probe, which it releases; the model asks for what it
// keeps itself.
template <class Model>
qcUnknownFG* makeCamera(qc_BoardRecord* record, qcIUnknown* boardInterface, q_Int32 id) {
    // The temporary reference ends with this condition, before the model is built. A null board
    // interface gives an empty reference too, so it is declined in the same way.
    if (!qf_askInterface<qcIUnknown>(boardInterface, id)) return nullptr;
    // A failed allocation also returns null, so the caller cannot tell it from a board of another
    // kind. In both cases no constructor has run and nothing has been taken over; an exception
    // from the constructor still passes through.
    return new (std::nothrow) Model(record, boardInterface);
}

}  // namespace

qcUnknownFG* qf_makeGigEVisionBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    return makeCamera<qcGigEVisionCamera>(record, boardInterface, qeIIdModelGigEVision);
}

qcUnknownFG* qf_makeImagingDeviceBoard(qc_BoardRecord* record, qcIUnknown* boardInterface) {
    return makeCamera<qcImagingDevice>(record, boardInterface, qeIIdModelImagingDevice);
}
