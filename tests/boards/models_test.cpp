// Board models over copies of the simulated driver: which model claims a board, what each keeps
// and releases, the default IO configuration, and the parallel IO over the driver's lines.
#include <gtest/gtest.h>

#include <typeinfo>

#include <tqx/boards/dcam.h>
#include <tqx/boards/features.h>
#include <tqx/boards/inputline.h>
#include <tqx/boards/ioconfig.h>
#include <tqx/boards/models.h>

#include "model_support.h"
#include "tests/std/archive/archive_bytes.h"

namespace {

using tqx::test::hasLine;
using tqx::test::SimBoards;
using tqx::test::SimFolder;

// Each row lists the interface numbers one simulated board offers and the exact model that must
// claim it. Numbers shared between rows don't decide alone: 105 beside 23 and 116 gives qcWrenL,
// but with 67 present the variant picks qcFinch (0) or qcLark (1). A board with just 23 and 116
// falls through to qcUnknownFG.
TEST(BoardModels, TheFirstModelThatClaimsABoardBuildsIt) {
    const struct {
        const char* board;
        const std::type_info& model;
        bool parallelIO, features;
    } cases[] = {
        {"interfaces = 23 116 64 53\nvariant = 0", typeid(qcEgretM), true, false},
        {"interfaces = 23 116 64\nvariant = 3", typeid(qcEgretC), true, false},
        {"interfaces = 23 116 53", typeid(qcEgretL), true, false},
        {"interfaces = 23 116 70", typeid(qcPlover), true, false},
        {"interfaces = 23 116 63", typeid(qcHeron), true, false},
        {"interfaces = 23 116 67 105\nvariant = 0", typeid(qcFinch), true, false},
        {"interfaces = 23 116 67 105\nvariant = 1", typeid(qcLark), true, false},
        {"interfaces = 23 116 105", typeid(qcWrenL), true, false},
        {"interfaces = 23 116 42", typeid(qcRook), false, false},
        {"interfaces = 23 116 44", typeid(qc1394DCAM), false, false},
        {"interfaces = 23 116 68 74 87 90", typeid(qcKite), true, false},
        {"interfaces = 23 116 97 103 104 107 123 125 126", typeid(qcGigEVisionCamera), false, true},
        {"interfaces = 23 116 106 103", typeid(qcImagingDevice), false, true},
        {"interfaces = 23 116", typeid(qcUnknownFG), false, false},
    };
    // Declared before the boards so that it is destroyed after them: SimBoards keeps a reference
    // to it, and its destructor still reads the log through it.
    SimFolder sims;
    std::vector<std::string> boards;
    for (const auto& c : cases) boards.push_back(c.board);
    // One module carries all the boards, so board i is described by cases[i].
    SimBoards b(sims, "dadozmodels_x64r.dll", boards);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].board);
        qcUnknownFG& board = *b.boards[i];
        // typeid of a polymorphic reference gives the dynamic type, so a class derived from the
        // expected model would fail here, while the casts below accept derived classes.
        EXPECT_EQ(cases[i].model, typeid(board));
        EXPECT_EQ(cases[i].parallelIO, b.as<qcParallelIO>(i) != nullptr);
        EXPECT_EQ(cases[i].features, b.as<qcUnknownFeatureAccess>(i) != nullptr);
        EXPECT_NE(nullptr, board.frameGrabber());  // asked of the model interface for 23
    }
    // Releasing the driver before the board goes releases each interface exactly once: the
    // fixture checks every face at the unload.
    for (std::size_t i = 0; i < std::size(cases); i += 2) b.boards[i]->releaseDriver();
    // Board 0 is among the seven of 14 boards (the even indices) released by the loop. The other
    // seven still hold their driver when the fixture deletes them, so both ways of releasing are
    // exercised.
    EXPECT_EQ(nullptr, b.boards[0]->frameGrabber());
}

