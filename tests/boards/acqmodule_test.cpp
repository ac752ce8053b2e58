// Loaded driver modules over copies of the simulated driver: entering a module, the error a
// failing call reports, and the texts that cross the boundary, over honest and hostile answers.
// Every copy must be unloaded with no object of it left alive.
#include <gtest/gtest.h>

#include <memory>

#include <tqx/boards/acqmodule.h>
#include <tqx/boards/board.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/resource.h>

#include "sim_support.h"
#include "tests/std/archive/archive_bytes.h"
#include "tests/std/thrown.h"

namespace {

using tqx::test::firstFrameGrabber;
using tqx::test::SimFolder;

// A persistent object that is no exception.
struct NotAnError : qcPersistent {
    // The type adds no data of its own, so the body only forwards to the base. An instance of it
    // fills plain.bin, the report that restores to something that cannot be thrown.
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(NotAnError), "NotAnError", 0,
                               [&] { qcPersistent::archive(a); });
    }
};
// The comma expression registers the class while the globals are initialised and yields true, so
// the registration is done before a test body runs.
const bool kNotAnErrorRegistered = (qf_registerPersistentClass<NotAnError>(), true);

// The ids after "root =" are the interfaces the simulated root answers for: 21 main, 22 boards,
// 100 accelerator service, 124 discovery. "root = 22 124" must therefore give just the boards and
// discovery pointers, and an empty or null root gives none.
TEST(AcqModule, EntersAModuleAndAsksItsRootForFourInterfaces) {
    SimFolder sims;
    const struct {
        const char* name;
        const char* settings;
        bool main, boards, accelerator, discovery;
    } cases[] = {
        {"dadozall_x64r.dll", "root = 21 22 100 124", true, true, true, true},
        {"dadozsome_x64r.dll", "root = 22 124", false, true, false, true},
        {"dadoznone_x64r.dll", "root =", false, false, false, false},
        {"dadoznull_x64r.dll", "root = null", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block ends the module's life before expectUnloadedClean looks at this
            // copy.
            qc_AcqModule module(sims.copy(c.name, c.settings), nullptr);
            // Loading and having interfaces are separate answers: this holds even for the rows
            // with an empty or null root.
            EXPECT_TRUE(module.isLoaded());
            EXPECT_EQ(c.main, module.mainInterface() != nullptr);
            EXPECT_EQ(c.boards, module.boardsInterface() != nullptr);
            EXPECT_EQ(c.accelerator, module.acceleratorService() != nullptr);
            EXPECT_EQ(c.discovery, module.discoveryInterface() != nullptr);
        }
        sims.expectUnloadedClean(c.name);
    }
    // The accelerator service was waited for at release, without a time limit.
    EXPECT_NE(std::string::npos, sims.log("dadozall_x64r.dll").find("100.4 -> 0"))
        << sims.log("dadozall_x64r.dll");

    // A module without the entry, and files that are no module at all, have no interfaces.
    qc_AcqModule noEntry(SimFolder::wide(TQX_MODULE_WITHOUT_ENTRY), nullptr);
    // A library that lacks the entry still counts as loaded; only its interfaces are null. The
    // junk paths below differ in that isLoaded is false too.
    EXPECT_TRUE(noEntry.isLoaded());
    EXPECT_EQ(nullptr, noEntry.mainInterface());
    for (const std::string& path :
         {sims.file("dadozjunk_x64r.dll", std::string("not a module")), sims.dir() + "/missing"}) {
        // One path is a text file and the other does not exist. The constructor must not throw for
        // either, and the failure shows in isLoaded.
        qc_AcqModule junk(SimFolder::wide(path), nullptr);
        EXPECT_FALSE(junk.isLoaded());
        EXPECT_EQ(nullptr, junk.boardsInterface());
        // With no driver to ask for a report, the translation still has to throw, and falls back
        // to MissingFunctionality.
        EXPECT_THROW(junk.raiseLastError(), qcUnknownFG::MissingFunctionality);
    }
}

