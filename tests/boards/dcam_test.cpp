// IEEE 1394 DCAM cameras over copies of the simulated driver: what the factory claims, the
// identifier read through the counted form, the order of several cameras, and the release of
// the camera interfaces.
#include <gtest/gtest.h>

#include <memory>

#include <tqx/boards/dcam.h>

#include "sim_support.h"
#include "tests/std/archive/archive_bytes.h"

namespace {

using tqx::test::SimFolder;

// A module copy with one board per line of `boards` (each the board section's lines), every
// board made by the DCAM factory when it claims it, else a plain driver-backed board.
struct Cameras {
    Cameras(SimFolder& sims, const std::string& name, const std::vector<std::string>& boards,
            const std::string& module = "")
        : sims(sims), name(name) {
        std::string settings = module + "\nboards = " + std::to_string(boards.size()) + "\n";
        for (std::size_t i = 0; i < boards.size(); ++i)
            settings += "[" + name + " board " + std::to_string(i) + "]\n" + boards[i] + "\n";
        handle = new qc_AcqModule(sims.copy(name, settings), nullptr);
        for (std::size_t i = 0; i < boards.size(); ++i) {
            qcIModuleBoards* list = handle->boardsInterface();
            qcDriverRef<qcIUnknown> board;
            list->table->boardInterface(list, board.out(), static_cast<uint32_t>(i));
            auto* record = new qc_BoardRecord{handle, static_cast<q_UInt32>(i), L"TQX DCAM"};
            qcUnknownFG* made = qf_make1394DCAMBoard(record, board.get());
            if (made) {
                board.detach();
            } else {
                made = new qcUnknownFG(record, board.detach());
            }
            cameras.emplace_back(made);
        }
    }
    ~Cameras() {
        cameras.clear();
        handle = nullptr;
        sims.expectUnloadedClean(name);
    }
    qc1394DCAM* dcam(std::size_t i) { return dynamic_cast<qc1394DCAM*>(cameras[i].get()); }
    q_Int32 compare(std::size_t a, std::size_t b) {
        return cameras[a]->compare(cameras[a].get(), cameras[b].get());
    }

    SimFolder& sims;
    std::string name;
    qcPtrHandle<qc_AcqModule> handle;
    std::vector<std::unique_ptr<qcUnknownFG>> cameras;
};

TEST(Dcam, CamerasSortByIdentifierThenByTheirOrderValue) {
    SimFolder sims;
    Cameras c(sims, "dadozdcam_x64r.dll",
              {"interfaces = 23 44 101\ndcam.id = A10", "interfaces = 23 44 101\ndcam.id = A1",
               "interfaces = 23 44 101\ndcam.id = A1\ndcam.order = 3",
               "interfaces = 23 44 101\ndcam.id = A1\ndcam.order = 5", "interfaces = 23 44",
               "interfaces = 23 44", "interfaces = 23"});
    ASSERT_NE(nullptr, c.dcam(0));
    EXPECT_EQ(nullptr, c.dcam(6));  // no 44: not claimed
    EXPECT_EQ(L"A10", c.dcam(0)->identifier());
    EXPECT_EQ(L"", c.dcam(4)->identifier());  // no 101
    const struct {
        std::size_t a, b;
        q_Int32 order;
    } cases[] = {
        {1, 0, -1}, {0, 1, 1},  // "A1" is a proper prefix of "A10"
        {2, 3, -1}, {3, 2, 1},  // one identifier: by the order value
        {1, 1, 0},  {4, 5, 0},  // equal, and both without an identifier
        {0, 6, 0},  {6, 0, 0},  // a board that is no DCAM camera
    };
    for (const auto& k : cases) EXPECT_EQ(k.order, c.compare(k.a, k.b)) << k.a << " " << k.b;
}

TEST(Dcam, AHostileIdentifierCountIsRefusedBeforeAnythingIsAllocated) {
    SimFolder sims;
    Cameras c(sims, "dadozdcamx_x64r.dll", {"interfaces = 23 44 101\ndcam.id = A1"},
              "hostile.101.4 = huge");
    EXPECT_EQ(0x10002C00u, thrownCode([&] { c.dcam(0)->identifier(); }));  // qcBoard::BadParams
}

TEST(Dcam, ReleasesItsCameraInterfacesOnce) {
    SimFolder sims;
    Cameras c(sims, "dadozdcamr_x64r.dll", {"interfaces = 23 44 101\ndcam.id = B"});
    c.dcam(0)->releaseDriver();
    c.dcam(0)->releaseDriver();
    EXPECT_EQ(L"", c.dcam(0)->identifier());
    // The fixture checks at its end that no object of the module is left.
}

}  // namespace