// Board 0 lists 117 and reports the option; board 1 does not list it and reports none. Board 0
// names no variant and becomes a qcFinch, as variant 0 does in the table above.
TEST(BoardModels, FinchAndLarkRememberTheOptionInterface) {
    SimFolder sims;
    SimBoards b(sims, "dadozfinch_x64r.dll",
                {"interfaces = 23 116 67 117", "interfaces = 23 116 67\nvariant = 1"});
    // ASSERT rather than EXPECT, because the casts are dereferenced below and a null would crash
    // the test program.
    ASSERT_NE(nullptr, b.as<qcFinch>(0));
    ASSERT_NE(nullptr, b.as<qcLark>(1));
    EXPECT_TRUE(b.as<qcFinch>(0)->hasOption());
    EXPECT_FALSE(b.as<qcLark>(1)->hasOption());
}

// The setting 40 comes back as 41 for true and 40 for false, which shows that the argument reaches
// the driver.
TEST(BoardModels, AGigECameraAnswersDriverQueriesUntilItsDriverGoes) {
    SimFolder sims;
    SimBoards b(sims, "dadozgige_x64r.dll",
                {"interfaces = 23 97 125\nquery = 40", "interfaces = 23 106"});
    EXPECT_EQ(41, b.boards[0]->driverQuery(true));
    EXPECT_EQ(40, b.boards[0]->driverQuery(false));
    // Board 1 lists neither 97 nor 125. It refuses with the same code that board 0 gives once its
    // driver is released.
    EXPECT_EQ(0x10002C0Eu, thrownCode([&] { b.boards[1]->driverQuery(true); }));
    b.boards[0]->releaseDriver();
    EXPECT_EQ(0x10002C0Eu, thrownCode([&] { b.boards[0]->driverQuery(true); }));
}

// The line counts agree with the standard option's 16 inputs and 20 outputs. Interface 54 is what
// provides the lines: a later test leaves it out, and lines are refused while configuration codes
// still go.
const char* kHeron = "interfaces = 23 116 63 54 80\nlines = 16 20";

// The default configuration is sent on first use, not at construction. Board 1 reports 2 and 3
// lines, so its counts of 20 and 16 can come only from the configuration.
TEST(BoardModels, AHeronStartsInTheStandardOptionWhichTheDriverHasReceived) {
    SimFolder sims;
    SimBoards b(sims, "dadozheron_x64r.dll", {kHeron, "interfaces = 23 116 63 54 80\nlines = 2 3"});
    qcParallelIO* io = b.as<qcParallelIO>(0);
    ASSERT_NE(nullptr, io);
    // This call also moves the read position past everything logged so far, so the next check sees
    // only what ioConfig() caused.
    EXPECT_FALSE(hasLine(b.fresh(), "ioconfig 4"));  // nothing until first use
    const qcIOConfig& first = io->ioConfig();
    EXPECT_EQ(typeid(qcIOStandardOption), typeid(first));
    EXPECT_TRUE(hasLine(b.fresh(), "ioconfig 4"));
    // The configuration decides the counts, whatever the driver reported.
    EXPECT_EQ(20u, b.as<qcParallelIO>(1)->outputLineCount());
    EXPECT_EQ(16u, b.as<qcParallelIO>(1)->inputLineCount());
}

// A WrenL whose frame grabber offers 105: its lines are numbered from 8.
const char* kWren =
    "interfaces = 23 116 105 54 80\nlines = 8 8\n"
    "line.out.8 = 1 1 7\nline.out.10 = 0 1 0 no69\nline.out.12 = 1 0 0\nline.in.9 = 1 1 0";

