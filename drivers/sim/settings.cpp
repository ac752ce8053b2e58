/*
 * Builds the simulated driver's configuration from the settings file that TQX_SIM_SETTINGS names,
 * or from built-in defaults when the variable is unset or empty. loadConfig walks the text line by
 * line, lets section headers choose the target, and hands each key and value to that section's
 * apply function, which parses through the small shared helpers and answers whether the line was
 * used. A line that was not used is noted in the problems and reading goes on. Boards and formats
 * gather in maps by index and become lists only at the end, once their counts are settled; a
 * format whose frame cannot fit is then left out with a refusal.
 */
#include "drivers/sim/settings.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <type_traits>

#include <tqx/boards/driver_interface.h>

namespace tqxsim {
namespace {

// A settings file larger than this is refused: it is outside input, and a test's settings are a
// few hundred bytes.
constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// The carriage return is among the blanks, so a line that ends in CR LF loses the CR that getline
// leaves behind. A text of blanks alone gives an empty string.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Runs of blanks count as one separator, so no word is empty and an empty text gives no words;
// callers rely on that when they test the number of words.
std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Base 0 lets the text choose its notation: "16" and "0x10" both give 16, and "010" gives 8. The
// whole text must be a number, so "12x" fails.
bool parseNumber(const std::string& text, long long* value) {
    // An empty text has to be caught here: strtoll would consume nothing and leave end on the
    // terminator, which the last test takes for success.
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 0);
    return end && *end == '\0';
}

// The target is written only on success, so a malformed value leaves the earlier or default one in
// place. The conversion is a plain cast: "-1" into a uint32_t gives 4294967295.
template <class T>
bool parseInt(const std::string& text, T* value) {
    long long v = 0;
    if (!parseNumber(text, &v)) return false;
    *value = static_cast<T>(v);
    return true;
}

// Each call replaces the set instead of adding to it. An empty text is valid and gives an empty
// set, and a repeated id counts once.
bool parseIds(const std::string& text, std::set<int32_t>* ids) {
    ids->clear();
    for (const std::string& w : words(text)) {
        int32_t id = 0;
        if (!parseInt(w, &id)) return false;
        ids->insert(id);
    }
    return true;
}

// "IID.OP" after a prefix.
bool parseOperation(const std::string& key, const std::string& prefix, OperationKey* op) {
    if (key.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = key.substr(prefix.size());
    // The dot is looked for after the prefix is cut off, as the prefix holds one of its own:
    // "fail.3.12" leaves "3.12", which gives the pair (3, 12). "3.1.2" fails, because "1.2" is not
    // a whole number.
    const auto dot = rest.find('.');
    if (dot == std::string::npos) return false;
    return parseInt(rest.substr(0, dot), &op->first) && parseInt(rest.substr(dot + 1), &op->second);
}

// The first word is the result code and is required; the words after it are options, the last
// error= winning. Without an error= word the error field is left as it was. The words are split at
// blanks, so a file name given here cannot contain one.
bool parseFault(const std::string& value, FaultConfig* fault) {
    const auto w = words(value);
    if (w.empty() || !parseInt(w[0], &fault->result)) return false;
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i] == "error=none") {
            fault->error = FaultConfig::Error::none;
        } else if (w[i] == "error=no27") {
            // The two fixed words are tested before the general form, so "none" and "no27" are not
            // taken as file names. A bare "error=" names nothing and fails the length test below.
            fault->error = FaultConfig::Error::no27;
        } else if (w[i].compare(0, 6, "error=") == 0 && w[i].size() > 6) {
            fault->error = FaultConfig::Error::bytes;
            fault->file = w[i].substr(6);
        } else {
            return false;
        }
    }
    return true;
}

// Unlike parseIds this keeps the order and the repeats of the words, for lists whose positions
// matter.
template <class T>
bool parseList(const std::string& text, std::vector<T>* values) {
    values->clear();
    for (const std::string& w : words(text)) {
        T v{};
        if (!parseInt(w, &v)) return false;
        values->push_back(v);
    }
    return true;
}

