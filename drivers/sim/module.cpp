// The module side: the root, the main interface (21), the boards (22), the accelerator service
// (100), discovery (124), and the error objects with their archived exceptions (27).
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "drivers/sim/sim.h"

namespace tqxsim {
namespace {

// A count that answers "huge": far above any text or archive a driver could mean.
constexpr uint32_t kHugeCount = 0xFFFFFFF0u;

// The count a hostile mode reports in place of `honest`; false: leave the count untouched.
bool hostileCount(const std::string& mode, uint32_t honest, uint32_t* reported) {
    if (mode == "untouched") return false;
    if (mode == "huge") {
        *reported = kHugeCount;
    } else if (mode.compare(0, 6, "count ") == 0) {
        *reported = static_cast<uint32_t>(std::strtoul(mode.c_str() + 6, nullptr, 0));
    } else {
        *reported = honest;
    }
    return true;
}

// --- 27: the archived exception of an error object ----------------------------------------------

class ErrorObject : public Object {
  public:
    ErrorObject(std::vector<uint8_t> bytes, bool has27)
        : Object("error"), bytes_(std::move(bytes)), has27_(has27) {}

    qcIUnknown* unknownFace() { return share(unknown_); }

  protected:
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown) return share(unknown_);
        if (id == qeIIdArchivedException && has27_) return share(report_);
        return nullptr;
    }

  private:
    static const qcIUnknown_Table kUnknown;
    static const qcIArchivedException_Table kReport;

    std::vector<uint8_t> bytes_;
    bool has27_;
    Face<qcIUnknown> unknown_ = face<qcIUnknown>(&kUnknown, this);
    Face<qcIArchivedException> report_ = face<qcIArchivedException>(&kReport, this);
};

const qcIUnknown_Table ErrorObject::kUnknown = {qmSimCommonSlots(qcIUnknown)};
const qcIArchivedException_Table ErrorObject::kReport = {
    qmSimCommonSlots(qcIArchivedException),
    [](qcIArchivedException* self, uint32_t* count, uint8_t* buffer) {
        return run<ErrorObject>(self, qeIIdArchivedException, 3, [&](ErrorObject& e) {
            if (!count) return kFailed;
            const auto size = static_cast<uint32_t>(e.bytes_.size());
            if (!buffer) {
                uint32_t reported = size;
                if (hostileCount(sim().config()->hostileMode(27, 3), size, &reported))
                    *count = reported;
                return 0;
            }
            // Never more than the caller's buffer holds.
            const uint32_t n = std::min(*count, size);
            std::copy(e.bytes_.begin(), e.bytes_.begin() + n, buffer);
            *count = n;
            return 0;
        });
    }};

// --- 21: main -----------------------------------------------------------------------------------

class Main : public Object {
  public:
    qcIUnknown* first() { return handOut(main_); }
    Main() : Object("main") {}

  protected:
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown || id == qeIIdModuleMain) return share(main_);
        const auto config = sim().config();
        if ((id == qeIIdFormatEnum || id == qeIIdFormatEnumOld) && config->root.count(id))
            return makeFormatEnum(id);
        return nullptr;
    }

  private:
    static const qcIModuleMain_Table kTable;
    Face<qcIModuleMain> main_ = face<qcIModuleMain>(&kTable, this);
};

const qcIModuleMain_Table Main::kTable = {
    qmSimCommonSlots(qcIModuleMain),
    [](qcIModuleMain* self) { return run<Main>(self, 21, 3, [](Main&) { return kFailed; }); },
    [](qcIModuleMain* self) { return run<Main>(self, 21, 4, [](Main&) { return kFailed; }); },
    [](qcIModuleMain* self, qcIUnknown** error) {
        return run<Main>(self, 21, 5, [&](Main&) {
            if (!error) return kFailed;
            Object* last = sim().takeLastError();
            *error = last ? errorObjectFace(last) : nullptr;
            if (last) last->release();  // the face carries its own reference now
            return 0;
        });
    }};