// Eight outputs numbered from 8 are 8 to 15, and 10 drops out through no69. Lookup goes by number
// and not by position, which the dropped line would shift by one for 11 and above.
TEST(ParallelIO, LinesAreFoundByTheDriversNumber) {
    SimFolder sims;
    SimBoards b(sims, "dadozwren_x64r.dll", {kWren});
    qcParallelIO& io = *b.as<qcParallelIO>(0);
    qc_IOLine& first = io.outputLine(8);
    EXPECT_TRUE(first.state());
    EXPECT_EQ(7u, first.driverValue());
    first.setState(false);
    EXPECT_TRUE(hasLine(b.fresh(), "line out 8 setLevel 0"));
    io.outputLine(11).setState(true);  // after the skipped 10, 11 is still 11
    EXPECT_TRUE(hasLine(b.fresh(), "line out 11 setLevel 1"));
    const struct {
        q_UInt32 number;
        const char* why;
    } refused[] = {
        {0, "not in the configuration"},
        {10, "the driver's line object has no 69"},
        {16, "not in the configuration, never reported"},
        {256, "past 8 bits"},
        {0x108, "its low 8 bits are a line, the number is not"},
    };
    // 0x108 is 264 and narrows to 8, a line that exists, so the range must be checked before the
    // number is cut to 8 bits. 256 alone would not show a missing check: it narrows to 0, which is
    // refused anyway.
    for (const auto& r : refused)
        EXPECT_EQ(0x10003A00u, thrownCode([&] { io.outputLine(r.number); })) << r.why;
    qcInputLine in = io.inputLine(9);
    EXPECT_TRUE(in.line().state());
    EXPECT_EQ(0x10003A00u, thrownCode([&] { (void)io.inputLine(7); }));
}

TEST(ParallelIO, LineOperationsReachTheDriverAsTheySay) {
    SimFolder sims;
    SimBoards b(sims, "dadozlines_x64r.dll", {kWren});
    qcParallelIO& io = *b.as<qcParallelIO>(0);
    // Drops what construction logged, so the absence checks below cover the line operations alone.
    b.fresh();
    // Toggling a disabled line sends nothing.
    EXPECT_EQ(0x10003A03u, thrownCode([&] { io.outputLine(12).toggle(); }));
    EXPECT_EQ(std::string::npos, b.fresh().find("setLevel"));
    io.outputLine(8).toggle();
    EXPECT_TRUE(hasLine(b.fresh(), "line out 8 setLevel 0"));
    // Modes 0 to 2 are sent as the mode plus one; a value outside that range, such as 7 or -1, is
    // sent as 4 and still reported as a success.
    const struct {
        q_Int32 mode;
        const char* sent;
    } modes[] = {{0, "startMode 1"},
                 {1, "startMode 2"},
                 {2, "startMode 3"},
                 {7, "startMode 4"},
                 {-1, "startMode 4"}};
    // fresh() consumes the log on each round, so the startMode 4 seen for -1 is a new one and not
    // left over from 7.
    for (const auto& m : modes) {
        EXPECT_TRUE(io.outputLine(9).setModeA(m.mode));
        EXPECT_TRUE(hasLine(b.fresh(), std::string("line out 9 ") + m.sent)) << m.mode;
    }
    io.outputLine(9).driverCommand(true, 200, false);
    EXPECT_TRUE(hasLine(b.fresh(), "line out 9 command 1 200 0"));
    // 200 fits in 8 bits and is sent; 256 does not, and must be refused before anything reaches
    // the driver.
    EXPECT_EQ(0x10003A00u, thrownCode([&] { io.outputLine(9).driverCommand(true, 256, true); }));
    EXPECT_EQ(std::string::npos, b.fresh().find("command"));
    io.outputLine(9).setDriverFlag(true);
    EXPECT_TRUE(io.outputLine(9).driverFlag());
    EXPECT_TRUE(io.outputLine(9).isEnabled());
}