TEST(AcqModule, AFailingCallRaisesTheDriversOwnException) {
    SimFolder sims;
    qcBoard::Timeout timeout(L"no trigger within 2 s", 121);
    // The driver's error report is an archived exception. Its bytes go to a file that the "error="
    // setting names, and the simulated driver hands them back.
    const std::string bytes = sims.file("timeout.bin", archivedObject(timeout));
    {
        // "fail.23.3 = 7" makes operation 3 of interface 23 return 7, which is the state() call
        // below.
        qc_AcqModule module(sims.copy("dadozsim_x64r.dll", "fail.23.3 = 7 error=" + bytes),
                            nullptr);
        // Declared after the module, so the reference is released first, while the driver is still
        // loaded.
        auto fg = firstFrameGrabber(module);
        ASSERT_TRUE(fg);
        int32_t state = 0;
        // The failing call has to come first, since it leaves the report that raiseLastError then
        // fetches.
        ASSERT_EQ(7, fg->table->state(fg.get(), &state));
        tqx::test::expectThrows<qcBoard::Timeout>(
            [&] { module.raiseLastError(); },
            [&](const qcBoard::Timeout& e) {
                // Detail and last error must survive the trip through the archive, and the type
                // must come back as qcBoard::Timeout itself.
                EXPECT_EQ(L"no trigger within 2 s", e.detail());
                EXPECT_EQ(121u, e.lastError());
                std::wstring text;
                qf_exceptionText(e, text, true);
                EXPECT_EQ(L"qcBoard::Timeout: no trigger within 2 s : LastError = 121", text);
            });
        // The report was taken: a second translation has nothing to raise.
        EXPECT_THROW(module.raiseLastError(), qcUnknownFG::MissingFunctionality);
    }
    sims.expectUnloadedClean("dadozsim_x64r.dll");
}

// Each row fails the same driver call but spoils the report in another way. Whatever comes back,
// raiseLastError must throw, and the code tells which path it took.
TEST(AcqModule, TranslatesEveryKindOfReport) {
    SimFolder sims;
    NotAnError plain;
    qc_Resource::BrokenLock stop;
    qcTimeout::Cancel cancel;
    qcBoard::Timeout timeout(L"detail", 1);
    const Bytes whole = archivedObject(timeout);
    // The rows pick these by index: 0 plain, 1 stop, 2 cancel, 3 empty, 4 cut, 5 timeout.
    // Reordering the list changes what the rows test without a compile error.
    const std::string files[] = {
        sims.file("plain.bin", archivedObject(plain)),
        sims.file("stop.bin", archivedObject(stop)),
        sims.file("cancel.bin", archivedObject(cancel)),
        sims.file("empty.bin", Bytes()),
        sims.file("cut.bin", Bytes(whole.begin(), whole.begin() + whole.size() / 2)),
        sims.file("timeout.bin", whole),
    };
    constexpr q_UInt32 kMissing = 0x10002C0E, kEof = 0x10000100, kBadContent = 0x10000103;
    // The two numeric count rows sit on either side of the limit: 16 * 1024 * 1024 = 16777216 is
    // accepted and the Timeout comes through as 0x10002C04, while 16777217 ends in kBadContent. A
    // thread-stop signal is not rethrown as such but ends in kMissing, whereas the Cancel keeps
    // its own code.
    const struct {
        const char* what;
        std::string settings;
        q_UInt32 code;
    } cases[] = {
        {"no error object", "fail.23.3 = 7 error=none", kMissing},
        {"an error object without 27", "fail.23.3 = 7 error=no27", kMissing},
        {"no main interface", "root = 22\nfail.23.3 = 7 error=" + files[5], kMissing},
        {"an object that is no exception", "fail.23.3 = 7 error=" + files[0], kMissing},
        {"a thread-stop signal", "fail.23.3 = 7 error=" + files[1], kMissing},
        {"no bytes", "fail.23.3 = 7 error=" + files[3], kMissing},
        {"a count left untouched", "fail.23.3 = 7 error=" + files[5] + "\nhostile.27.3 = untouched",
         kMissing},
        {"another family's class", "fail.23.3 = 7 error=" + files[2], 0x10001502},
        {"cut bytes", "fail.23.3 = 7 error=" + files[4], kEof},
        {"a count above 16 MiB",
         "fail.23.3 = 7 error=" + files[5] + "\nhostile.27.3 = count 16777217", kBadContent},
        {"an absurd count", "fail.23.3 = 7 error=" + files[5] + "\nhostile.27.3 = huge",
         kBadContent},
        {"the largest count allowed",
         "fail.23.3 = 7 error=" + files[5] + "\nhostile.27.3 = count 16777216", 0x10002C04},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A name for each row gives it its own copy, so the unload check below concerns that row
        // alone.
        const std::string name = "dadozt" + std::to_string(n++) + "_x64r.dll";
        {
            qc_AcqModule module(sims.copy(name, c.settings), nullptr);
            auto fg = firstFrameGrabber(module);
            ASSERT_TRUE(fg);
            int32_t flag = 0;
            // The call returns 7 in every row, including those where no report can be fetched
            // afterwards.
            ASSERT_EQ(7, fg->table->state(fg.get(), &flag));
            EXPECT_EQ(c.code, thrownCode([&] { module.raiseLastError(); }));
        }
        sims.expectUnloadedClean(name);
    }
}

