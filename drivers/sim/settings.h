// The simulated driver's settings: read from the file TQX_SIM_SETTINGS names, in the sections
// for this module's own file name, so that renamed copies of the module differ. Without a file,
// or without a section for this module, the defaults below apply. The file is read under the
// library's trust rules (qf_driverReadTrustedFile, at most 1 MiB): one they refuse (another
// user's, one others may write, a link to nothing, a pipe, a device, a larger one) counts as no
// file, and the debugging channel says why, once.
//
//   [dadozsim_x64r.dll]               the module
//   root = 21 22 115 35 100 124       what the root offers (115 and 35 are asked of 21); "null":
//                                     the entry answers no root
//   accelerator = ready | never | after SECONDS
//   log = FILE                        every call, reference change and the unload report,
//                                     appended to FILE (made with mode 0600) when the trust
//                                     rules allow it (qf_driverOpenAppendFile); else no log is
//                                     kept and the debugging channel says why, once; after a
//                                     line that cannot be written (a file-size limit, a full
//                                     disk) nothing more, and the channel says so, once
//   boards = N                        default: the number of board sections, or 1
//   formats = N                       default: the number of format sections, or 4 (the
//                                     defaults: "TQX Sim 640x480", "TQX Sim16 640x480",
//                                     "TQX Sim Bayer 640x480", described in pixel format 4, and
//                                     "TQX Sim Range 640x480", described in pixel format 19
//                                     with the geometry diag(0.5, 0.5, 0.25), (-160, -120, 0))
//   fail.IID.OP = RESULT [error=FILE | error=none | error=no27]
//                                     the operation returns RESULT; the calling thread's error
//                                     object then hands over FILE's bytes, is absent (default),
//                                     or lacks interface 27; FILE is read as the settings file
//                                     is, and one the rules refuse hands over no bytes
//   hostile.IID.OP = MODE             untouched | huge | count N | unterminated | illformed |
//                                     endless | null, as the operation has use for
//   [dadozsim_x64r.dll board I]       type, interfaces (23 116 66 49; 44 and 101 make it an IEEE
//                                     1394 DCAM camera with dcam.id and dcam.order), state, flag,
//                                     value, text,
//                                     accept = FORMAT NAME: CODE CODE ... (repeatable; none:
//                                     every format in every mode)
//   [dadozsim_x64r.dll format I]      name, width, height, bits, mode (a number or none),
//                                     lists (115 35), and how a FIFO of the format delivers:
//     delivery = pool | described | raw | remote | empty | null
//                                     pool: 26 over a pool image; described: 25 and 51 over a
//                                     pool image in the pixel format; raw: 51 of kind 3 over
//                                     three pool planes; remote: 25 whose pels stay here;
//                                     empty: a result without interfaces; null: no result
//     delivery.format = N             the pixel format of "described" (0 to 19; raw is 2)
//     delivery.pitch = N              the row pitch in pels (default: the width)
//     delivery.window = X Y W H       the delivered window (default: the whole image)
//     A format whose sizes no frame can have (a width or height outside 1 to 65535, a pitch
//     below the width, a window outside the frame, a frame of more than 1 GiB) is not offered,
//     and the debugging channel says why, once.
//     delivery.offset = X Y           an offset, flagged valid
//     delivery.xform = A B C D TX TY  a client transform, flagged valid
//     delivery.valid = N              what 15 answers (default 1); delivery.validresult = R
//     delivery.report = W H PITCH     geometry 7 to 9 answer in place of the real one
//     delivery.status = N             the status reported through the completion arguments
//     delivery.fill = on | off        whether frames are filled: the pattern in grey formats,
//                                     the scene (scene.h) in colour formats 1 to 8 and 15
//     delivery.timeout = SECONDS      the pool wait of the free-running thread (default 1)
//     delivery.range = M00 M01 M02 M10 M11 M12 M20 M21 M22 T0 T1 T2
//                                     the range geometry (122 of 51) of pixel format 19, a
//                                     row-major matrix and a translation (default: the
//                                     identity); "none": the description lacks 122. Range
//                                     frames hold tqxSimRange of pattern.h, two bytes a pel
//   [dadozsim_x64r.dll fifo]          the driver FIFOs that 23 operation 5 and 49 operation 3
//                                     create: see FifoConfig
// Texts are UTF-8 in the file.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tqxsim {

