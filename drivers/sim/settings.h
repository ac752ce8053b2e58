// The simulated driver's settings: read from the file TQX_SIM_SETTINGS names, in the sections
// for this module's own file name, so that renamed copies of the module differ. Without a file,
// or without a section for this module, the defaults below apply.
//
//   [dadozsim_x64r.dll]               the module
//   root = 21 22 115 35 100 124       what the root offers (115 and 35 are asked of 21); "null":
//                                     the entry answers no root
//   accelerator = ready | never | after SECONDS
//   log = FILE                        every call, reference change and the unload report
//   boards = N                        default: the number of board sections, or 1
//   formats = N                       default: the number of format sections, or 2
//   fail.IID.OP = RESULT [error=FILE | error=none | error=no27]
//                                     the operation returns RESULT; the calling thread's error
//                                     object then hands over FILE's bytes, is absent (default),
//                                     or lacks interface 27
//   hostile.IID.OP = MODE             untouched | huge | count N | unterminated | illformed |
//                                     endless | null, as the operation has use for
//   [dadozsim_x64r.dll board I]       type, interfaces (23 116 66 49), state, flag, value, text,
//                                     accept = FORMAT NAME: CODE CODE ... (repeatable; none:
//                                     every format in every mode)
//   [dadozsim_x64r.dll format I]      name, width, height, bits, mode (a number or none),
//                                     lists (115 35), and how a FIFO of the format delivers:
//     delivery = pool | described | raw | remote | empty | null
//                                     pool: 26 over a pool image; described: 25 and 51 over a
//                                     pool image in the pixel format; raw: 51 of kind 3 over
//                                     three pool planes; remote: 25 whose pels stay here;
//                                     empty: a result without interfaces; null: no result
//     delivery.format = N             the pixel format of "described" (0 to 18)
//     delivery.pitch = N              the row pitch in pels (default: the width)
//     delivery.window = X Y W H       the delivered window (default: the whole image)
//     delivery.offset = X Y           an offset, flagged valid
//     delivery.xform = A B C D TX TY  a client transform, flagged valid
//     delivery.valid = N              what 15 answers (default 1); delivery.validresult = R
//     delivery.report = W H PITCH     geometry 7 to 9 answer in place of the real one
//     delivery.status = N             the status reported through the completion arguments
//     delivery.fill = on | off        whether frames are filled with the pattern
//     delivery.timeout = SECONDS      the pool wait of the free-running thread (default 1)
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
    uint32_t pitch = 0;  // 0: the width
    bool hasWindow = false;
    int32_t window[4] = {0, 0, 0, 0};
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
};

struct FormatConfig {
    std::u16string name;
    uint32_t width = 640, height = 480, bits = 8;
    bool hasMode = false;
    uint32_t mode = 0;
    std::set<int32_t> lists{115, 35};
    DeliveryConfig delivery;
};

struct AcceptConfig {
    std::u16string format;
    std::vector<uint32_t> modes;  // empty: every mode
};

struct BoardConfig {
    std::u16string type = u"TQX Sim Grabber";
    std::set<int32_t> interfaces{23, 116, 66, 49};
    int32_t state = 0, flag = 0;
    uint32_t value = 0;
    std::u16string text = u"TQX simulated board";
    bool acceptAll = true;
    std::vector<AcceptConfig> accepts;
};

struct FaultConfig {
    enum class Error { none, bytes, no27 };
    int32_t result = 0;
    Error error = Error::none;
    std::string file;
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
    std::map<OperationKey, FaultConfig> faults;
    std::map<OperationKey, std::string> hostile;
    std::vector<std::string> problems;  // lines that could not be used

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