// The reader must return the name, or throw, whatever count or units the driver answers with.
// Count 32767 still passes and 32768 is refused with 0x10002C00.
TEST(DriverTexts, CountedNamesOverHonestAndHostileAnswers) {
    SimFolder sims;
    const struct {
        const char* what;
        std::string settings;
        // Wide characters hold a whole code point here, so the driver's surrogate pair for U+1F600
        // becomes one character.
        std::wstring name;  // empty with a code: what it throws
        q_UInt32 code;
    } cases[] = {
        {"honest", "", L"TQX Sim Grabber", 0},
        {"a pair of surrogates is one character",
         "\n[dadozn1_x64r.dll board 0]\ntype = Cam \xF0\x9F\x98\x80", L"Cam \U0001F600", 0},
        {"unterminated", "hostile.22.4 = unterminated", L"TQX Sim Grabber", 0},
        {"count left untouched", "hostile.22.4 = untouched", L"", 0},
        {"ill-formed UTF-16", "hostile.22.4 = illformed", L"", 0x1000000B},
        {"the longest count allowed", "hostile.22.4 = count 32767", L"TQX Sim Grabber", 0},
        {"a count too long", "hostile.22.4 = count 32768", L"", 0x10002C00},
        {"an absurd count", "hostile.22.4 = huge", L"", 0x10002C00},
    };
    // The surrogate row's settings name the section of dadozn1_x64r.dll, so that row must stay
    // second, where n is 1. A row inserted above it would leave its type setting unused.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "dadozn" + std::to_string(n++) + "_x64r.dll";
        {
            qc_AcqModule module(sims.copy(name, c.settings), nullptr);
            qcIModuleBoards* boards = module.boardsInterface();
            ASSERT_NE(nullptr, boards);
            const auto read = [&] {
                // The 22 and 4 do not select the call, which the lambda makes itself. They
                // identify it in the error text checked below.
                return qf_readCountedText(22, 4, [&](uint32_t* count, char16_t* buffer) {
                    boards->table->boardTypeName(boards, 0, count, buffer);
                });
            };
            if (c.code == 0) {
                EXPECT_EQ(c.name, read());
            } else {
                // Caught by the base class because the rows expect different exceptions, told
                // apart by code.
                tqx::test::expectThrows<qcException>(
                    [&] { read(); },
                    [&](const qcException& e) {
                        const std::wstring text = fullText(e);
                        EXPECT_EQ(c.code, e.code()) << testing::PrintToString(text);
                        if (c.code == 0x10002C00) {
                            // Position 0 means the text starts with this; the reported length that
                            // follows is left open.
                            EXPECT_EQ(
                                0u,
                                text.find(L"qcBoard::BadParams: interface 22 operation 4 reported "
                                          L"a text of "))
                                << testing::PrintToString(text);
                        }
                    });
            }
        }
        sims.expectUnloadedClean(name);
    }
}

