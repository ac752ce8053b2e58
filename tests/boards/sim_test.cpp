// The simulated driver itself, as later acquisition tests use it: its default board and formats,
// its format lists, re-reading its settings on discovery, its accelerator service, and the pel
// pattern it delivers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <vector>

#include "acq/boards/acqmodule.h"
#include "drivers/sim/pattern.h"
#include "sim_support.h"

namespace {

using tqx::test::SimFolder;

struct Format {
    std::wstring name;
    uint32_t width, height, bits, mode;  // mode 0xFFFFFFFF: no interface 99
};

std::vector<Format> formats(qc_AcqModule& module, q_Int32 listId) {
    std::vector<Format> out;
    auto list = qf_askInterface<qcIFormatEnum>(module.mainInterface(), listId);
    if (!list) return out;
    for (uint32_t i = 0; i < 64; ++i) {
        qcDriverRef<qcIUnknown> item;
        list->table->item(list.get(), item.out(), i);
        if (!item) break;
        auto info = qf_askInterface<qcIFormatInfo>(item.get(), qeIIdFormatInfo);
        Format f{qf_readFixedText([&](uint32_t* count, char16_t* buffer) {
                     info->table->name(info.get(), count, buffer);
                 }),
                 0, 0, 0, 0xFFFFFFFF};
        info->table->width(info.get(), &f.width);
        info->table->height(info.get(), &f.height);
        info->table->bits(info.get(), &f.bits);
        if (auto mode = qf_askInterface<qcIFormatMode>(item.get(), qeIIdFormatMode))
            mode->table->mode(mode.get(), &f.mode);
        out.push_back(f);
    }
    return out;
}

uint32_t boardCount(qc_AcqModule& module) {
    uint32_t count = 0;
    module.boardsInterface()->table->boardCount(module.boardsInterface(), &count);
    return count;
}

TEST(SimDriver, DefaultBoardAndFormats) {
    SimFolder sims;
    {
        qc_AcqModule module(sims.copy("dadozsim_x64r.dll"), nullptr);
        ASSERT_EQ(1u, boardCount(module));
        EXPECT_EQ(L"TQX Sim Grabber",
                  qf_readCountedText(22, 4, [&](uint32_t* count, char16_t* buffer) {
                      module.boardsInterface()->table->boardTypeName(module.boardsInterface(), 0,
                                                                     count, buffer);
                  }));
        const auto list = formats(module, qeIIdFormatEnum);
        ASSERT_EQ(4u, list.size());
        EXPECT_EQ(L"TQX Sim 640x480", list[0].name);
        EXPECT_EQ(8u, list[0].bits);
        EXPECT_EQ(L"TQX Sim16 640x480", list[1].name);
        EXPECT_EQ(16u, list[1].bits);
        EXPECT_EQ(640u, list[1].width);
        EXPECT_EQ(480u, list[1].height);
        EXPECT_EQ(0xFFFFFFFFu, list[1].mode);
        EXPECT_EQ(L"TQX Sim Bayer 640x480", list[2].name);
        EXPECT_EQ(8u, list[2].bits);
        EXPECT_EQ(L"TQX Sim Range 640x480", list[3].name);
        EXPECT_EQ(16u, list[3].bits);

        // The default board accepts its module's formats in every mode.
        qcDriverRef<qcIUnknown> board;
        module.boardsInterface()->table->boardInterface(module.boardsInterface(), board.out(), 0);
        auto fg = qf_askInterface<qcIFrameGrabber>(board.get(), qeIIdFrameGrabber);
        auto modes = qf_askInterface<qcIFrameGrabberModes>(fg.get(), qeIIdFrameGrabberModes);
        ASSERT_TRUE(modes);
        int32_t known = 0, accepted = 0, unknown = 1;
        fg->table->knowsFormat(fg.get(), u"TQX Sim16 640x480", &known);
        modes->table->acceptsFormatInMode(modes.get(), u"TQX Sim 640x480", 9, &accepted);
        fg->table->knowsFormat(fg.get(), u"RS-170", &unknown);
        EXPECT_EQ(1, known);
        EXPECT_EQ(1, accepted);
        EXPECT_EQ(0, unknown);
    }
    sims.expectUnloadedClean("dadozsim_x64r.dll");
}

TEST(SimDriver, SettingsChooseFormatsBoardsAndModes) {
    SimFolder sims;
    const std::string settings =
        "root = 21 22 115 35\nformats = 2\n"
        "[dadozsim_x64r.dll format 0]\nname = Old only\nlists = 35\n"
        "[dadozsim_x64r.dll format 1]\nname = New 16\nbits = 16\nwidth = 32\nheight = 8\nmode = 3\n"
        "lists = 115\n"
        "[dadozsim_x64r.dll board 0]\ntype = First\nstate = 5\nflag = 1\nvalue = 77\n"
        "accept = New 16: 0 8\n"
        "[dadozsim_x64r.dll board 1]\ntype = Second\ninterfaces = 116\n";
    {
        qc_AcqModule module(sims.copy("dadozsim_x64r.dll", settings), nullptr);
        const auto newer = formats(module, qeIIdFormatEnum), older = formats(module, 35);
        ASSERT_EQ(1u, newer.size());
        EXPECT_EQ(L"New 16", newer[0].name);
        EXPECT_EQ(3u, newer[0].mode);
        EXPECT_EQ(32u, newer[0].width);
        ASSERT_EQ(1u, older.size());
        EXPECT_EQ(L"Old only", older[0].name);
        ASSERT_EQ(2u, boardCount(module));

        qcIModuleBoards* boards = module.boardsInterface();
        qcDriverRef<qcIUnknown> first, second;
        boards->table->boardInterface(boards, first.out(), 0);
        boards->table->boardInterface(boards, second.out(), 1);
        EXPECT_FALSE(qf_askInterface<qcIFrameGrabber>(second.get(), qeIIdFrameGrabber));
        EXPECT_TRUE(qf_askInterface<qcIFrameGrabber2>(second.get(), qeIIdFrameGrabber2));
        auto fg = qf_askInterface<qcIFrameGrabber>(first.get(), qeIIdFrameGrabber);
        auto modes = qf_askInterface<qcIFrameGrabberModes>(fg.get(), qeIIdFrameGrabberModes);
        auto value = qf_askInterface<qcIDriverValue>(fg.get(), qeIIdDriverValue);
        int32_t state = 0, flag = 0, in8 = 0, in4 = 1, any = 0;
        uint32_t v = 0;
        fg->table->state(fg.get(), &state);
        fg->table->flag(fg.get(), &flag);
        value->table->value(value.get(), &v);
        modes->table->acceptsFormatInMode(modes.get(), u"New 16", 8, &in8);
        modes->table->acceptsFormatInMode(modes.get(), u"New 16", 4, &in4);
        fg->table->acceptsFormat(fg.get(), u"New 16", &any);
        EXPECT_EQ(5, state);
        EXPECT_EQ(1, flag);
        EXPECT_EQ(77u, v);
        EXPECT_EQ(1, in8);
        EXPECT_EQ(0, in4);
        EXPECT_EQ(1, any);
    }
    sims.expectUnloadedClean("dadozsim_x64r.dll");
}

TEST(SimDriver, DiscoveryReReadsTheSettings) {
    SimFolder sims;
    {
        qc_AcqModule module(sims.copy("dadozsim_x64r.dll", "root = 22 124\nboards = 2"), nullptr);
        EXPECT_EQ(2u, boardCount(module));
        std::ofstream(sims.settingsPath(), std::ios::app) << "[dadozsim_x64r.dll]\nboards = 3\n";
        EXPECT_EQ(2u, boardCount(module));
        module.discoveryInterface()->table->discover(module.discoveryInterface());
        EXPECT_EQ(3u, boardCount(module));
    }
    sims.expectUnloadedClean("dadozsim_x64r.dll");
}

TEST(SimDriver, AcceleratorServiceReadyNeverOrLater) {
    SimFolder sims;
    {
        qc_AcqModule never(sims.copy("dadoznever_x64r.dll", "root = 100\naccelerator = never"),
                           nullptr);
        qcIAccelService* service = never.acceleratorService();
        int32_t ready = 7;
        service->table->waitReady(service, 0.0, &ready);
        EXPECT_EQ(0, ready);  // and the release's unlimited wait returns at once
    }
    {
        qc_AcqModule later(sims.copy("dadozlater_x64r.dll", "root = 100\naccelerator = after 0.3"),
                           nullptr);
        qcIAccelService* service = later.acceleratorService();
        service->table->start(service);
        int32_t ready = 7;
        service->table->waitReady(service, 0.0, &ready);
        EXPECT_EQ(0, ready);
        const auto before = std::chrono::steady_clock::now();
        service->table->waitReady(service, std::numeric_limits<double>::infinity(), &ready);
        EXPECT_EQ(1, ready);
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    }
    sims.expectUnloadedClean("dadoznever_x64r.dll");
    sims.expectUnloadedClean("dadozlater_x64r.dll");
}

TEST(SimDriver, PelPattern) {
    EXPECT_EQ(0u, tqxSimPel(0, 0, 0, 0, 8));
    EXPECT_EQ(1u + 2 * 3 + 16 * 2 + 64 * 1, tqxSimPel(1, 3, 2, 1, 16));
    EXPECT_EQ((639u + 2 * 479) % 256, tqxSimPel(639, 479, 0, 0, 8));
    EXPECT_EQ(639u + 2 * 479 + 16 * 100000, tqxSimPel(639, 479, 100000, 0, 32));
    EXPECT_EQ(1u, tqxSimPel(1, 0, 0, 0, 1));
}

}  // namespace