// The section that the lines being read belong to. The index counts for boards and formats only;
// kind other means that the lines are passed over.
struct Section {
    enum class Kind { other, module, board, format, fifo } kind = Kind::other;
    std::size_t index = 0;
};

// With a module named "sim", "[sim]" is the module, "[sim fifo]" the FIFO and "[sim board 2]"
// board 2. Another name yields kind other, so one settings file can hold sections for other
// readers without their lines being reported as problems.
Section classify(const std::string& name, const std::string& module) {
    Section s;
    if (name == module) {
        s.kind = Section::Kind::module;
        return s;
    }
    // The blank belongs to the compared prefix, so that a longer name that merely starts with the
    // module's name does not match.
    if (name.compare(0, module.size() + 1, module + " ") != 0) return s;
    const auto w = words(name.substr(module.size() + 1));
    if (w.size() == 1 && w[0] == "fifo") {
        s.kind = Section::Kind::fifo;
        return s;
    }
    std::size_t index = 0;
    // The bound matters because the highest index can set the length of the list that loadConfig
    // builds. A negative index is caught by it too, as the cast to size_t makes it huge.
    if (w.size() != 2 || !parseInt(w[1], &index) || index > 4096) return s;
    if (w[0] == "board") s.kind = Section::Kind::board;
    if (w[0] == "format") s.kind = Section::Kind::format;
    s.index = index;
    return s;
}

// Like the other apply functions it returns whether the line was used, and loadConfig reports a
// false as a problem. The form "assignment, true" used throughout stores a text or choice that
// cannot fail and reports success in one step. The counts go back through pointers, as they steer
// loadConfig and are not part of the Config.
bool applyModule(Config& c, const std::string& key, const std::string& value, long long* boards,
                 long long* formats) {
    if (key == "root") {
        if (value == "null") return c.nullRoot = true;
        return parseIds(value, &c.root);
    }
    if (key == "accelerator") {
        const auto w = words(value);
        if (w.size() == 1 && w[0] == "ready")
            return c.accelerator = Config::Accelerator::ready, true;
        if (w.size() == 1 && w[0] == "never")
            return c.accelerator = Config::Accelerator::never, true;
        if (w.size() == 2 && w[0] == "after") {
            c.accelerator = Config::Accelerator::after;
            c.acceleratorDelay = std::strtod(w[1].c_str(), nullptr);
            return true;
        }
        return false;
    }
    if (key == "log") return c.log = value, true;
    if (key == "boards") return parseNumber(value, boards) && *boards >= 0 && *boards <= 4096;
    if (key == "formats") return parseNumber(value, formats) && *formats >= 0 && *formats <= 4096;
    OperationKey op;
    if (parseOperation(key, "fail.", &op)) return parseFault(value, &c.faults[op]);
    if (parseOperation(key, "hostile.", &op)) return c.hostile[op] = value, true;
    return false;
}

// Handles one line of a board section. A repeated key overwrites the earlier value, except for
// "accept", whose lines add up.
bool applyBoard(BoardConfig& b, const std::string& key, const std::string& value) {
    if (key == "type") return b.type = toUtf16(value), true;
    if (key == "interfaces") return parseIds(value, &b.interfaces);
    if (key == "state") return parseInt(value, &b.state);
    if (key == "flag") return parseInt(value, &b.flag);
    if (key == "value") return parseInt(value, &b.value);
    if (key == "text") return b.text = toUtf16(value), true;
    if (key == "dcam.id") return b.dcamId = toUtf16(value), true;
    if (key == "dcam.order") return parseInt(value, &b.dcamOrder);
    // A false here means either a key that is not the model's or a bad value for one that is. Both
    // go on to the tests below, and a bad model value then ends at the final false.
    if (applyBoardModel(b.model, key, value)) return true;
    if (key == "accept") {
        // The first "accept" line ends the accept-all state, whatever it lists. "none" adds no
        // entry, so on its own it leaves the board with an empty list.
        b.acceptAll = false;
        if (value == "none") return true;
        // The last colon divides the format name from its modes, so the name may hold colons:
        // "Cam: A: 1 2" is the format "Cam: A" with modes 1 and 2. Without a colon the whole value
        // is the name and the mode list stays empty.
        const auto colon = value.rfind(':');
        AcceptConfig a;
        a.format = toUtf16(trim(value.substr(0, colon)));
        if (colon != std::string::npos) {
            for (const std::string& w : words(value.substr(colon + 1))) {
                uint32_t mode = 0;
                if (!parseInt(w, &mode)) return false;
                a.modes.push_back(mode);
            }
        }
        b.accepts.push_back(std::move(a));
        return true;
    }
    return false;
}

