/*
 * Wraps the driver's IO lines as objects and checks requests for them against an IO configuration.
 * A request first makes sure that the board's implementation exists, because creating it attaches
 * the lines and the default configuration; the line number must then be known to both the
 * configuration and the driver's own list. Driver status codes are raised through the frame
 * grabber, which the lines only point to and which must therefore outlive them. A configuration
 * reaches the driver as a code.
 */
#include <string>

#include <tqx/boards/inputline.h>
#include <tqx/boards/ioconfig.h>
#include <tqx/boards/parallelio.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/resource.h>

// --- Lines ---------------------------------------------------------------------------------------

void qc_IOLine::toggle() {
    // A disabled line is refused before its state is read or changed.
    if (!isEnabled()) throw qcParallelIO::NotEnabled();
    setState(!state());
}

// Codes are one above the mode: 0, 1 and 2 give 1, 2 and 3. Any other mode, such as -1 or 3, gives
// 4 and no error.
q_UInt32 qf_ioLineModeCode(q_Int32 mode) noexcept {
    return mode >= 0 && mode <= 2 ? static_cast<q_UInt32>(mode) + 1 : 4;
}

// Takes over the caller's reference to the line interface; the frame grabber stays a plain
// pointer.
qc_UnknownIOLine::qc_UnknownIOLine(qcIIOLine* line, qc_UnknownFrameGrabber* frameGrabber) noexcept
    : line_(line), frameGrabber_(frameGrabber) {}

qc_UnknownIOLine::~qc_UnknownIOLine() = default;

void qc_UnknownIOLine::check(int32_t result) const {
    if (result != 0) frameGrabber_->raiseDriverError(result);
}

bool qc_UnknownIOLine::state() {
    uint32_t level = 0;
    check(line_->table->level(line_.get(), &level));
    return level != 0;
}

void qc_UnknownIOLine::setState(bool level) {
    check(line_->table->setLevel(line_.get(), level ? 1 : 0));
}

q_UInt32 qc_UnknownIOLine::driverValue() {
    uint32_t value = 0;
    check(line_->table->value(line_.get(), &value));
    return value;
}

void qc_UnknownIOLine::setDriverFlag(bool flag) {
    check(line_->table->setFlag(line_.get(), flag ? 1 : 0));
}

bool qc_UnknownIOLine::isEnabled() {
    uint32_t enabled = 0;
    check(line_->table->enabled(line_.get(), &enabled));
    return enabled != 0;
}

bool qc_UnknownIOLine::driverFlag() {
    uint32_t flag = 0;
    check(line_->table->flag(line_.get(), &flag));
    return flag != 0;
}

void qc_UnknownIOLine::driverCommand(bool a, q_UInt64 value, bool c) {
    // The driver's middle place holds 8 bits: a larger value is refused, never cut.
    if (value > 0xFF) throw qcParallelIO::BadParams();
    // The check above keeps this cast exact: 255 arrives as 255, while 256 would have arrived as
    // 0.
    check(line_->table->command(line_.get(), a ? 1 : 0, static_cast<uint8_t>(value), c ? 1 : 0));
}

bool qc_UnknownIOLine::setModeA(q_Int32 mode) {
    uint32_t flag = 0;
    check(line_->table->startMode(line_.get(), qf_ioLineModeCode(mode), &flag));
    return flag != 0;
}

void qc_UnknownIOLine::setModeB(q_Int32 mode) {
    check(line_->table->endMode(line_.get(), qf_ioLineModeCode(mode)));
}

void qc_UnknownIOLine::setCallbackModeA(qc_Resource& semaphore, q_Int32 mode) {
    check(line_->table->attachSemaphore(line_.get(), semaphore.handle(), qf_ioLineModeCode(mode)));
}

// Uses the same handle and mode mapping as setCallbackModeA, so equal arguments name the same
// attachment to the driver.
void qc_UnknownIOLine::setCallbackModeB(qc_Resource& semaphore, q_Int32 mode) {
    check(line_->table->detachSemaphore(line_.get(), semaphore.handle(), qf_ioLineModeCode(mode)));
}