// --- 22: boards ---------------------------------------------------------------------------------

class Boards : public Object {
  public:
    qcIUnknown* first() { return handOut(boards_); }
    Boards() : Object("boards") {}

  protected:
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown || id == qeIIdModuleBoards) return share(boards_);
        return nullptr;
    }

  private:
    static const qcIModuleBoards_Table kTable;
    Face<qcIModuleBoards> boards_ = face<qcIModuleBoards>(&kTable, this);
};

const qcIModuleBoards_Table Boards::kTable = {
    qmSimCommonSlots(qcIModuleBoards),
    [](qcIModuleBoards* self, uint32_t* count) {
        return run<Boards>(self, 22, 3, [&](Boards&) {
            if (!count) return kFailed;
            const auto config = sim().config();
            const auto n = static_cast<uint32_t>(config->boards.size());
            uint32_t reported = n;
            if (hostileCount(config->hostileMode(22, 3), n, &reported)) *count = reported;
            return 0;
        });
    },
    [](qcIModuleBoards* self, uint32_t index, uint32_t* count, char16_t* buffer) {
        return run<Boards>(self, 22, 4, [&](Boards&) {
            const auto config = sim().config();
            if (!count || index >= config->boards.size()) return kFailed;
            const std::string mode = config->hostileMode(22, 4);
            std::u16string name = config->boards[index].type;
            if (mode == "illformed") name += static_cast<char16_t>(0xDC00);
            // Honest: the name with its terminator; unterminated: the name alone.
            const auto needed =
                static_cast<uint32_t>(name.size() + (mode == "unterminated" ? 0 : 1));
            if (!buffer) {
                uint32_t reported = needed;
                if (hostileCount(mode, needed, &reported)) *count = reported;
                return 0;
            }
            const uint32_t room = *count;
            const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(name.size()));
            std::copy(name.begin(), name.begin() + n, buffer);
            if (n < room && mode != "unterminated") buffer[n] = u'\0';
            return 0;
        });
    },
    [](qcIModuleBoards* self, qcIUnknown** board, uint32_t index) {
        return run<Boards>(self, 22, 5, [&](Boards&) {
            if (!board) return kFailed;
            const auto config = sim().config();
            if (index >= config->boards.size()) return kFailed;
            *board = config->hostileMode(22, 5) == "null"
                         ? nullptr
                         : makeBoard(index, config->boards[index], config);
            return 0;
        });
    }};

// --- 100: accelerator service -------------------------------------------------------------------

class Accelerator : public Object {
  public:
    qcIUnknown* first() { return handOut(service_); }
    Accelerator() : Object("accelerator") {}

  protected:
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown || id == qeIIdAccelService) return share(service_);
        return nullptr;
    }

  private:
    static const qcIAccelService_Table kTable;
    Face<qcIAccelService> service_ = face<qcIAccelService>(&kTable, this);
};

// Ready at once, never (answered at once, whatever the timeout), or a delay after the start.
int32_t waitReady(double timeout, int32_t* ready) {
    const auto config = sim().config();
    if (!ready) return kFailed;
    if (config->hostileMode(100, 4) == "untouched") return 0;
    switch (config->accelerator) {
        case Config::Accelerator::ready:
            *ready = 1;
            return 0;
        case Config::Accelerator::never:
            *ready = 0;
            return 0;
        case Config::Accelerator::after:
            break;
    }
    const auto due =
        sim().acceleratorStart() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(config->acceleratorDelay));
    const auto now = std::chrono::steady_clock::now();
    const double left = std::chrono::duration<double>(due - now).count();
    if (left <= 0) {
        *ready = 1;
    } else if (!(timeout < left)) {  // +infinity and NaN wait for the service
        std::this_thread::sleep_until(due);
        *ready = 1;
    } else {
        if (timeout > 0) std::this_thread::sleep_for(std::chrono::duration<double>(timeout));
        *ready = 0;
    }
    return 0;
}