struct DeliveryConfig {
    enum class Layout { pool, described, raw, remote, empty, null } layout = Layout::pool;
    int32_t pixelFormat = 0;
    // The sizes as written (see FormatConfig).
    int64_t pitch = 0;  // 0: the width
    bool hasWindow = false;
    int64_t window[4] = {0, 0, 0, 0};
    bool hasOffset = false;
    int32_t offset[2] = {0, 0};
    bool hasXform = false;
    double xform[6] = {1, 0, 0, 1, 0, 0};
    uint32_t valid = 1;
    int32_t validResult = 0;
    bool hasReport = false;
    uint32_t report[3] = {0, 0, 0};
    uint32_t status = 0;
    bool fill = true;
    double freeRunTimeout = 1;
    // Range geometry of pixel format 19: row-major matrix, then translation.
    bool hasRange = true;
    double range[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

struct FormatConfig {
    std::u16string name;
    // As written: loadConfig offers only a format whose sizes a frame can have (1 to 65535 pels
    // a side, a pitch of at least the width, a window inside the frame, at most 1 GiB a frame).
    int64_t width = 640, height = 480;
    uint32_t bits = 8;
    bool hasMode = false;
    uint32_t mode = 0;
    std::set<int32_t> lists{115, 35};
    DeliveryConfig delivery;
};

// How a frame of a format lies in the pool's images, as the acquisition allocates it
// (acquisition.cpp), in wide integers so that the settings can bound a frame before any is made.
struct FrameLayout {
    int32_t pixelFormat = 0;  // what the description answers
    uint32_t kind = 0;        // the pool's pel kind
    uint64_t rowPels = 0;     // root pels a row, as allocated
    uint64_t pelBytes = 1;    // bytes a root pel
    uint64_t planes = 1;
    uint64_t bytes = 0;  // of the whole frame (of the pels a remote frame keeps)
};
// Of a format whose width, height and pitch lie in their ranges.
FrameLayout frameLayout(const FormatConfig& format);

struct AcceptConfig {
    std::u16string format;
    std::vector<uint32_t> modes;  // empty: every mode
};

// A board's model side (models.cpp): what its model interfaces, its IO interface (54) with its
// lines (69), its configuration code (80) and its named features (103, 113) answer. Listed among
// the board's interfaces, every model id and 54, 74, 87, 90, 103, 104, 107, 117, 123, 125, 126
// are faces of the board; 80, 105 and 113 are then also what its 23 offers.
//   variant = N                        64 and 67 operation 3
//   lines = INPUTS OUTPUTS             54 operation 3
//   line.in.N = LEVEL ENABLED VALUE [no69]    input line N (default 0 1 0); no69: the line
//   line.out.N = LEVEL ENABLED VALUE [no69]   object lacks interface 69
//   lines.signal = MICROSECONDS        the period at which a line signals an attached semaphore
//   ioconfig.refuse = CODE CODE ...    80 operation 3 fails for these codes
//   query = N                          125 operation 3
//   feature.NAME = VALUE               103 operation 4 (5 replaces it)
//   feature.NAME.type = N              113 operation 4
//   feature.NAME.entries = A|B|C       113 operation 3 by index; .entries2: operation 5;
//   feature.NAME.texts = A|B|C         operation 6 by index
// hostile.103.4 = unterminated | huge (size), hostile.113.3/5/6 = unterminated | illformed |
// endless (every index answers).
struct LineConfig {
    uint32_t level = 0, enabled = 1, value = 0;
    bool has69 = true;
};
struct FeatureConfig {
    std::string value;
    int32_t type = 0;
    std::vector<std::u16string> entries, entries2, texts;
};
struct BoardModelConfig {
    uint32_t variant = 0;
    uint32_t inputs = 0, outputs = 0;
    std::map<uint32_t, LineConfig> inputLines, outputLines;
    long long signalPeriod = 1000;
    std::set<uint32_t> refusedCodes;
    int32_t query = 0;
    std::map<std::string, FeatureConfig> features;
};
bool applyBoardModel(BoardModelConfig& m, const std::string& key, const std::string& value);

struct BoardConfig {
    std::u16string type = u"TQX Sim Grabber";
    std::set<int32_t> interfaces{23, 116, 66, 49};
    int32_t state = 0, flag = 0;
    uint32_t value = 0;
    std::u16string text = u"TQX simulated board";
    std::u16string dcamId;
    int32_t dcamOrder = 0;
    bool acceptAll = true;
    std::vector<AcceptConfig> accepts;
    BoardModelConfig model;
};

struct FaultConfig {
    enum class Error { none, bytes, no27 };
    int32_t result = 0;
    Error error = Error::none;
    std::string file;
};

// The driver FIFO object a creation answers, and what it offers.
//   create = object | null             null: the creation succeeds without an object
//   interfaces = 24 30 31 ...          of the created object (24) and of its 24
//   codes = 5 7 0                      what 83 answers by index (0 past the end)
//   codes.mode = list | nowrite | never0   nowrite writes nothing; never0 answers index + 1
//   sync = REPORTED DEFAULT            40 operations 11 and 12
//   flags = E A B C D F, counts = A B C    24 operations 10-15 and 16-18
//   codeflag = N, optionalflag = N, masterflag = N, waitflag = N
//   waittext = TEXT                    118's text (hostile.118.3 = unterminated)
//   fire = MICROSECONDS                an event thread calls every registered callback object
//                                      at this period until the FIFO's last release (it
//                                      ignores the trigger-off)
//   info.interfaces = 32 108 96        of the information objects it hands to info callbacks
//   info.values = 1 2 3 4              32 operations 3 (two), 4 and 5
//   info.text = TEXT, info.value64 = N, info.textresult = N
// Property interfaces (drivers/sim/props.cpp): 38, 92, 40, 75, 46, 43, 111 when listed in
// `interfaces`.
//   prop.value.CODE = VALUE            38 operation 5 and 92 operation 3 answer VALUE as valid;
//                                      other codes are answered not valid
//   prop.fail.CODE = RESULT [error=...]   38 operation 4 of CODE fails as fail.IID.OP does
//   setup = CHANNELS LUTSIZE PORTS     40 operations 4, 6, 7 (default 1 256 1)
//   setup.values = A B                 40 operations 8, 9
//   setup.region = X Y WIDTH HEIGHT    40 operation 10 (default 0 0 640 480)
//   encoder = PORTS A B                75 operations 5, 6, 7
//   range = ID MIN MAX DEFAULT KIND | no47 | null    46's next item (repeatable): a range, an
//                                      item without 47, or a null item; past the last: null
//   ranges.mode = list | endless       endless: every index past the list answers a range
//   prop.kinds = K K ...               the property kinds 43 operation 3 answers yes for (default
//                                      1 4); each question is logged
//   111 operation 3 logs its text, TAB, LF and CR written as \t, \n and \r
struct RangeConfig {
    enum class Item { range, no47, null } item = Item::range;
    uint32_t id = 0, kind = 0;
    double minimum = 0, maximum = 0, defaultValue = 0;
};

struct FifoConfig {
    bool nullObject = false;
    // With the pool interface (61) by default, so that a FIFO made on the default settings
    // completes frames ...
    // ... and with 38, 92 and 43 (kinds 1 and 4: trigger and exposure), so that a property set
    // reaches it.
    std::set<int32_t> interfaces{24, 30, 31, 61, 38, 92, 43};
    std::vector<uint32_t> codes;
    enum class Codes { list, nowrite, never0 } codesMode = Codes::list;
    int32_t reportedSync = 1, defaultSync = 1;
    std::vector<uint32_t> flags = std::vector<uint32_t>(6, 0);
    std::vector<uint32_t> counts = std::vector<uint32_t>(3, 0);
    uint32_t codeFlag = 0, optionalFlag = 0, masterFlag = 0, waitFlag = 0;
    std::u16string waitText;
    long long firePeriod = -1;  // microseconds; negative: no event thread
    std::set<int32_t> infoInterfaces{32, 108, 96};
    std::vector<uint32_t> infoValues = std::vector<uint32_t>(4, 0);
    std::u16string infoText;
    uint64_t infoValue64 = 0;
    int32_t infoTextResult = 0;
    std::map<uint32_t, double> propertyValues;
    std::map<uint32_t, FaultConfig> failingWrites;
    uint32_t channels = 1, lutSize = 256, ports = 1;
    double setupValues[2] = {0, 0};
    int32_t region[4] = {0, 0, 640, 480};
    uint32_t encoderValues[3] = {0, 0, 0};
    std::vector<RangeConfig> ranges;
    bool rangesEndless = false;
    std::set<uint32_t> propertyKinds{1, 4};
};

using OperationKey = std::pair<int32_t, int32_t>;  // interface id, operation

struct Config {
    std::set<int32_t> root{21, 22, 115, 35};
    bool nullRoot = false;
    enum class Accelerator { ready, never, after } accelerator = Accelerator::ready;
    double acceleratorDelay = 0;
    std::string log;
    std::vector<BoardConfig> boards;
    std::vector<FormatConfig> formats;
    FifoConfig fifo;
    std::map<OperationKey, FaultConfig> faults;
    std::map<OperationKey, std::string> hostile;
    std::vector<std::string> problems;  // lines that could not be used
    std::vector<std::string> refusals;  // why the settings file or a format was refused

    const FaultConfig* fault(int32_t iid, int32_t op) const;
    // The hostile mode of an operation, or empty.
    std::string hostileMode(int32_t iid, int32_t op) const;
};

// Reads the settings for the module file `moduleName` (its base name).
Config loadConfig(const std::string& moduleName);

// UTF-8 to UTF-16; malformed bytes become U+FFFD (settings are the test's own text).
std::u16string toUtf16(const std::string& utf8);
std::string toUtf8(const std::u16string& units);

}  // namespace tqxsim