// The overload for fixed arrays: the number of words must be exactly N. Words are stored as they
// are parsed, so a bad word leaves the elements before it changed.
template <class T, std::size_t N>
bool parseList(const std::string& text, T (&values)[N]) {
    const auto w = words(text);
    if (w.size() != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        // The choice is made at compile time, since parseInt would refuse a fraction such as "0.5"
        // for a floating-point element.
        if constexpr (std::is_floating_point_v<T>) {
            char* end = nullptr;
            values[i] = std::strtod(w[i].c_str(), &end);
            if (!end || *end) return false;
        } else if (!parseInt(w[i], &values[i])) {
            return false;
        }
    }
    return true;
}

// The key arrives without its leading "delivery": the bare key "delivery" comes in empty and
// chooses the layout, "delivery.pitch" comes in as ".pitch". A key such as "deliveryx" arrives as
// "x" and matches nothing.
bool applyDelivery(DeliveryConfig& d, const std::string& key, const std::string& value) {
    using Layout = DeliveryConfig::Layout;
    if (key.empty()) {
        static const std::pair<const char*, Layout> layouts[] = {
            {"pool", Layout::pool},     {"described", Layout::described}, {"raw", Layout::raw},
            {"remote", Layout::remote}, {"empty", Layout::empty},         {"null", Layout::null}};
        for (const auto& [name, layout] : layouts) {
            if (value == name) return d.layout = layout, true;
        }
        return false;
    }
    if (key == ".format") return parseInt(value, &d.pixelFormat);
    if (key == ".pitch") return parseInt(value, &d.pitch);
    // The flag takes the outcome of the parse, so a malformed window also switches off one that an
    // earlier line had set. The offset, transform, report and range keys work the same way.
    if (key == ".window") return d.hasWindow = parseList(value, d.window);
    if (key == ".offset") return d.hasOffset = parseList(value, d.offset);
    if (key == ".xform") return d.hasXform = parseList(value, d.xform);
    if (key == ".valid") return parseInt(value, &d.valid);
    if (key == ".validresult") return parseInt(value, &d.validResult);
    if (key == ".report") return d.hasReport = parseList(value, d.report);
    if (key == ".status") return parseInt(value, &d.status);
    // The test for the two words comes first, so that another text leaves the fill setting as it
    // was and the line is reported.
    if (key == ".fill") return (value == "on" || value == "off") && (d.fill = value == "on", true);
    if (key == ".range") {
        // Only the flag is cleared; the twelve stored numbers stay.
        if (value == "none") return d.hasRange = false, true;
        return d.hasRange = parseList(value, d.range);
    }
    if (key == ".timeout") {
        // An array of one element reuses the fixed-size parser, which demands a single number and
        // nothing after it.
        double v[1] = {0};
        if (!parseList(value, v)) return false;
        d.freeRunTimeout = v[0];
        return true;
    }
    return false;
}

// Applies one line to a format that loadConfig may already have filled from a default, so a field
// that no line names keeps its default value.
bool applyFormat(FormatConfig& f, const std::string& key, const std::string& value) {
    if (key == "name") return f.name = toUtf16(value), true;
    if (key == "width") return parseInt(value, &f.width);
    if (key == "height") return parseInt(value, &f.height);
    if (key == "bits") return parseInt(value, &f.bits);
    if (key == "lists") return parseIds(value, &f.lists);
    if (key == "mode") {
        if (value == "none") return f.hasMode = false, true;
        f.hasMode = true;
        return parseInt(value, &f.mode);
    }
    if (key.compare(0, 8, "delivery") == 0) return applyDelivery(f.delivery, key.substr(8), value);
    return false;
}