const qcIAccelService_Table Accelerator::kTable = {
    qmSimCommonSlots(qcIAccelService),
    [](qcIAccelService* self) {
        return run<Accelerator>(self, 100, 3, [](Accelerator&) {
            sim().startAccelerator();
            return 0;
        });
    },
    [](qcIAccelService* self, double timeout, int32_t* ready) {
        return run<Accelerator>(self, 100, 4,
                                [&](Accelerator&) { return waitReady(timeout, ready); });
    }};

// --- 124: discovery -----------------------------------------------------------------------------

class Discovery : public Object {
  public:
    qcIUnknown* first() { return handOut(discovery_); }
    Discovery() : Object("discovery") {}

  protected:
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown || id == qeIIdDiscovery) return share(discovery_);
        return nullptr;
    }

  private:
    static const qcIDiscovery_Table kTable;
    Face<qcIDiscovery> discovery_ = face<qcIDiscovery>(&kTable, this);
};

const qcIDiscovery_Table Discovery::kTable = {
    qmSimCommonSlots(qcIDiscovery), [](qcIDiscovery* self) {
        return run<Discovery>(self, 124, 3, [](Discovery&) {
            sim().reload();
            return 0;
        });
    }};

// --- The root -----------------------------------------------------------------------------------

class Root : public Object {
  public:
    Root() : Object("root") {}
    qcIUnknown* first() { return handOut(root_); }

  protected:
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown) return share(root_);
        if (!sim().config()->root.count(id)) return nullptr;
        switch (id) {
            case qeIIdModuleMain:
                return (new Main())->first();
            case qeIIdModuleBoards:
                return (new Boards())->first();
            case qeIIdAccelService:
                return (new Accelerator())->first();
            case qeIIdDiscovery:
                return (new Discovery())->first();
            default:
                return nullptr;
        }
    }

  private:
    static const qcIUnknown_Table kTable;
    Face<qcIUnknown> root_ = face<qcIUnknown>(&kTable, this);
};

const qcIUnknown_Table Root::kTable = {qmSimCommonSlots(qcIUnknown)};

// An archived exception is a few hundred bytes: a larger error file is refused.
constexpr std::size_t kMaxErrorFileBytes = std::size_t{1} << 20;

// The bytes of the error file a fault names, read as the settings are: one descriptor, never
// waiting on a pipe, never a file another user could have written or planted, at most 1 MiB.
// A file the rules refuse hands over no bytes, and the debugging channel says why, once.
std::vector<uint8_t> readErrorFile(const std::string& path) {
    std::vector<uint8_t> bytes(kMaxErrorFileBytes);
    char why[512] = "";
    int32_t refused = 0;
    const int64_t n = qf_driverReadTrustedFile(path.c_str(), bytes.data(), bytes.size(), &refused,
                                               why, sizeof why);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    if (n < 0 && refused) sim().sayOnce("error file \"" + path + "\" not read: " + why);
    if (n < 0 && !refused) sim().log("error file %s not read: %s", path.c_str(), why);
    return bytes;
}

}  // namespace

qcIUnknown* makeRoot() {
    return (new Root())->first();
}

