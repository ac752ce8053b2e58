// Driver-backed boards and their frame grabbers over copies of the simulated driver: the driver
// calls each operation makes (read from the copy's log), the defaults of absent interfaces, FIFO
// kinds, failed calls, the one-time implementation and the release of the driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <tqx/boards/internal/seams.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/std/except/errors.h>

#include "sim_support.h"
#include "tests/formats/formats_test_support.h"
#include "tests/std/archive/archive_bytes.h"
#include "tests/std/thrown.h"

namespace {

using tqx::test::SimFolder;

// One board of a fresh copy of the simulated driver. `boardSettings` are lines of the board's
// section, `moduleSettings` of the module's.
struct SimBoard {
    // Writes the settings into a fresh copy of the driver, loads it and makes the board at index
    // 0. The module's own lines must come before the board section's header, or they would be read
    // as the board's.
    SimBoard(SimFolder& sims, const std::string& name, const std::string& boardSettings,
             const std::string& moduleSettings = "")
        : sims(sims), name(name) {
        module = new qc_AcqModule(
            sims.copy(name, moduleSettings + "\n[" + name + " board 0]\n" + boardSettings),
            nullptr);
        board.reset(qf_newDriverBoard(module, 0));
    }
    // The order is essential: the board goes first because it holds driver interfaces and a record
    // that refers to the module, then the last handle, and only then can the log be checked for a
    // module that was unloaded with nothing left over.
    ~SimBoard() {
        board.reset();
        module = nullptr;
        sims.expectUnloadedClean(name);
    }
    // Not to be used after releaseDriver, when frameGrabber() answers null.
    qc_UnknownFrameGrabber& fg() { return *board->frameGrabber(); }
    // How often the log shows a call of operation "IID.OP".
    int calls(const std::string& op) const {
        // The blank in front keeps a search for 3.4 from counting 23.4, and the arrow behind keeps
        // 23.4 from counting 23.40. The count covers the copy's whole log, so each case that
        // counts from zero uses a copy of its own.
        const std::string text = sims.log(name), needle = " " + op + " -> ";
        int n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    // Kept by reference and used in the destructor, so the folder must be declared before the
    // board and outlive it.
    SimFolder& sims;
    std::string name;
    qcPtrHandle<qc_AcqModule> module;
    std::unique_ptr<qcUnknownFG> board;
};

TEST(DriverBoard, TakesTheDriversTypeNameAndServesAsItsFrameGrabber) {
    SimFolder sims;
    SimBoard b(sims, "dadozfg_x64r.dll", "type = Grabber Ω");
    EXPECT_EQ(std::wstring(L"Grabber Ω"), b.board->typeName());
    // There is no second object: the board's frame grabber is itself the implementation that the
    // base class hands out.
    EXPECT_EQ(b.board->frameGrabber(), b.board->implementation());
    EXPECT_EQ(0u, b.board->record()->index);
    EXPECT_EQ(b.module.get(), b.board->record()->module.get());
}

TEST(DriverBoard, ABoardWithoutFrameGrabberInterfaceIsRefusedAndLeavesNothing) {
    SimFolder sims;
    // The first board does not offer interface 23 at all; in the second row the module answers
    // null to operation 5 of interface 22.
    const struct {
        const char* name;
        std::string module, board;
    } cases[] = {
        {"dadozno23_x64r.dll", "", "interfaces = 116 66"},
        {"dadoznull_x64r.dll", "hostile.22.5 = null", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The handle lives in an inner block so that it is gone before the check below. A
            // reference kept by the half-made board would then hold the module and fail that
            // check.
            qcPtrHandle<qc_AcqModule> module = new qc_AcqModule(
                sims.copy(c.name, c.module + "\n[" + c.name + " board 0]\n" + c.board), nullptr);
            EXPECT_THROW(qf_newDriverBoard(module, 0), qcUnknownFG::MissingFunctionality);
        }
        sims.expectUnloadedClean(c.name);
    }
    // A null module handle is an error of the caller and has its own exception, distinct from a
    // board that lacks an interface.
    EXPECT_THROW(qf_newDriverBoard(qcPtrHandle<qc_AcqModule>(), 0), qcBadPointer);
}

TEST(UnknownFrameGrabber, ModeTestsAskFortyNineOrTheOlderCall) {
    SimFolder sims;
    TestFormat format(L"TQX Sim 640x480");
    const qc_VidFormatDescriptor* d = format.descriptor.get();
    // The last two columns say how often operation 4 of interface 23 and of interface 49 must
    // appear in the log, so a right answer obtained through the wrong call still fails. Code 4
    // without 49 is refused with no driver call at all, while 0 and 0xFFFFFFFF both count as "no
    // mode" and are passed on.
    const struct {
        const char* name;
        const char* board;
        q_UInt32 code;
        bool accepted;
        int calls23, calls49;
    } cases[] = {
        // Without 49: only "no mode" codes reach the driver, through 23's operation 4.
        {"dadozm0_x64r.dll", "interfaces = 23", 4, false, 0, 0},
        {"dadozm1_x64r.dll", "interfaces = 23", 0, true, 1, 0},
        {"dadozm2_x64r.dll", "interfaces = 23", 0xFFFFFFFF, true, 1, 0},
        {"dadozm3_x64r.dll", "interfaces = 23\naccept = none", 0, false, 1, 0},
        // With 49 every code goes to it.
        {"dadozm4_x64r.dll", "accept = TQX Sim 640x480: 4", 4, true, 0, 1},
        {"dadozm5_x64r.dll", "accept = TQX Sim 640x480: 4", 0, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard b(sims, c.name, c.board);
        EXPECT_EQ(c.accepted, b.fg().acceptsFormatInMode(d, c.code));
        EXPECT_EQ(c.calls23, b.calls("23.4"));
        EXPECT_EQ(c.calls49, b.calls("49.4"));
    }
}

TEST(UnknownFrameGrabber, SupportAsksTheNameOnlyAfterTheModeTestPasses) {
    SimFolder sims;
    TestFormat known(L"TQX Sim 640x480"), unknown(L"Not a sim format");
    {
        SimBoard b(sims, "dadozs0_x64r.dll", "accept = none");
        EXPECT_FALSE(b.fg().isFormatSupported(*known.format));
        EXPECT_EQ(1, b.calls("49.4"));
        // The name query is skipped once the mode test has refused.
        EXPECT_EQ(0, b.calls("23.6"));
    }
    {
        SimBoard b(sims, "dadozs1_x64r.dll", "accept = Not a sim format");
        EXPECT_FALSE(b.fg().isFormatSupported(*unknown.format));  // accepted, but not known
        // The driver accepted the mode, so the name was asked for, and that answer decided.
        EXPECT_EQ(1, b.calls("23.6"));
        EXPECT_FALSE(b.fg().isFormatSupported(*known.format));  // not accepted
        // acceptsFormat puts a different question from the mode test: it is true for the very
        // format that isFormatSupported has just refused.
        EXPECT_TRUE(b.fg().acceptsFormat(known.descriptor.get()));
    }
}

TEST(UnknownFrameGrabber, ValuesOfPresentAndAbsentInterfaces) {
    SimFolder sims;
    {
        SimBoard b(sims, "dadozv0_x64r.dll",
                   "state = 3\nflag = 1\nvalue = 4294967295\ntext = ready to grab");
        EXPECT_EQ(3, b.fg().driverState());
        EXPECT_TRUE(b.fg().driverFlag());
        // All 32 bits come through as unsigned; this is a real value and differs from the default
        // 0xFFFFFFFE checked below.
        EXPECT_EQ(0xFFFFFFFFu, b.fg().driverValue());
        EXPECT_EQ(L"ready to grab", b.fg().driverText());
        b.fg().setDriverFlag(true);
        // Shows that the setter reached the driver, as operation 3 of interface 116.
        EXPECT_EQ(1, b.calls("116.3"));
    }
    {
        SimBoard b(sims, "dadozv1_x64r.dll", "interfaces = 23\nflag = 0");
        // Interface 23 alone is enough for the flag, so this false is the driver's answer and not
        // a default.
        EXPECT_FALSE(b.fg().driverFlag());
        EXPECT_EQ(0xFFFFFFFEu, b.fg().driverValue());  // not -1
        EXPECT_EQ(L"", b.fg().driverText());
        // Without 116 the setter does nothing and raises no error; the log proves that no call was
        // made.
        b.fg().setDriverFlag(true);
        EXPECT_EQ(0, b.calls("116.3"));
        EXPECT_EQ(nullptr, b.fg().secondInterface());
    }
    {
        // A text that fills all 256 units without a terminator ends there.
        SimBoard b(sims, "dadozv2_x64r.dll", "", "hostile.116.4 = unterminated");
        EXPECT_EQ(256u, b.fg().driverText().size());
    }
}

TEST(UnknownFrameGrabber, FifoKindsFollowTheTokens) {
    // What the creator (a plain function) records; each run of the test starts them anew.
    static std::vector<q_UInt32> kinds;
    // Static because the creator is a plain function pointer, so the lambda below may not capture
    // locals.
    static qc_UnknownFrameGrabber* seen = nullptr;
    kinds.clear();
    seen = nullptr;
    SimFolder sims;
    SimBoard b(sims, "dadozk_x64r.dll", "");
    TestFormat format(L"TQX Sim 640x480");
    const qc_VidFormatDescriptor* d = format.descriptor.get();

    // Until the acquisition layer installs its creator nothing can be made.
    const qf_UnknownAcqFifoCreator before = qf_setUnknownAcqFifoCreator(nullptr);
    // With no creator installed the request ends in NotSupported, not in a call through a null
    // pointer.
    EXPECT_THROW(b.fg().createFifo(d, qf_greyFifoKind()), qcVideoFormat::NotSupported);

    // Records what it was given and makes no FIFO; the null it returns is not treated as an error
    // by createFifo.
    qf_setUnknownAcqFifoCreator([](qc_UnknownFrameGrabber* fg, const qc_VidFormatDescriptor*,
                                   q_UInt32 kind) -> qc_AcqFifo* {
        seen = fg;
        kinds.push_back(kind);
        return nullptr;
    });
    for (const qs_FifoKind* token :
         {&qf_greyFifoKind(), &qf_fifoKindForDriverCode2(), &qf_fifoKindForDriverCode8(),
          &qf_fifoKindForDriverCode1(), &qf_fifoKindForDriverCode9(), &qf_fifoKindOther()})
        b.fg().createFifo(d, *token);
    // An explicit code is handed on unchanged, past the tokens.
    b.fg().createFifoWithCode(d, 7);
    // The creator is shared by the whole process, so the earlier one is put back before the
    // checks.
    qf_setUnknownAcqFifoCreator(before);
    // In call order: the grey token and the "other" token both yield 0, the four driver-code
    // tokens yield their own numbers, and the 7 comes from the explicit code.
    EXPECT_EQ((std::vector<q_UInt32>{0, 2, 8, 1, 9, 0, 7}), kinds);
    EXPECT_EQ(&b.fg(), seen);
}

TEST(UnknownFrameGrabber, AFailedCallRaisesTheModulesReport) {
    SimFolder sims;
    qcBoard::HardwareInUse inUse(L"board 0 is taken", 32);
    // Builds the report file with the library's own archive code. The archive is finished before
    // its bytes are taken, so that they are complete.
    const std::string bytes = sims.file("inuse.bin", [&] {
        StoreArchive s(qcArchive::littleEndian, true);
        s.archive.archivePersistentPointer(&inUse, nullptr);
        s.archive.finishQuietly();
        return s.bytes();
    }());
    // Both calls fail with status 5, but only operation 3 of interface 23 has an error object to
    // hand out; operation 7 has none.
    SimBoard b(sims, "dadozerr_x64r.dll", "",
               "fail.23.3 = 5 error=" + bytes + "\nfail.23.7 = 5 error=none");
    tqx::test::expectThrows<qcBoard::HardwareInUse>([&] { b.fg().driverState(); },
                                                    [&](const qcBoard::HardwareInUse& e) {
                                                        EXPECT_EQ(L"board 0 is taken", e.detail());
                                                        EXPECT_EQ(32u, e.lastError());
                                                    });
    // A failure without a report falls back to MissingFunctionality.
    EXPECT_THROW(b.fg().driverFlag(), qcUnknownFG::MissingFunctionality);
    EXPECT_THROW(b.board->raiseBoardDriverError(), qcUnknownFG::MissingFunctionality);
    // A plain board answers no driver query.
    EXPECT_THROW(b.board->driverQuery(true), qcUnknownFG::MissingFunctionality);
}

// A failed call that the module reports nothing for keeps the call's result in the text, so that
// a driver without error objects still says what went wrong; the archive body stays the
// exception part's alone.
TEST(UnknownFrameGrabber, AFailureWithoutAReportKeepsTheDriversStatusInItsText) {
    SimFolder sims;
    SimBoard b(sims, "dadozstat_x64r.dll", "",
               "fail.23.3 = 5 error=none\nfail.23.7 = -2 error=no27");
    // The status is printed as eight hexadecimal digits of its 32-bit pattern, so -2 reads
    // 0xFFFFFFFE. A status of 0 means there is none to give, and the text then ends without that
    // part.
    const struct {
        const char* what;
        std::function<void()> call;
        q_Int32 status;
        const wchar_t* text;
    } cases[] = {
        {"no error object", [&] { b.fg().driverState(); }, 5,
         L"qcUnknownFG::MissingFunctionality: no further information provided : driver status = "
         L"0x00000005"},
        {"an error object without 27", [&] { b.fg().driverFlag(); }, -2,
         L"qcUnknownFG::MissingFunctionality: no further information provided : driver status = "
         L"0xFFFFFFFE"},
        {"a board's call with the status", [&] { b.board->raiseBoardDriverError(9); }, 9,
         L"qcUnknownFG::MissingFunctionality: no further information provided : driver status = "
         L"0x00000009"},
        {"no status to give", [&] { b.board->raiseBoardDriverError(); }, 0,
         L"qcUnknownFG::MissingFunctionality: no further information provided"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tqx::test::expectThrows<qcUnknownFG::MissingFunctionality>(c.call, [&](const auto& e) {
            EXPECT_EQ(c.status, e.driverStatus());
            EXPECT_EQ(std::wstring(c.text), fullText(e));
        });
    }
    qcUnknownFG::MissingFunctionality plain, withStatus(5);
    // The status is not stored, so an error that is archived and rebuilt no longer carries it.
    EXPECT_EQ(archivedObject(plain), archivedObject(withStatus));
}

TEST(UnknownFrameGrabber, ReleasingTheDriverTwiceReleasesOnce) {
    SimFolder sims;
    SimBoard b(sims, "dadozrel_x64r.dll", "");
    b.board->releaseDriver();
    // The second call must find nothing to release; another release of the same interfaces would
    // upset the driver's counts, which the fixture checks at the end.
    b.board->releaseDriver();
    EXPECT_EQ(nullptr, b.board->frameGrabber());
    EXPECT_EQ(nullptr, b.board->boardInterface());
    EXPECT_EQ(nullptr, b.board->record());
    EXPECT_EQ(std::wstring(), b.board->typeName());  // not the freed record's text
    EXPECT_EQ(nullptr, b.board->implementation());
    // Raising needs the record to find the module, and the record is gone.
    EXPECT_THROW(b.board->raiseBoardDriverError(), qcBadPointer);
    // Nothing of the driver is left: the module goes with its last handle (checked at the end).
    EXPECT_EQ(1, b.module->refCount());
}

// A frame grabber whose creation is slow, so that callers meet inside it.
class SlowFrameGrabber : public qcFrameGrabber {
  public:
    // Atomic because, if the one-time guard failed, several threads would count here at once.
    std::atomic<int> created{0};
    // Overrides only driverState, so everything else answers with the base class's defaults, which
    // the last test checks. The object is a member, so the pointer handed out carries no
    // ownership.
    struct Impl : qc_FrameGrabber {
        q_Int32 driverState() override { return 0; }
    } impl;

  protected:
    qc_FrameGrabber* createImplementation() override {
        ++created;
        // Gives the other threads time to arrive while the first is still creating. Without the
        // pause the first could finish before the next one starts, and a missing guard would go
        // unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return &impl;
    }
};

TEST(FrameGrabber, ConcurrentCallersCreateOneImplementation) {
    SlowFrameGrabber fg;
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes its own slot and no lock is needed.
    std::vector<qc_FrameGrabber*> got(4, nullptr);
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = fg.implementation(); });
    // The slots and the counter are read only after all threads have ended.
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, fg.created.load());
    // Callers that arrived during the creation must wait for the finished pointer; a null or a
    // different one fails here.
    for (qc_FrameGrabber* p : got) EXPECT_EQ(&fg.impl, p);
}

TEST(FrameGrabber, TheBaseImplementationAcceptsNothing) {
    SlowFrameGrabber fg;
    qc_FrameGrabber& impl = *fg.implementation();
    TestFormat format(L"any");
    EXPECT_FALSE(impl.acceptsFormatInMode(format.descriptor.get(), 0));
    EXPECT_FALSE(impl.isFormatSupported(*format.format));
    // The same default that a driver board gives when the interface behind the value is absent.
    EXPECT_EQ(0xFFFFFFFEu, impl.driverValue());
    // The base class makes no FIFO for any descriptor or kind; only a derived implementation can.
    EXPECT_THROW(impl.createFifo(format.descriptor.get(), qf_greyFifoKind()),
                 qcVideoFormat::NotSupported);
    EXPECT_THROW(impl.unsupportedOpA(), qcVideoFormat::NotSupported);
}

}  // namespace
