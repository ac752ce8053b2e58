/// \file
/// IO configurations: which parallel-IO lines of a board exist, numbered as the driver numbers
/// them, and how many there are. Each configuration class has a code that the board sends to its
/// driver; one process-wide prototype of each (built at start-up) is what codes map to. The
/// classes hold nothing: a configuration is its class.
#pragma once

#include <tqx/boards/parallelio.h>
#include <tqx/std/types.h>

/// An IO configuration of a parallel-IO board: which lines exist, numbered as the driver numbers
/// them, and how many there are. Each configuration class has the code the board sends its driver;
/// a configuration is its class.
class qcIOConfig {
  public:
    qcIOConfig() = default;
    /// A configuration holds nothing: copies are the same configuration.
    ///@{
    qcIOConfig(const qcIOConfig&) = default;
    qcIOConfig& operator=(const qcIOConfig&) = default;
    ///@}

    /// Return when the configuration has the input or output line (the driver's number); else
    /// raise qcParallelIO::BadParams.
    ///@{
    virtual void checkInputLine(q_UInt8 line) const = 0;
    virtual void checkOutputLine(q_UInt8 line) const = 0;
    ///@}
    /// The number of input lines and of output lines the configuration has.
    ///@{
    virtual q_UInt32 inputLineCount() const = 0;
    virtual q_UInt32 outputLineCount() const = 0;
    ///@}
    virtual ~qcIOConfig() = default;
    /// A new, default-constructed object of the same class, owned by the caller.
    virtual qcIOConfig* clone() const = 0;
};

/// A configuration whose lines are the set bits of two masks (bit n: driver line n).
template <class Self, class Base, q_UInt32 Inputs, q_UInt32 Outputs>
class qc_IOConfigLines : public Base {
  public:
    /// qcParallelIO::BadParams unless bit `line` of the input mask is set.
    void checkInputLine(q_UInt8 line) const override { check(Inputs, line); }
    /// qcParallelIO::BadParams unless bit `line` of the output mask is set.
    void checkOutputLine(q_UInt8 line) const override { check(Outputs, line); }
    /// The set bits of the input mask.
    q_UInt32 inputLineCount() const override { return count(Inputs); }
    /// The set bits of the output mask.
    q_UInt32 outputLineCount() const override { return count(Outputs); }
    /// A new configuration of the same class, owned by the caller.
    qcIOConfig* clone() const override { return new Self(); }

  private:
    static void check(q_UInt32 mask, q_UInt8 line) {
        if (line >= 32 || ((mask >> line) & 1u) == 0) throw qcParallelIO::BadParams();
    }
    static constexpr q_UInt32 count(q_UInt32 mask) {
        return static_cast<q_UInt32>(__builtin_popcount(mask));
    }
};

/// Lines first to last, both included, as a mask.
constexpr q_UInt32 qf_ioLines(unsigned first, unsigned last) {
    return static_cast<q_UInt32>(((1ull << (last + 1)) - 1) & ~((1ull << first) - 1));
}
constexpr q_UInt32 qf_ioLine(unsigned line) {
    return q_UInt32{1} << line;
}

/// Every operation raises qcParallelIO::Unspecified; the two light-control configurations derived
/// from it say what they have.
class qcIOLightControlEgret : public qcIOConfig {
  public:
    void checkInputLine(q_UInt8 line) const override;
    void checkOutputLine(q_UInt8 line) const override;
    q_UInt32 inputLineCount() const override;
    q_UInt32 outputLineCount() const override;
    qcIOConfig* clone() const override { return new qcIOLightControlEgret(); }
};

/// One configuration class each: its input and output lines as masks of the driver's numbers.
#define qmIOConfig(Name, Base, Inputs, Outputs)                                              \
    /** An IO configuration of Base: the input lines of the mask Inputs and the output lines \
        of the mask Outputs (bit n: the driver's line n). qf_ioConfigForCode gives its       \
        prototype by its code. */                                                            \
    class Name : public qc_IOConfigLines<Name, Base, (Inputs), (Outputs)> {};