// A library exception of the board family in the library's archive form, as a driver built on
// the C header alone writes it: a seekable little-endian archive holding one object through a
// pointer record, its typed record naming the class. The body is the board error's: four
// schema bytes (the class, the family, the exception, the persistent root), the detail as
// UTF-16 text and the last error.
std::vector<uint8_t> archivedBoardError(const std::string& className, const std::string& detail,
                                        uint32_t lastError) {
    std::vector<uint8_t> b = {0x03, 0x01};
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto bytes = [&](std::initializer_list<uint8_t> list) { b.insert(b.end(), list); };
    // Tag, version, key, next and previous (relative, low halves), their high halves, reserved.
    auto section = [&](std::initializer_list<uint8_t> tag, int32_t key, int64_t next,
                       int64_t previous) {
        bytes(tag);
        b.push_back(0);
        le32(static_cast<uint32_t>(key));
        le32(static_cast<uint32_t>(next));
        le32(static_cast<uint32_t>(previous));
        le32(static_cast<uint32_t>(static_cast<uint64_t>(next) >> 32));
        le32(static_cast<uint32_t>(static_cast<uint64_t>(previous) >> 32));
        b.push_back(0);
    };
    // Two zero bytes, the quoted name with each printable character mirrored (0x9E - c) and the
    // first one marked, two zero bytes.
    auto descriptor = [&](const std::string& name) {
        bytes({0, 0, static_cast<uint8_t>(name.size()), 0x22});
        for (std::size_t i = 0; i < name.size(); ++i) {
            const uint8_t c = static_cast<uint8_t>(name[i]) & 0x7F;
            const uint8_t mirrored = c >= 0x20 && c <= 0x7E ? static_cast<uint8_t>(0x9E - c) : c;
            b.push_back(i == 0 ? static_cast<uint8_t>(mirrored | 0x80) : mirrored);
        }
        bytes({0x22, 0, 0});
    };
    const std::initializer_list<uint8_t> kTyped = {0x6F, 0x8B, 0x68, 0x44},
                                         kObject = {0x4F, 0xE5, 0x70, 0x54};
    // The archive's head (at 2), the typed-record list's head (at 28, its next record at 113)
    // and the object table's head (at 73, its next record at 95).
    section({0x61, 0x13, 0x4D, 0x6B}, 0, 0, 0);
    section(kTyped, 0, 113 - 28, 0);
    b.push_back(0);
    le32(0);
    le32(0);
    descriptor("$nt");
    bytes(kObject);
    b.push_back(0);
    le32(0);
    b.push_back(0);
    le32(95 - 73);
    le32(0);
    le32(0);  // the end marker: records follow
    // The pointer record (at 95): a new object, table index 1, back to the table's head.
    bytes(kObject);
    b.push_back(0);
    le32(1);
    b.push_back(1);
    le32(0);
    le32(static_cast<uint32_t>(73 - 95));
    // The object's typed record (at 113): header, size, class descriptor, body.
    std::vector<uint8_t> body = {0, 0, 0, 0};
    const std::u16string units = toUtf16(detail.substr(0, 1000));
    if (units.size() < 128) {
        body.push_back(static_cast<uint8_t>(units.size()));
    } else {
        body.push_back(static_cast<uint8_t>(units.size() >> 8 | 0x80));
        body.push_back(static_cast<uint8_t>(units.size()));
    }
    body.insert(body.end(), {0xFF, 0xFE});
    for (const char16_t u : units) {
        body.push_back(static_cast<uint8_t>(u));
        body.push_back(static_cast<uint8_t>(u >> 8));
    }
    body.insert(body.end(), {0xFF, 0xFE});
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(lastError >> (8 * i)));
    section(kTyped, 1, 0, 28 - 113);
    b.push_back(0);
    le32(static_cast<uint32_t>(26 + 1 + 8 + className.size() + 7 + body.size()));
    le32(0);
    descriptor(className);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Object* makeReportedError(const std::string& className, const std::string& detail) {
    return new ErrorObject(archivedBoardError(className, detail, 0), true);
}

Object* makeErrorObject(const FaultConfig& fault) {
    return new ErrorObject(fault.error == FaultConfig::Error::bytes ? readErrorFile(fault.file)
                                                                    : std::vector<uint8_t>(),
                           fault.error != FaultConfig::Error::no27);
}

qcIUnknown* errorObjectFace(Object* error) {
    return static_cast<ErrorObject*>(error)->unknownFace();
}

}  // namespace tqxsim