TEST(DriverTexts, FixedTextsNeverRunPastTheirUnits) {
    SimFolder sims;
    const struct {
        const char* hostile;
        std::wstring text;
        bool throws;
    } cases[] = {
        {"", L"TQX simulated board", false},
        {"unterminated",
         [] {
             // The name has 19 characters, so 13 copies make 247 and the loop stops after 14, at
             // 266. Cutting to 256 leaves 9 characters of the last copy, "TQX simul", which is
             // what a full buffer without a terminator must give.
             std::wstring t;
             while (t.size() < 256) t += L"TQX simulated board";
             return t.substr(0, 256);
         }(),
         false},
        {"illformed", L"", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostile);
        const std::string name = "dadozf" + std::to_string(n++) + "_x64r.dll";
        {
            qc_AcqModule module(sims.copy(name, std::string("hostile.116.4 = ") + c.hostile),
                                nullptr);
            // Both references, this one and the one asked from it, are declared after the module
            // and so are released before it goes.
            qcDriverRef<qcIUnknown> board;
            module.boardsInterface()->table->boardInterface(module.boardsInterface(), board.out(),
                                                            0);
            auto second = qf_askInterface<qcIFrameGrabber2>(board.get(), qeIIdFrameGrabber2);
            ASSERT_TRUE(second);
            const auto read = [&] {
                return qf_readFixedText([&](uint32_t* count, char16_t* buffer) {
                    // Unlike a counted text, the length is not asked for first: the count goes in
                    // as the fixed capacity of 256 units.
                    EXPECT_EQ(256u, *count);
                    second->table->text(second.get(), count, buffer);
                });
            };
            if (c.throws)
                EXPECT_THROW(read(), qcBadUnicodeChar);
            else
                EXPECT_EQ(c.text, read());
        }
        sims.expectUnloadedClean(name);
    }
}

TEST(DriverTexts, ACountChangedOnTheCopyStaysInsideTheBuffer) {
    // The driver asks for 3 units, then claims to have written 1000 and writes no zero.
    int calls = 0;
    // The lambda plays the driver, so no module is needed. The interface and operation numbers are
    // only labels here.
    const std::wstring text = qf_readCountedText(22, 4, [&](uint32_t* count, char16_t* buffer) {
        ++calls;
        // A null buffer marks the first of two calls, which asks for the length only.
        if (!buffer) {
            *count = 3;
            return;
        }
        EXPECT_EQ(3u, *count);
        // Just the three units asked for are written, with no terminator, so the reader has to
        // stop by its own count.
        buffer[0] = u'a', buffer[1] = u'b', buffer[2] = u'c';
        *count = 1000;
    });
    // The length from the first call bounds the result; trusting the later 1000 would read past
    // the buffer.
    EXPECT_EQ(L"abc", text);
    EXPECT_EQ(2, calls);
    // The opposite direction: U+00E9 stays one unit and U+1F600 is split into D83D DE00.
    EXPECT_EQ(u"\xE9\xD83D\xDE00", qf_toDriverText(L"\u00E9\U0001F600"));
    // A lone high surrogate has no valid UTF-16 form, so it is refused before it could reach a
    // driver.
    EXPECT_THROW(qf_toDriverText(std::wstring(1, 0xD800)), qcBadUnicodeChar);
}

}  // namespace