// Follows the rules of parseNumber for fractions: the whole text must be consumed, and an empty
// one is refused before strtod could seem to accept it.
bool parseDouble(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// A key "PREFIX.CODE".
bool parseCodeKey(const std::string& key, const std::string& prefix, uint32_t* code) {
    // The code may be written in any notation parseNumber knows, so "prop.value.0x10" and
    // "prop.value.16" address the same property.
    return key.compare(0, prefix.size(), prefix) == 0 && parseInt(key.substr(prefix.size()), code);
}

// Takes the keys that applyFifo does not know itself; its final false is therefore the answer for
// an unknown FIFO key.
bool applyFifoProperties(FifoConfig& f, const std::string& key, const std::string& value) {
    uint32_t code = 0;
    if (parseCodeKey(key, "prop.value.", &code)) return parseDouble(value, &f.propertyValues[code]);
    if (parseCodeKey(key, "prop.fail.", &code)) return parseFault(value, &f.failingWrites[code]);
    const auto w = words(value);
    if (key == "setup") {
        // The chain stops at the first bad word, and the fields before it have then already been
        // stored.
        return w.size() == 3 && parseInt(w[0], &f.channels) && parseInt(w[1], &f.lutSize) &&
               parseInt(w[2], &f.ports);
    }
    if (key == "setup.values") {
        return w.size() == 2 && parseDouble(w[0], &f.setupValues[0]) &&
               parseDouble(w[1], &f.setupValues[1]);
    }
    if (key == "setup.region") {
        if (w.size() != 4) return false;
        for (int i = 0; i < 4; ++i)
            if (!parseInt(w[i], &f.region[i])) return false;
        return true;
    }
    if (key == "encoder") {
        if (w.size() != 3) return false;
        for (int i = 0; i < 3; ++i)
            if (!parseInt(w[i], &f.encoderValues[i])) return false;
        return true;
    }
    if (key == "range") {
        // Each "range" line appends one item, so the order of the lines is the order of the list.
        // The item is built in a local, so that a malformed line adds nothing. "null" and "no47"
        // are special items that carry no numbers; the ordinary form needs id, minimum, maximum,
        // default and kind.
        RangeConfig r;
        if (value == "no47" || value == "null") {
            r.item = value == "null" ? RangeConfig::Item::null : RangeConfig::Item::no47;
        } else if (w.size() != 5 || !parseInt(w[0], &r.id) || !parseDouble(w[1], &r.minimum) ||
                   !parseDouble(w[2], &r.maximum) || !parseDouble(w[3], &r.defaultValue) ||
                   !parseInt(w[4], &r.kind)) {
            return false;
        }
        f.ranges.push_back(r);
        return true;
    }
    if (key == "prop.kinds") {
        // The numbers pass through a vector so that the set is replaced only once the whole list
        // has been parsed.
        std::vector<uint32_t> kinds;
        if (!parseList(value, &kinds)) return false;
        f.propertyKinds.clear();
        f.propertyKinds.insert(kinds.begin(), kinds.end());
        return true;
    }
    if (key == "ranges.mode") {
        f.rangesEndless = value == "endless";
        return value == "endless" || value == "list";
    }
    return false;
}

// Handles one line of the FIFO section. There is a single FIFO configuration, so a second section
// of that name continues the first.
bool applyFifo(FifoConfig& f, const std::string& key, const std::string& value) {
    if (key == "create") {
        f.nullObject = value == "null";
        return value == "null" || value == "object";
    }
    if (key == "interfaces") return parseIds(value, &f.interfaces);
    if (key == "codes") return parseList(value, &f.codes);
    if (key == "codes.mode") {
        if (value == "list") return f.codesMode = FifoConfig::Codes::list, true;
        if (value == "nowrite") return f.codesMode = FifoConfig::Codes::nowrite, true;
        if (value == "never0") return f.codesMode = FifoConfig::Codes::never0, true;
        return false;
    }
    if (key == "sync") {
        // Both codes are parsed aside and must be exactly two, so that a bad line changes neither
        // of them.
        std::vector<int32_t> codes;
        if (!parseList(value, &codes) || codes.size() != 2) return false;
        f.reportedSync = codes[0];
        f.defaultSync = codes[1];
        return true;
    }
    if (key == "flags") return parseList(value, &f.flags) && f.flags.size() == 6;
    if (key == "counts") return parseList(value, &f.counts) && f.counts.size() == 3;
    if (key == "codeflag") return parseInt(value, &f.codeFlag);
    if (key == "optionalflag") return parseInt(value, &f.optionalFlag);
    if (key == "masterflag") return parseInt(value, &f.masterFlag);
    if (key == "waitflag") return parseInt(value, &f.waitFlag);
    if (key == "waittext") return f.waitText = toUtf16(value), true;
    if (key == "fire") return parseInt(value, &f.firePeriod);
    if (key == "info.interfaces") return parseIds(value, &f.infoInterfaces);
    if (key == "info.values") return parseList(value, &f.infoValues) && f.infoValues.size() == 4;
    if (key == "info.text") return f.infoText = toUtf16(value), true;
    if (key == "info.value64") return parseInt(value, &f.infoValue64);
    if (key == "info.textresult") return parseInt(value, &f.infoTextResult);
    return applyFifoProperties(f, key, value);
}

// Far beyond any camera the driver models, and within what a test machine can hold.
constexpr int64_t kMaxSide = 65535;
// 1073741824 bytes. It bounds both a stated pitch and the finished frame; with at most 65535 rows,
// pitch times height stays below 2 to the power 46.
constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 30;

// Why no frame can have the format's sizes, or empty when one can.
std::string unfitSize(const FormatConfig& f) {
    // The order of the tests matters: sides, pitch and window are bounded before frameLayout
    // multiplies them, so the sizes it works on are known to be in range.
    const DeliveryConfig& d = f.delivery;
    const auto n = [](int64_t v) { return std::to_string(v); };
    if (f.width < 1 || f.width > kMaxSide)
        return "its width " + n(f.width) + " is outside 1 to " + n(kMaxSide);
    if (f.height < 1 || f.height > kMaxSide)
        return "its height " + n(f.height) + " is outside 1 to " + n(kMaxSide);
    if (d.pitch < 0) return "its pitch " + n(d.pitch) + " is negative";
    // A pitch of 0 passes, so only a pitch that was set is measured against the width.
    if (d.pitch != 0 && d.pitch < f.width)
        return "its pitch " + n(d.pitch) + " is less than its width " + n(f.width);
    // A pitch beyond the frame bound makes a larger frame whatever else is asked; below it every
    // product of the layout fits 64 bits.
    if (static_cast<uint64_t>(d.pitch) > kMaxFrameBytes)
        return "its pitch " + n(d.pitch) + " makes a frame of more than " +
               std::to_string(kMaxFrameBytes) + " bytes";
    if (d.hasWindow) {
        // The window is x, y, width and height. The far edge is tested by subtraction, since x +
        // width could overflow for huge values: with a frame 640 wide and x = 600, a window 40
        // wide fits and one 41 wide is refused.
        const int64_t* w = d.window;
        if (w[0] < 0 || w[1] < 0 || w[2] < 1 || w[3] < 1 || w[2] > f.width - w[0] ||
            w[3] > f.height - w[1])
            return "its window " + n(w[0]) + " " + n(w[1]) + " " + n(w[2]) + " " + n(w[3]) +
                   " lies outside its " + n(f.width) + " x " + n(f.height) + " pels";
    }
    if (const uint64_t bytes = frameLayout(f).bytes; bytes > kMaxFrameBytes)
        return "its frame of " + n(f.width) + " x " + n(f.height) + " pels takes " +
               std::to_string(bytes) + " bytes, more than " + std::to_string(kMaxFrameBytes);
    return {};
}

// The position in the returned list is the index by which a settings section addresses a default:
// format 0 is the 8-bit grey one, 3 the range one.
std::vector<FormatConfig> defaultFormats() {
    // Every default frame describes its pels, so the acquired image says what it holds: the
    // grey formats one byte (pixel format 0) and two bytes, little-endian (9), a pel.
    FormatConfig grey8, grey16, bayer;
    grey8.name = u"TQX Sim 640x480";
    grey8.delivery.layout = DeliveryConfig::Layout::described;
    grey16.name = u"TQX Sim16 640x480";
    grey16.bits = 16;
    grey16.delivery.layout = DeliveryConfig::Layout::described;
    grey16.delivery.pixelFormat = qeDriverPixelGrey16;
    // The colour scene as a G R / B G mosaic, one byte a pel.
    bayer.name = u"TQX Sim Bayer 640x480";
    bayer.delivery.layout = DeliveryConfig::Layout::described;
    bayer.delivery.pixelFormat = qeDriverPixelBayer8;
    // Range values with a known geometry: pel (x, y) and value z lie at
    // (x / 2 - 160, y / 2 - 120, z / 4).
    FormatConfig range;
    range.name = u"TQX Sim Range 640x480";
    range.bits = 16;
    range.delivery.layout = DeliveryConfig::Layout::described;
    range.delivery.pixelFormat = qeDriverPixelRange;
    // Three numbers each for the step along x, the step along y, the step per value, and the
    // origin. Pel (320, 240) with value 4 lies at (160 - 160, 120 - 120, 1) = (0, 0, 1).
    const double geometry[12] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.25, -160, -120, 0};
    std::copy(geometry, geometry + 12, range.delivery.range);
    return {grey8, grey16, bayer, range};
}

}  // namespace

