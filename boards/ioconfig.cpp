#include <array>
#include <memory>

#include <tqx/boards/ioconfig.h>
#include <tqx/std/startup/internal/rows.h>

void qcIOLightControlEgret::checkInputLine(q_UInt8) const {
    throw qcParallelIO::Unspecified();
}
void qcIOLightControlEgret::checkOutputLine(q_UInt8) const {
    throw qcParallelIO::Unspecified();
}
q_UInt32 qcIOLightControlEgret::inputLineCount() const {
    throw qcParallelIO::Unspecified();
}
q_UInt32 qcIOLightControlEgret::outputLineCount() const {
    throw qcParallelIO::Unspecified();
}

namespace {

struct CodedConfig {
    q_UInt32 code;
    bool (*is)(const qcIOConfig&);
    qcIOConfig* (*make)();
};
template <class T>
constexpr CodedConfig coded(q_UInt32 code) {
    return {code, [](const qcIOConfig& c) { return dynamic_cast<const T*>(&c) != nullptr; },
            []() -> qcIOConfig* { return new T(); }};
}

// In the order a configuration's code is looked up: the two light-control classes before their
// base, so a derived configuration takes the code of the class it derives from.
constexpr CodedConfig kCodes[] = {
    coded<qcIOKiteLVDS>(1),
    coded<qcIOKiteTTL>(2),
    coded<qcIOKiteDualLVDS>(3),
    coded<qcIOStandardOption>(4),
    coded<qcIOLightControlOption>(6),
    coded<qcIOEgret>(8),
    coded<qcIOLightControlEgret>(5),
    coded<qcIOExternalOption>(7),
    coded<qcIOSingleChannelEgretD>(9),
    coded<qcIOSingleChannelExternalEgretD>(10),
    coded<qcIOMultiChannelEgretD>(11),
    coded<qcIOMultiChannelExternalEgretD>(12),
    coded<qcIOPlover>(13),
    coded<qcIOFinch>(14),
    coded<qcIOLark>(15),
    coded<qcIOExternalFinch>(16),
    coded<qcIOExternalLark>(17),
    coded<qcIOSplitFinch>(18),
    coded<qcIOSplitLark>(19),
    coded<qcIOWrenL>(26),
    coded<qcIOExternalWrenL>(27),
    coded<qcIOSplitWrenL>(28),
};
constexpr q_UInt32 kLastCode = 28;

// The prototypes by code; built at start-up in code order, gone at exit in reverse order.
std::array<std::unique_ptr<const qcIOConfig>, kLastCode + 1> gPrototypes;

}  // namespace

void qf_buildIOConfigs() {
    for (q_UInt32 code = 1; code <= kLastCode; ++code) {
        for (const CodedConfig& c : kCodes) {
            if (c.code == code && !gPrototypes[code]) gPrototypes[code].reset(c.make());
        }
    }
}

const qcIOConfig* qf_ioConfigForCode(q_UInt32 code) noexcept {
    return code <= kLastCode ? gPrototypes[code].get() : nullptr;
}

q_UInt32 qf_ioConfigCode(const qcIOConfig& config) noexcept {
    for (const CodedConfig& c : kCodes) {
        if (c.is(config)) return c.code;
    }
    return 0;
}