qmIOConfig(qcIOKiteLVDS, qcIOConfig, qf_ioLines(0, 7),
           qf_ioLines(0, 7)) qmIOConfig(qcIOKiteTTL, qcIOConfig, qf_ioLines(0, 7), qf_ioLines(0, 7))
    qmIOConfig(qcIOKiteDualLVDS, qcIOConfig, qf_ioLines(2, 7),
               qf_ioLines(2, 7)) qmIOConfig(qcIOStandardOption, qcIOConfig, qf_ioLines(0, 15),
                                            qf_ioLines(0, 19)) qmIOConfig(qcIOLightControlOption,
                                                                          qcIOLightControlEgret,
                                                                          qf_ioLines(0, 7),
                                                                          qf_ioLines(12, 19))
        qmIOConfig(qcIOExternalOption, qcIOConfig, qf_ioLines(0, 7),
                   qf_ioLines(0, 19)) qmIOConfig(qcIOEgret, qcIOLightControlEgret, 0, qf_ioLine(0))
            qmIOConfig(qcIOSingleChannelEgretD, qcIOConfig, qf_ioLines(0, 7), qf_ioLines(0, 7))
                qmIOConfig(qcIOSingleChannelExternalEgretD, qcIOConfig, qf_ioLines(0, 1),
                           qf_ioLines(2, 7)) qmIOConfig(qcIOMultiChannelEgretD, qcIOConfig,
                                                        qf_ioLines(0, 11), qf_ioLines(0, 11))
                    qmIOConfig(qcIOMultiChannelExternalEgretD, qcIOConfig,
                               qf_ioLines(0, 1) | qf_ioLines(10, 11),
                               qf_ioLines(2, 9)) qmIOConfig(qcIOPlover, qcIOConfig,
                                                            qf_ioLines(0, 3), qf_ioLines(0, 3))
                        qmIOConfig(qcIOFinch, qcIOConfig, qf_ioLines(0, 15), qf_ioLines(0, 15))
                            qmIOConfig(qcIOLark, qcIOConfig, qf_ioLines(0, 15), qf_ioLines(0, 15))
/// Inputs 0-3 and the even lines 8-14; outputs 4-7 and the odd lines 9-15.
#define qmIOExternalInputs (qf_ioLines(0, 3) | 0x5500u)
#define qmIOExternalOutputs (qf_ioLines(4, 7) | 0xAA00u)
                                qmIOConfig(qcIOExternalFinch, qcIOConfig, qmIOExternalInputs,
                                           qmIOExternalOutputs)
                                    qmIOConfig(qcIOExternalLark, qcIOConfig, qmIOExternalInputs,
                                               qmIOExternalOutputs)
                                        qmIOConfig(qcIOSplitFinch, qcIOConfig,
                                                   qf_ioLines(0, 8) | 0x5400u, qf_ioLines(4, 15))
                                            qmIOConfig(qcIOSplitLark, qcIOConfig,
                                                       qf_ioLines(0, 8) | 0x5400u,
                                                       qf_ioLines(4, 15))
    /// The WrenL line set numbers its lines from 8.
    qmIOConfig(qcIOWrenL, qcIOConfig, qf_ioLines(8, 15), qf_ioLines(8, 15))
        qmIOConfig(qcIOExternalWrenL, qcIOConfig, 0x5500u, 0xAA00u)
            qmIOConfig(qcIOSplitWrenL, qcIOConfig, 0x5500u, qf_ioLines(8, 15))
#undef qmIOExternalInputs
#undef qmIOExternalOutputs
#undef qmIOConfig

    /// The prototype of the configuration with that code (1 to 19, 26 to 28), or null.
    const qcIOConfig* qf_ioConfigForCode(q_UInt32 code) noexcept;
/// The code of the configuration's class, or of the listed class it derives from; 0 for none.
q_UInt32 qf_ioConfigCode(const qcIOConfig& config) noexcept;