// Null means that no fault is set for the operation. Otherwise the pointer leads into this
// Config's own map and is good only while the Config and that entry live.
const FaultConfig* Config::fault(int32_t iid, int32_t op) const {
    const auto f = faults.find({iid, op});
    return f == faults.end() ? nullptr : &f->second;
}

// An empty string stands for no entry, so a "hostile." key with an empty value reads the same as
// one that is absent.
std::string Config::hostileMode(int32_t iid, int32_t op) const {
    const auto h = hostile.find({iid, op});
    return h == hostile.end() ? std::string() : h->second;
}

// Settings that cannot be used do not stop the load: the caller gets a usable Config whose
// problems list lines not understood or a failed read, and whose refusals list a settings file or
// formats turned down with the reason.
Config loadConfig(const std::string& moduleName) {
    Config c;
    std::map<std::size_t, BoardConfig> boards;
    std::map<std::size_t, FormatConfig> formats;
    // -1 means that no count was given, which must stay distinct from 0: "boards = 0" asks for no
    // board at all.
    long long boardCount = -1, formatCount = -1;
    const auto defaults = defaultFormats();

    if (const char* path = std::getenv("TQX_SIM_SETTINGS"); path && *path) {
        // Read as the library reads the files it loads: one descriptor, never waiting on a pipe,
        // never a file another user could have written or planted.
        std::string text(kMaxSettingsBytes, '\0');
        char why[512] = "";
        int32_t refused = 0;
        const int64_t n =
            qf_driverReadTrustedFile(path, text.data(), text.size(), &refused, why, sizeof why);
        // The buffer was allocated at its full size, so it is cut to the bytes read. After a
        // failure it becomes empty, the loop below sees no line, and the defaults apply.
        text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        if (n < 0 && refused)
            c.refusals.push_back(std::string("settings file \"") + path + "\" not read: " + why);
        if (n < 0 && !refused) c.problems.push_back(std::string("cannot read ") + path);
        std::istringstream in(text);
        Section section;
        int lineNumber = 0;
        for (std::string raw; std::getline(in, raw);) {
            // Counted before blank lines and comments are skipped, so that the number in a problem
            // matches the line in the file.
            ++lineNumber;
            const std::string line = trim(raw);
            // A comment is recognised only at the start of a line; a '#' or ';' further on belongs
            // to the value.
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            if (line.front() == '[' && line.back() == ']') {
                section = classify(trim(line.substr(1, line.size() - 2)), moduleName);
                continue;
            }
            // The section starts as kind other, so lines before the first header are passed over
            // as well.
            if (section.kind == Section::Kind::other) continue;
            // The first '=' divides the line, so a value may contain others. A line without one
            // leaves used false and is reported.
            const auto eq = line.find('=');
            bool used = false;
            if (eq != std::string::npos) {
                const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
                switch (section.kind) {
                    case Section::Kind::module:
                        used = applyModule(c, key, value, &boardCount, &formatCount);
                        break;
                    case Section::Kind::board:
                        // The lookup creates the board, so any line here with an '=' makes its
                        // index count towards the default number of boards; a header alone does
                        // not.
                        used = applyBoard(boards[section.index], key, value);
                        break;
                    case Section::Kind::format: {
                        // This must be asked before the next line, whose lookup inserts the entry.
                        // Only the first line for a format copies the default; copying on a later
                        // one would wipe out what the lines before it had set.
                        const bool fresh = formats.find(section.index) == formats.end();
                        FormatConfig& f = formats[section.index];
                        if (fresh && section.index < defaults.size()) f = defaults[section.index];
                        used = applyFormat(f, key, value);
                        break;
                    }
                    case Section::Kind::fifo:
                        used = applyFifo(c.fifo, key, value);
                        break;
                    case Section::Kind::other:
                        break;
                }
            }
            if (!used) c.problems.push_back("line " + std::to_string(lineNumber) + ": " + line);
        }
    }

    // Without a count the highest index decides: sections for boards 0 and 3 give four boards, of
    // which 1 and 2 are plain defaults. With no board configured there is one.
    if (boardCount < 0)
        boardCount = boards.empty() ? 1 : static_cast<long long>(boards.rbegin()->first) + 1;
    // Without a count the built-in formats are all kept, and higher indexes extend the list; a
    // smaller list needs an explicit "formats" line.
    if (formatCount < 0)
        formatCount = formats.empty()
                          ? static_cast<long long>(defaults.size())
                          : std::max<long long>(static_cast<long long>(formats.rbegin()->first) + 1,
                                                static_cast<long long>(defaults.size()));
    // The maps become gapless lists here. An entry whose index is at or beyond the count is
    // dropped without a message.
    for (long long i = 0; i < boardCount; ++i) {
        const auto b = boards.find(static_cast<std::size_t>(i));
        c.boards.push_back(b == boards.end() ? BoardConfig() : b->second);
    }
    for (long long i = 0; i < formatCount; ++i) {
        const auto f = formats.find(static_cast<std::size_t>(i));
        FormatConfig format;
        if (f != formats.end()) {
            format = f->second;
        } else if (static_cast<std::size_t>(i) < defaults.size()) {
            format = defaults[static_cast<std::size_t>(i)];
        } else {
            format.name = toUtf16("TQX Sim format " + std::to_string(i));
        }
        // A refused format takes no place in the list, so the ones after it move up: if format 1
        // is refused, format 2 of the settings becomes the second entry of c.formats.
        if (const std::string why = unfitSize(format); !why.empty())
            c.refusals.push_back("format \"" + toUtf8(format.name) + "\" not offered: " + why);
        else
            c.formats.push_back(std::move(format));
    }
    return c;
}