TEST(ParallelIO, AConfigurationChangeKeepsTheOldOneWhenTheDriverRefuses) {
    SimFolder sims;
    SimBoards b(sims, "dadozcodes_x64r.dll", {std::string(kHeron) + "\nioconfig.refuse = 7"});
    qcParallelIO& io = *b.as<qcParallelIO>(0);
    // The driver still reports 16 and 20 lines, but the new configuration narrows what is
    // accepted: output 0 is now refused and 12 is allowed.
    io.setIOConfig(qcIOLightControlOption());
    EXPECT_TRUE(hasLine(b.fresh(), "ioconfig 6"));
    EXPECT_EQ(8u, io.outputLineCount());
    EXPECT_EQ(0x10003A00u, thrownCode([&] { io.outputLine(0); }));
    io.outputLine(12);
    // Refused: the driver's error (it reported none), and the configuration stays.
    EXPECT_EQ(0x10002C0Eu, thrownCode([&] { io.setIOConfig(qcIOExternalOption()); }));
    EXPECT_TRUE(hasLine(b.fresh(), "ioconfig 7 refused"));
    // After the refusal the board must still name the configuration behind code 6, the last one
    // the driver accepted; otherwise the two would disagree about which lines exist.
    const qcIOConfig& kept = io.ioConfig();
    EXPECT_EQ(typeid(qcIOLightControlOption), typeid(kept));
    // A configuration of no listed class is kept and nothing is sent.
    class Own : public qcIOConfig {
      public:
        // The checks return nothing, so a number can be refused only by throwing; an empty body
        // accepts it.
        void checkInputLine(q_UInt8) const override {}
        void checkOutputLine(q_UInt8) const override {}
        q_UInt32 inputLineCount() const override { return 3; }
        q_UInt32 outputLineCount() const override { return 2; }
        qcIOConfig* clone() const override { return new Own(); }
    };
    // The argument is a temporary that is gone after this statement, so the count of 2 read below
    // must come from a copy of it.
    io.setIOConfig(Own());
    EXPECT_EQ(std::string::npos, b.fresh().find("ioconfig"));
    EXPECT_EQ(2u, io.outputLineCount());
}

// Unlike setIOConfig, which throws when the driver refuses, first use of the default carries on:
// ioConfig() returns the standard option and the refusal shows only in the log. Output 19 is the
// last of its 20 outputs.
TEST(ParallelIO, ARefusedDefaultIsReportedAndTheBoardStillWorks) {
    SimFolder sims;
    SimBoards b(sims, "dadozdefault_x64r.dll", {std::string(kHeron) + "\nioconfig.refuse = 4"});
    qcParallelIO& io = *b.as<qcParallelIO>(0);
    const qcIOConfig& standard = io.ioConfig();
    EXPECT_EQ(typeid(qcIOStandardOption), typeid(standard));
    EXPECT_TRUE(hasLine(b.fresh(), "ioconfig 4 refused"));
    io.outputLine(19).setState(true);
}

TEST(ParallelIO, WithoutAnIOInterfaceTheCodesStillGoAndLinesAreRefused) {
    SimFolder sims;
    // 54 is left out and 80 kept. The counts still come from the configuration, so there are 20
    // outputs by count and none that can be fetched.
    SimBoards b(sims, "dadozno54_x64r.dll", {"interfaces = 23 116 63 80"});
    qcParallelIO& io = *b.as<qcParallelIO>(0);
    EXPECT_EQ(20u, io.outputLineCount());
    EXPECT_EQ(0x10003A00u, thrownCode([&] { io.outputLine(0); }));
    EXPECT_EQ(0x10003A00u, thrownCode([&] { (void)io.inputLine(0); }));
    io.setIOConfig(qcIOExternalOption());
    EXPECT_TRUE(hasLine(b.fresh(), "ioconfig 7"));
    // After the driver is released there are no lines at all, and no frame grabber to ask.
    b.boards[0]->releaseDriver();
    EXPECT_EQ(0x10003A00u, thrownCode([&] { io.outputLine(0); }));
}

TEST(ParallelIO, WithoutAConfigurationEveryOperationRefuses) {
    // The empty override leaves the object with no driver and no default configuration, so the
    // calls below must refuse instead of using a null one.
    struct Bare : qcUnknownPIO {
        void frameGrabberImplementation() override {}
    } bare;
    EXPECT_EQ(0x10003A00u, thrownCode([&] { bare.ioConfig(); }));
    EXPECT_EQ(0x10003A00u, thrownCode([&] { bare.outputLineCount(); }));
    EXPECT_EQ(0x10003A00u, thrownCode([&] { bare.outputLine(0); }));
    bare.setIOConfig(qcIOPlover());  // kept: nowhere to send it
    // The counts work once a configuration is set, although there is still no driver: the refusals
    // above came from the missing configuration.
    EXPECT_EQ(4u, bare.inputLineCount());
}

}  // namespace