// --- The line set --------------------------------------------------------------------------------

qc_IOLine& qc_UnknownIOLineSet::find(const Lines& lines, q_UInt32 number) {
    // Too large a number and one the driver gave no line for end in the same exception. The line
    // returned stays owned by the map, so it is valid only as long as the set.
    if (number > 0xFF) throw qcParallelIO::BadParams();
    const auto line = lines.find(number);
    if (line == lines.end()) throw qcParallelIO::BadParams();
    return *line->second;
}

qc_IOLine& qc_UnknownIOLineSet::outputLine(q_UInt32 number) const {
    return find(outputs_, number);
}

qc_IOLine& qc_UnknownIOLineSet::inputLine(q_UInt32 number) const {
    return find(inputs_, number);
}

namespace {

// The lines of one kind, numbers base to base + count - 1; a line object without 69 is left out.
void readLines(qcIParallelIO* io, qc_UnknownIOLineSet& set, uint32_t kind, uint32_t count,
               qc_UnknownIOLineSet::Lines& lines) {
    const q_UInt64 end = q_UInt64{set.base()} + count;
    for (q_UInt64 k = set.base(); k < end; ++k) {
        // Numbers past 255 name no line of any configuration: asking for them would only let a
        // hostile count run the loop for ever.
        if (k > 0xFF) break;
        const auto number = static_cast<uint32_t>(k);
        qcDriverRef<qcIUnknown> object;
        if (const int32_t r = io->table->line(io, object.out(), kind, number))
            set.frameGrabber()->raiseDriverError(r);
        qcDriverRef<qcIIOLine> line = qf_askInterface<qcIIOLine>(object.get(), qeIIdIOLine);
        object.reset();
        // The skipped number leaves a gap in the map, and find later refuses it with BadParams.
        if (!line) continue;
        lines[number] = std::make_unique<qc_UnknownIOLine>(line.detach(), set.frameGrabber());
    }
}

}  // namespace

std::unique_ptr<qc_UnknownIOLineSet> qf_makeUnknownIOLineSet(qcIUnknown* modelInterface,
                                                             qc_UnknownFrameGrabber* frameGrabber) {
    qcDriverRef<qcIParallelIO> io = qf_askInterface<qcIParallelIO>(modelInterface, qeIIdParallelIO);
    // Null means that the board has no lines to offer, which attachLines accepts; a driver error
    // is raised instead.
    if (!io || !frameGrabber) return nullptr;
    uint32_t inputs = 0, outputs = 0;
    if (const int32_t r = io->table->lineCounts(io.get(), &inputs, &outputs))
        frameGrabber->raiseDriverError(r);
    const bool wren = static_cast<bool>(
        qf_askInterface<qcIUnknown>(frameGrabber->frameGrabberInterface(), qeIIdModelWren));
    auto set = std::make_unique<qc_UnknownIOLineSet>(frameGrabber, wren ? 8 : 0);
    // The driver counts inputs first, but its kind 0 is outputs and kind 1 inputs; the pairing
    // here must keep to that.
    readLines(io.get(), *set, 0, outputs, set->outputs());
    readLines(io.get(), *set, 1, inputs, set->inputs());
    return set;
}

void qf_sendIOConfigCode(qc_UnknownFrameGrabber* frameGrabber, q_UInt32 code) {
    if (!frameGrabber) return;
    qcDriverRef<qcIIOConfigCode> target =
        qf_askInterface<qcIIOConfigCode>(frameGrabber->frameGrabberInterface(), qeIIdIOConfigCode);
    // A driver without this interface is not told the code, and the caller gets no error.
    if (!target) return;
    const int32_t result = target->table->setCode(target.get(), code);
    // The reference is given back before an error can leave the function.
    target.reset();
    if (result != 0) frameGrabber->raiseDriverError(result);
}

// --- qcParallelIO --------------------------------------------------------------------------------