// The driver builds on the C driver header alone, as a driver by anyone else would: the
// library's codec is C++ inside libtqx and no part of that header, so the driver keeps its own
// UTF-8 and UTF-16 forms (a bad sequence becomes U+FFFD, as a driver's texts should not fail).
std::u16string toUtf16(const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells the length of the sequence. 0 marks a byte that cannot start one: a
        // continuation byte (0x80 to 0xBF) or one from 0xF8 up.
        const int length = b < 0x80             ? 1
                           : (b & 0xE0) == 0xC0 ? 2
                           : (b & 0xF0) == 0xE0 ? 3
                           : (b & 0xF8) == 0xF0 ? 4
                                                : 0;
        char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        bool ok = length > 0 && i + static_cast<std::size_t>(length) <= utf8.size();
        for (int k = 1; ok && k < length; ++k) {
            const unsigned char t =
                static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        // Surrogate values are refused because in UTF-16 they would read as halves of a pair.
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            // Only one byte is skipped, so the bytes after a bad lead byte are examined afresh: E2
            // 41 gives U+FFFD and then "A", which is not lost.
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(length);
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// A high surrogate followed by a low one is joined, and the extra increment of i consumes the
// second unit: D83D DE00 gives 0x1F600, written as F0 9F 98 80. A surrogate without its partner
// becomes U+FFFD, so the output holds no encoded surrogates.
std::string toUtf8(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// --- The model side of a board -----------------------------------------------------------------

namespace {

// Splits at '|' and trims each part. Empty parts are kept, so positions hold: "A | | C" gives
// three entries, the middle one empty, and an empty value gives one empty entry.
std::vector<std::u16string> splitEntries(const std::string& value) {
    std::vector<std::u16string> entries;
    std::size_t from = 0;
    for (;;) {
        const std::size_t bar = value.find('|', from);
        // For the last part bar is npos, and the huge length that results is cut by substr to the
        // end of the text.
        entries.push_back(toUtf16(trim(value.substr(from, bar - from))));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return entries;
}

// Expects level, enabled and value, with "no69" as the one permitted fourth word. The line is
// built aside and stored last, so a malformed one keeps the earlier entry, while a valid repeat
// replaces it whole.
bool applyLine(std::map<uint32_t, LineConfig>& lines, const std::string& number,
               const std::string& value) {
    uint32_t n = 0;
    if (!parseInt(number, &n)) return false;
    const auto w = words(value);
    if (w.size() < 3 || w.size() > 4) return false;
    LineConfig line;
    if (!parseInt(w[0], &line.level) || !parseInt(w[1], &line.enabled) ||
        !parseInt(w[2], &line.value))
        return false;
    if (w.size() == 4) {
        if (w[3] != "no69") return false;
        line.has69 = false;
    }
    lines[n] = line;
    return true;
}

}  // namespace

// Called by applyBoard for the keys it does not handle above that call; false stands for an
// unknown key as well as for a bad value.
bool applyBoardModel(BoardModelConfig& m, const std::string& key, const std::string& value) {
    if (key == "variant") return parseInt(value, &m.variant);
    if (key == "query") return parseInt(value, &m.query);
    if (key == "lines") {
        const auto w = words(value);
        return w.size() == 2 && parseInt(w[0], &m.inputs) && parseInt(w[1], &m.outputs);
    }
    if (key == "lines.signal") return parseNumber(value, &m.signalPeriod) && m.signalPeriod > 0;
    if (key.compare(0, 8, "line.in.") == 0) return applyLine(m.inputLines, key.substr(8), value);
    if (key.compare(0, 9, "line.out.") == 0) return applyLine(m.outputLines, key.substr(9), value);
    if (key == "ioconfig.refuse") {
        // Codes are added to the set, so several of these lines accumulate, unlike the id lists
        // that parseIds replaces.
        for (const std::string& w : words(value)) {
            uint32_t code = 0;
            if (!parseInt(w, &code)) return false;
            m.refusedCodes.insert(code);
        }
        return true;
    }
    if (key.compare(0, 8, "feature.") != 0 || key.size() == 8) return false;
    std::string name = key.substr(8);
    // A feature name may contain dots, so only the part after the last one is tried as an
    // attribute: "feature.A.B.type" sets the type of "A.B", whereas "feature.A.B" sets the value
    // of "A.B".
    const std::size_t dot = name.rfind('.');
    const std::string part = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (part == "type" || part == "entries" || part == "entries2" || part == "texts") {
        // A dot was found if this is reached, as part is empty without one and matches none of the
        // four words.
        name.resize(dot);
        FeatureConfig& f = m.features[name];
        if (part == "type") return parseInt(value, &f.type);
        (part == "entries"    ? f.entries
         : part == "entries2" ? f.entries2
                              : f.texts) = splitEntries(value);
        return true;
    }
    // The value is kept as text and not parsed here, so this line cannot fail.
    m.features[name].value = value;
    return true;
}

}  // namespace tqxsim
