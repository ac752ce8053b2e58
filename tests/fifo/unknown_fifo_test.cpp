// The driver-backed FIFO over copies of the simulated driver: how it is created for each kind,
// what it collects and keeps, how each operation reaches the driver, and the order in which it
// lets go of the driver at destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tqx/boards/unknownfg.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/formats/trigger_model.h>
#include <tqx/formats/vidformat.h>

#include "fifo_support.h"
#include "tests/std/archive/archive_bytes.h"

namespace {

using tqx::test::SimFifo;
using tqx::test::SimFolder;

// kMissing is raised when a method needs an interface the driver lacks, or when the driver fails
// without leaving an error object; kNotSupported when the kind cannot be made; kInvalidMaster when
// setMaster refuses a leader.
constexpr q_UInt32 kMissing = 0x10002C0E, kNotSupported = 0x10000981, kInvalidMaster = 0x10000993;

// With 23 alone the FIFO comes from operation 5 of 23, and kind 9 is refused. Where 49 is offered
// as well, its operation 3 is used instead, for kind 0 as for kind 9.
TEST(DriverFifo, IsCreatedPerKindThroughTheInterfaceTheModuleOffers) {
    SimFolder sims;
    const struct {
        const char* name;
        const char* board;
        q_UInt32 kind;
        const char* call;  // the creating call, or null when the creation is refused
    } cases[] = {
        {"dadozk0_x64r.dll", "23", 0, "23.5 -> 0"},
        {"dadozk9_x64r.dll", "23", 9, nullptr},
        {"dadozm0_x64r.dll", "23 49", 0, "49.3 -> 0"},
        {"dadozm9_x64r.dll", "23 49", 9, "49.3 -> 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimFifo sim(sims, c.name, "", c.board);
        if (!c.call) {
            EXPECT_EQ(kNotSupported, thrownCode([&] { sim.make(c.kind); }));
            // The log has no new FIFO, so a refused kind leaves no driver object behind to
            // release.
            EXPECT_EQ(0u, sim.count("new fifo"));
            continue;
        }
        sim.make(c.kind);
        EXPECT_EQ(1u, sim.count(c.call));
        EXPECT_EQ(1u, sim.count("fifo for TQX Sim 640x480 kind " + std::to_string(c.kind)));
        EXPECT_NE(nullptr, sim.fifo()->driverFifo());
        EXPECT_TRUE(sim.fifo()->trueWhenDriverBacked());
    }
}

// Both drivers fail with result 5, yet the codes differ: without an error object the caller gets
// kMissing, with one the code of the error the driver handed over.
TEST(DriverFifo, AFailedCreationRaisesTheDriversErrorAndTakesNothing) {
    SimFolder sims;
    qcAcqFifo::StartNotAllowed reported;
    // The driver's error travels as an archived exception; the module setting below names this
    // file, and the code raised in the second row is that of the archived StartNotAllowed.
    const std::string error = sims.file("error.bin", archivedObject(reported));
    const struct {
        const char* name;
        const char* board;
        std::string module;
        q_UInt32 code;
    } cases[] = {
        {"dadozfail1_x64r.dll", "23 49", "fail.49.3 = 5", kMissing},
        {"dadozfail2_x64r.dll", "23", "fail.23.5 = 5 error=" + error, 0x1000098E},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture checks at its end that every object of the copy is gone.
        SimFifo sim(sims, c.name, "interfaces = 24 30 31 83", c.board, c.module);
        EXPECT_EQ(c.code, thrownCode([&] { sim.make(); }));
        EXPECT_EQ(nullptr, sim.fifo());
    }
}

// Interface 24 can be missing in two ways: the driver FIFO does not list it, or the creating call
// yields null. make() succeeds in both, and the FIFO must then work without a driver FIFO.
TEST(DriverFifo, WithoutTheDriverFifoInterfaceOnlyTheCodeListRemains) {
    SimFolder sims;
    for (const char* settings : {"interfaces = 30 31 83", "create = null"}) {
        SCOPED_TRACE(settings);
        // The first letter tells "create = null" from the interface list, so the two copies get
        // different names, dadozno24n and dadozno24i, in the one folder.
        SimFifo sim(sims, std::string("dadozno24") + (settings[0] == 'c' ? "n" : "i") + "_x64r.dll",
                    settings);
        qc_UnknownAcqFifo& fifo = sim.make();
        EXPECT_EQ(nullptr, fifo.driverFifo());
        EXPECT_EQ(std::vector<q_UInt32>{1}, fifo.supportedCodes());
        // A missing 24 is an error for each of these, even where a missing optional interface
        // would be harmless: with 24 present but no 65, setMaster(nullptr) does nothing, and
        // without 120 queryOptionalCodeFlag answers false.
        const std::function<void()> needs24[] = {
            [&] { fifo.queryCodeFlag(1); },
            [&] { fifo.driverFlagA(); },
            [&] { fifo.driverCountC(); },
            [&] { fifo.driverCommand(); },
            [&] { fifo.setTriggerEnable(true); },
            [&] { fifo.triggerEnable(); },
            [&] { fifo.setMaster(nullptr); },
            [&] { fifo.isValidMaster(&fifo); },
            [&] { fifo.waitForResultText(nullptr, qcDeadline()); },
            [&] { fifo.queryOptionalCodeFlag(1); },
        };
        for (const auto& call : needs24) EXPECT_EQ(kMissing, thrownCode(call));
        // These answers do not follow the code list, which holds 1: without a driver, 0 is
        // supported and 1 is not.
        EXPECT_TRUE(fifo.supportsCode(0));
        EXPECT_FALSE(fifo.supportsCode(1));
        qcPtrHandle<qcCallback> callback = qf_makeCallback([] {});
        fifo.setCompleteCallback(callback);  // no callback objects: nothing happens
        // The one reference is the local handle's, so the FIFO kept none.
        EXPECT_EQ(1, callback->refCount());
    }
}

// The list ends before the first 0, so "5 7 0" gives 5 and 7. A driver that never writes a 0 is
// cut at qeDriverMaxFifoCodes, one that writes nothing gives an empty list, and without 83 the
// list is the single code 1.
TEST(DriverFifo, CodeListsStopAtTheEndMarkOrAtTheBound) {
    SimFolder sims;
    std::vector<q_UInt32> counting;
    for (q_UInt32 i = 1; i <= qeDriverMaxFifoCodes; ++i) counting.push_back(i);
    const struct {
        const char* name;
        const char* settings;
        std::vector<q_UInt32> codes;
    } cases[] = {
        {"dadozc1_x64r.dll", "interfaces = 24", {1}},
        {"dadozc2_x64r.dll", "interfaces = 24 83\ncodes = 5 7 0", {5, 7}},
        {"dadozc3_x64r.dll", "interfaces = 24 83\ncodes = 5 7", {5, 7}},
        {"dadozc4_x64r.dll", "interfaces = 24 83\ncodes.mode = nowrite", {}},
        {"dadozc5_x64r.dll", "interfaces = 24 83\ncodes.mode = never0", counting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimFifo sim(sims, c.name, c.settings);
        // The capture has to surround make(), because the codes are read, and a cut is reported,
        // during creation.
        testing::internal::CaptureStderr();
        qc_UnknownAcqFifo& fifo = sim.make();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.codes, fifo.supportedCodes());
        // Comparing the two conditions checks both directions: the full list must come with the
        // message, and a list of 2 codes must come without it.
        EXPECT_EQ(c.codes.size() == qeDriverMaxFifoCodes,
                  err.find("cut after 4096 codes") != std::string::npos)
            << err;
    }
}

TEST(DriverFifo, CodeTestsAndOptionalCodeFlags) {
    SimFolder sims;
    SimFifo sim(sims, "dadozct_x64r.dll", "interfaces = 24 120 29\ncodes = 3\noptionalflag = 9");
    qc_UnknownAcqFifo& fifo = sim.make();
    EXPECT_TRUE(fifo.supportsCode(3));
    EXPECT_FALSE(fifo.supportsCode(0));  // through the driver now
    // The driver's 9 becomes true, so a flag other than 1 counts as set. Without 120, below, the
    // answer is a plain false and not an error.
    EXPECT_TRUE(fifo.queryOptionalCodeFlag(12));
    EXPECT_EQ(1u, sim.count("optional code flag 12"));
    SimFifo bare(sims, "dadozct0_x64r.dll", "interfaces = 24");
    EXPECT_FALSE(bare.make().queryOptionalCodeFlag(12));
}

// Codes from 1 to 14 select source 149 + code, so 9 gives 158 and 14 gives 163. Codes outside that
// range, such as 0, -1 and 15, fall back to 150, as does a driver without interface 40.
TEST(DriverFifo, SyncCodesMapToTheProcessWideSources) {
    SimFolder sims;
    const struct {
        int32_t code;
        q_Int32 source;
    } cases[] = {{1, 150}, {2, 151}, {9, 158}, {8, 157}, {14, 163}, {15, 150}, {0, 150}, {-1, 150}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string settings =
            "interfaces = 24 40\nsync = " + std::to_string(c.code) + " " + std::to_string(c.code);
        SimFifo sim(sims, "dadozsync" + std::to_string(n++) + "_x64r.dll", settings);
        qc_UnknownAcqFifo& fifo = sim.make();
        // Addresses are compared because the FIFO must hand out the shared source object itself,
        // not an equal one.
        EXPECT_EQ(&qf_syncSourceById(c.source), &fifo.reportedSyncSource());
        EXPECT_EQ(&qf_syncSourceById(c.source), &fifo.defaultSyncSource());
        EXPECT_EQ(1u, sim.count("40.11 -> 0"));
        EXPECT_EQ(1u, sim.count("40.12 -> 0"));
    }
    SimFifo sim(sims, "dadozsyncn_x64r.dll", "interfaces = 24");
    EXPECT_EQ(&qf_syncSourceById(150), &sim.make().defaultSyncSource());
}

// The ids 0x80 to 0x83 reach operation 7 as id - 0x80, so 0x82 is sent as 2, and 0x85 is sent as
// 0. Only 0x84 takes operation 8, where the driver questions an object for the flags.
TEST(DriverFifo, TriggerModelsReachTheDriverAsCodesOrAsTheCustomObject) {
    SimFolder sims;
    SimFifo sim(sims, "dadoztrig_x64r.dll", "interfaces = 24");
    qc_UnknownAcqFifo& fifo = sim.make();
    const q_UInt8 none[13] = {};
    const struct {
        q_UInt32 id;
        const char* logged;
    } cases[] = {{0x80, "trigger code 0"},
                 {0x81, "trigger code 1"},
                 {0x82, "trigger code 2"},
                 {0x83, "trigger code 3"},
                 {0x85, "trigger code 0"}};
    for (const auto& c : cases) {
        qcTriggerModelRecord record{c.id, L"model", {}};
        std::copy(none, none + 13, record.flags);
        // Code 0 is expected for both 0x80 and 0x85, so the check is for one more entry than
        // before, not for a total.
        const std::size_t before = sim.count(c.logged);
        fifo.setTriggerModel(&record);
        EXPECT_EQ(before + 1, sim.count(c.logged)) << c.id;
    }
    const std::size_t plain = sim.count("24.7 ->");
    // Five flags are written out; the language zeroes the other eight, which gives the thirteen
    // values in the logged line below.
    const qcTriggerModelRecord freeRun = {0x84, L"FreeRun", {0, 0, 0, 0, 1}};
    fifo.setTriggerModel(&freeRun);
    EXPECT_EQ(plain, sim.count("24.7 ->"));
    EXPECT_EQ(1u, sim.count("24.8 -> 0"));
    EXPECT_EQ(1u,
              sim.count("custom trigger flags 0 0 0 0 1 0 0 0 0 0 0 0 0; 34 same as 91; 33 null"))
        << sim.log();
}

TEST(DriverFifo, DriverFlagsCountsAndTheTriggerEnable) {
    SimFolder sims;
    SimFifo sim(sims, "dadozflags_x64r.dll",
                "interfaces = 24\nflags = 1 0 1 0 1 0\ncounts = 7 8 9\ncodeflag = 1");
    qc_UnknownAcqFifo& fifo = sim.make();
    // flags are ops 10 (E), 11 (A), 12 (B), 13 (C), 14 (D), 15 (F)
    EXPECT_EQ((std::vector<bool>{false, true, false, true, true, false}),
              (std::vector<bool>{fifo.driverFlagA(), fifo.driverFlagB(), fifo.driverFlagC(),
                                 fifo.driverFlagD(), fifo.driverFlagE(), fifo.driverFlagF()}));
    EXPECT_EQ(
        (std::vector<q_UInt32>{7, 8, 9}),
        (std::vector<q_UInt32>{fifo.driverCountA(), fifo.driverCountB(), fifo.driverCountC()}));
    EXPECT_TRUE(fifo.queryCodeFlag(4));
    EXPECT_EQ(1u, sim.count("code flag 4"));
    // Switching off and then on makes the reading follow the setting, whatever state the FIFO
    // started in.
    fifo.setTriggerEnable(false);
    EXPECT_FALSE(fifo.triggerEnable());
    fifo.setTriggerEnable(true);
    EXPECT_TRUE(fifo.triggerEnable());
    fifo.driverCommand();
    EXPECT_EQ(1u, sim.count("24.9 -> 0"));
}

TEST(DriverFifo, AFailedOperationRaisesWhatTheDriverReports) {
    SimFolder sims;
    // Only operation 11, behind driverFlagA, fails, so the last check can show that the FIFO stays
    // usable after an error.
    SimFifo sim(sims, "dadozopfail_x64r.dll", "interfaces = 24", "23 49", "fail.24.11 = 3");
    qc_UnknownAcqFifo& fifo = sim.make();
    EXPECT_EQ(kMissing, thrownCode([&] { fifo.driverFlagA(); }));  // no error object
    // The text keeps the failed call's result.
    EXPECT_EQ(
        L"qcUnknownFG::MissingFunctionality: no further information provided : driver "
        L"status = 0x00000003",
        thrownText([&] { fifo.driverFlagA(); }));
    EXPECT_FALSE(fifo.driverFlagB());
}

// A leader must be a driver-backed FIFO with a driver FIFO, and the follower needs 65 to take one.
// isValidMaster answers false for the pairings in which setMaster throws here.
TEST(DriverFifo, MasterAndSlave) {
    SimFolder sims;
    SimFifo plain(sims, "dadozms0_x64r.dll", "interfaces = 24");
    qc_UnknownAcqFifo& fifo = plain.make();
    fifo.setMaster(nullptr);  // without 65: nothing
    EXPECT_EQ(0u, plain.count("getinterface fifo#2 65 -> given"));
    SimFifo linked(sims, "dadozms1_x64r.dll", "interfaces = 24 65\nmasterflag = 1");
    qc_UnknownAcqFifo& slave = linked.make();
    // A second FIFO on the same grabber and format as the first, used as the leader; the test owns
    // it, not the fixture.
    std::unique_ptr<qc_UnknownAcqFifo> second(
        qc_UnknownAcqFifo::create(plain.frameGrabber(), &plain.descriptor(), 0));
    qc_UnknownAcqFifo& other = *second;
    EXPECT_EQ(kInvalidMaster, thrownCode([&] { fifo.setMaster(&slave); }));
    EXPECT_FALSE(fifo.isValidMaster(&slave));

    slave.setMaster(&other);
    // With 65 present a null leader is passed on to the driver, whereas without 65 the same call
    // above did nothing.
    slave.setMaster(nullptr);
    EXPECT_EQ(1u, linked.count("set master given"));
    EXPECT_EQ(1u, linked.count("set master null"));
    EXPECT_TRUE(slave.isValidMaster(&other));

    // A FIFO that is not driver-backed, or has no driver FIFO, cannot lead.
    SimFifo empty(sims, "dadozms2_x64r.dll", "create = null");
    qc_UnknownAcqFifo& without24 = empty.make();
    EXPECT_EQ(kInvalidMaster, thrownCode([&] { slave.setMaster(&without24); }));
    EXPECT_FALSE(slave.isValidMaster(&without24));
    // The count is still 1, so the refused leader never reached the driver.
    EXPECT_EQ(1u, linked.count("set master given"));
    // Let go here, before the fixtures are destroyed and check that the objects of their copies
    // are gone.
    second.reset();
}

// The text comes from 118 where it is offered, even beside 28. With 28 alone the wait returns the
// driver's flag and a fixed text, and with neither it returns false at once and leaves the
// caller's string alone.
TEST(DriverFifo, WaitTexts) {
    SimFolder sims;
    qcDeadline forever;
    forever.start(std::numeric_limits<double>::infinity());
    {
        SimFifo sim(sims, "dadozw28_x64r.dll", "interfaces = 24 28\nwaitflag = 1");
        std::wstring text = L"old";
        EXPECT_TRUE(sim.make().waitForResultText(&text, forever));
        EXPECT_EQ(L"no result", text);
        EXPECT_EQ(1u, sim.count("wait inf"));
    }
    {
        SimFifo sim(sims, "dadozw118_x64r.dll", "interfaces = 24 118 28\nwaittext = done");
        std::wstring text;
        // A default deadline reaches the driver as a wait of 0, while the infinite one above is
        // passed on as inf.
        EXPECT_FALSE(sim.make().waitForResultText(&text, qcDeadline()));
        EXPECT_EQ(L"done", text);
        EXPECT_EQ(1u, sim.count("wait text 0"));
    }
    {
        SimFifo sim(sims, "dadozwx_x64r.dll", "interfaces = 24 118\nwaittext = ab", "23 49",
                    "hostile.118.3 = unterminated");
        std::wstring text;
        sim.make().waitForResultText(&text, qcDeadline());
        EXPECT_EQ(256u, text.size());  // the 256 units, never past them
    }
    SimFifo none(sims, "dadozw0_x64r.dll", "interfaces = 24");
    std::wstring untouched = L"old";
    EXPECT_FALSE(none.make().waitForResultText(&untouched, forever));
    EXPECT_EQ(L"old", untouched);
}

// The argument 10 comes back as 11, 12 and 13 from three different calls, so a method wired to the
// wrong driver entry would show. Without the interfaces the methods raise an error instead of
// returning a default.
TEST(DriverFifo, OptionalInterfacesPassArgumentsAndResultsAsTheyAre) {
    SimFolder sims;
    SimFifo with(sims, "dadozopt1_x64r.dll", "interfaces = 24 45 93");
    qc_UnknownAcqFifo& fifo = with.make();
    EXPECT_EQ(11, fifo.optionalCallA(10));
    EXPECT_EQ(12, fifo.optionalCallB(10));
    EXPECT_EQ(93u, fifo.optionalGetB());
    EXPECT_EQ(13, fifo.optionalSet(10));
    EXPECT_EQ(39u, fifo.optionalGetA());
    SimFifo without(sims, "dadozopt0_x64r.dll", "interfaces = 24");
    qc_UnknownAcqFifo& bare = without.make();
    const std::function<void()> calls[] = {
        [&] { bare.optionalCallA(1); }, [&] { bare.optionalCallB(1); },
        [&] { bare.optionalGetA(); },   [&] { bare.optionalSet(1); },
        [&] { bare.optionalGetB(); },
    };
    for (const auto& call : calls) EXPECT_EQ(kMissing, thrownCode(call));
}

TEST(DriverFifo, DestructionTurnsTheTriggerOffFirstAndReleasesInOrder) {
    SimFolder sims;
    SimFifo sim(sims, "dadozorder_x64r.dll",
                "interfaces = 24 30 31 38 92 40 75 43 120 45 93 61 83\ncodes = 1 0");
    sim.make();
    // Remembers where the creation log ends, so that only what destruction writes is examined.
    const std::size_t created = sim.log().size();
    sim.destroy();
    const std::string log = sim.log().substr(created);
    std::vector<std::string> order = {"trigger enable 0"};
    // The "#" ends the id, which keeps the final "delete fifo#" from matching the release of one
    // of the numbered interfaces.
    for (const char* id : {"38", "92", "40", "43", "45", "93", "61", "75", "120"})
        order.push_back(std::string("delete fifo") + id + "#");
    order.push_back("delete fifo#");
    std::size_t at = 0;
    for (const std::string& step : order) {
        // Each search starts where the previous step was found, so a step that happened too early
        // is not found and the test stops there.
        const std::size_t next = log.find(step, at);
        ASSERT_NE(std::string::npos, next) << step << " after " << at << " in\n" << log;
        at = next;
    }
    EXPECT_EQ(0u, log.find("trigger enable 0")) << log;  // the first thing it does
}

}  // namespace