qcParallelIO::qcParallelIO() = default;
qcParallelIO::~qcParallelIO() = default;

void qcParallelIO::replaceConfig(const qcIOConfig& config) {
    // The clone is made before the old configuration is deleted, so passing the current one is
    // fine. References handed out by ioConfig end here.
    config_.reset(config.clone());
}

const qcIOConfig& qcParallelIO::requireConfig() const {
    if (!config_) throw BadParams();
    return *config_;
}

// --- qcUnknownPIO --------------------------------------------------------------------------------

qcUnknownPIO::~qcUnknownPIO() = default;

const qc_UnknownIOLineSet& qcUnknownPIO::requireLines() const {
    if (!lines_) throw BadParams();
    return *lines_;
}

qcInputLine qcUnknownPIO::inputLine(q_UInt32 line) {
    // This must come first: until the implementation exists, neither the lines nor the default
    // configuration are attached.
    frameGrabberImplementation();
    const qc_UnknownIOLineSet& lines = requireLines();
    // The cast can let a wrong number through, as 256 becomes 0, but the lookup below gets the
    // full number and refuses it.
    requireConfig().checkInputLine(static_cast<q_UInt8>(line));
    return qcInputLine(lines.inputLine(line));
}

qc_IOLine& qcUnknownPIO::outputLine(q_UInt32 line) {
    frameGrabberImplementation();
    const qc_UnknownIOLineSet& lines = requireLines();
    requireConfig().checkOutputLine(static_cast<q_UInt8>(line));
    return lines.outputLine(line);
}

q_UInt32 qcUnknownPIO::inputLineCount() {
    frameGrabberImplementation();
    // The count comes from the configuration alone, so it can differ from the number of lines the
    // driver gave.
    return requireConfig().inputLineCount();
}

q_UInt32 qcUnknownPIO::outputLineCount() {
    frameGrabberImplementation();
    return requireConfig().outputLineCount();
}

const qcIOConfig& qcUnknownPIO::ioConfig() {
    frameGrabberImplementation();
    return requireConfig();
}

void qcUnknownPIO::setIOConfig(const qcIOConfig& config) {
    // Without this step codeTarget_ could still be null, so the code would go nowhere, and
    // attaching later would put the default in place of this configuration.
    frameGrabberImplementation();
    // A class outside the code table gives 0: its configuration is used for checks here, and the
    // driver is not told.
    const q_UInt32 code = qf_ioConfigCode(config);
    // The driver first: a configuration it refuses never becomes the one in use.
    if (code != 0) qf_sendIOConfigCode(codeTarget_, code);
    replaceConfig(config);
}

void qcUnknownPIO::attachLines(std::unique_ptr<qc_UnknownIOLineSet> lines, q_UInt32 code,
                               qc_UnknownFrameGrabber* frameGrabber) {
    lines_ = std::move(lines);
    // Without lines the given frame grabber is still kept, so that configuration codes can reach
    // the driver.
    codeTarget_ = lines_ ? lines_->frameGrabber() : frameGrabber;
    const qcIOConfig* config = qf_ioConfigForCode(code);
    // A code with no prototype, such as 20, leaves the configuration as it was and sends nothing.
    if (!config) return;
    // Stored before the driver is asked, the reverse of setIOConfig, so that after a refusal the
    // board still has a configuration to check against.
    replaceConfig(*config);
    if (code == 0) return;
    try {
        qf_sendIOConfigCode(codeTarget_, code);
    } catch (const qcException& e) {
        // The board is being made for a caller that asked for something else: the refusal is
        // reported, and the caller's own request goes on.
        std::wstring text;
        qf_exceptionText(e, text, true);
        qf_conDebugOut() << L"IO configuration " << code << L" refused by the driver: " << text
                         << std::endl;
    }
}

// The configuration stays, while the lines and the pointer used for sending codes go together, so
// no later code is sent through a released frame grabber.
void qcUnknownPIO::releaseLines() noexcept {
    lines_.reset();
    codeTarget_ = nullptr;
}
