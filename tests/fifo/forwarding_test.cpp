// Property values through the driver-backed FIFO to copies of the simulated driver: every
// single-value write as the record the driver receives, the group writes, the reads with their
// defaults, the camera set-up and encoder calls, and the driver's property ranges.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <tqx/boards/unknownfg.h>
#include <tqx/fifo/driver_properties.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/props/ibis_calib.h>

#include "fifo_support.h"
#include "tests/std/archive/archive_bytes.h"

namespace {

using tqx::test::SimFifo;
using tqx::test::SimFolder;

// The string has no trailing newline, so tests append their own settings as "\nkey = value" and
// SimFifo closes the section. The numbers are the interfaces the FIFO may use: the log and the
// failure settings below show property calls under 92, set-up under 40, encoder calls under 75 and
// range listing under 46.
constexpr const char* kAll = "interfaces = 24 38 92 40 75 46";

// The line the driver logs for one written record: code, index, value, valid.
std::string written(q_UInt32 code, q_Int32 index, const char* value) {
    // The count compares substrings, so the space and the final valid field also close the value:
    // the line for 1 cannot match a logged 1.5. A single-value write sends valid as 0.
    return "property write " + std::to_string(code) + " " + std::to_string(index) + " " + value +
           " 0";
}

// One row pairs a setter call with the record it must produce. The value is text because it is
// compared with the driver's log, and an index of -1 is what setters without an index argument
// send.
struct Write {
    std::function<void(qc_AcqFifo&)> call;
    q_UInt32 code;
    q_Int32 index;
    const char* value;
};

// Two tests run this table, so a new row must log exactly one record when the interfaces exist,
// and neither throw nor log when they are absent. The rows also pin conversions: booleans become 1
// or 0, setClipping1015(0xFF) stays 255, while 0xFF cast to q_Int8 for setFirstPelOffset arrives
// as -1.
const Write kWrites[] = {
    {[](qc_AcqFifo& f) { f.setExposure(0.25); }, 1000, -1, "0.25"},
    {[](qc_AcqFifo& f) { f.setCameraPort(-3); }, 1001, -1, "-3"},
    {[](qc_AcqFifo& f) { f.setSettlingTime(1.5); }, 1002, -1, "1.5"},
    {[](qc_AcqFifo& f) { f.setTimeout(2.5); }, 1003, -1, "2.5"},
    {[](qc_AcqFifo& f) { f.setStrobe1004(true); }, 1004, -1, "1"},
    {[](qc_AcqFifo& f) { f.setStrobe1005(0.5); }, 1005, -1, "0.5"},
    {[](qc_AcqFifo& f) { f.setStrobe1006(false); }, 1006, -1, "0"},
    {[](qc_AcqFifo& f) { f.setStrobeDelay(0.125); }, 1007, -1, "0.125"},
    {[](qc_AcqFifo& f) { f.setTrigger1008(true); }, 1008, -1, "1"},
    {[](qc_AcqFifo& f) { f.setCti(4); }, 1009, -1, "4"},
    {[](qc_AcqFifo& f) { f.setAlphaColor1010(77); }, 1010, -1, "77"},
    {[](qc_AcqFifo& f) { f.setHorizAdjust(-0.5); }, 1011, -1, "-0.5"},
    {[](qc_AcqFifo& f) { f.setAlphaColor1012(true); }, 1012, -1, "1"},
    {[](qc_AcqFifo& f) { f.setAlphaColor1013(200); }, 1013, -1, "200"},
    {[](qc_AcqFifo& f) { f.setClipping1014(true); }, 1014, -1, "1"},
    {[](qc_AcqFifo& f) { f.setClipping1015(0xFF); }, 1015, -1, "255"},
    {[](qc_AcqFifo& f) { f.setClipping1016(3); }, 1016, -1, "3"},
    {[](qc_AcqFifo& f) { f.setSyncSource(qf_syncSourceById(150)); }, 1017, -1, "150"},
    {[](qc_AcqFifo& f) { f.setSyncSource(qf_syncSourceById(157)); }, 1017, -1, "157"},
    // A handle without a record is the default source, never read.
    {[](qc_AcqFifo& f) { f.setSyncSource(qf_syncSourceById(99)); }, 1017, -1, "150"},
    {[](qc_AcqFifo& f) { f.setCameraBandwidth(1e6); }, 1018, -1, "1000000"},
    {[](qc_AcqFifo& f) { f.setContrast(0.25, 2); }, 1019, 2, "0.25"},
    {[](qc_AcqFifo& f) { f.setContrast(0.25, -1); }, 1019, -1, "0.25"},
    {[](qc_AcqFifo& f) { f.setBrightness(0.75, 1); }, 1020, 1, "0.75"},
    {[](qc_AcqFifo& f) { f.setLight2001(1); }, 2001, -1, "1"},
    {[](qc_AcqFifo& f) { f.setLight2002(2); }, 2002, -1, "2"},
    {[](qc_AcqFifo& f) { f.setLight2003(3); }, 2003, -1, "3"},
    {[](qc_AcqFifo& f) { f.setLight2004(-4); }, 2004, -1, "-4"},
    {[](qc_AcqFifo& f) { f.setLight2006(6); }, 2006, -1, "6"},
    {[](qc_AcqFifo& f) { f.setLight2007(7); }, 2007, -1, "7"},
    {[](qc_AcqFifo& f) { f.setLight2008(1); }, 2008, -1, "1"},
    {[](qc_AcqFifo& f) { f.setDigitalCameraControl3001(true); }, 3001, -1, "1"},
    {[](qc_AcqFifo& f) { f.setDigitalCameraControl3002(0.5); }, 3002, -1, "0.5"},
    {[](qc_AcqFifo& f) { f.setEncoderControl(true); }, 5000, -1, "1"},
    {[](qc_AcqFifo& f) { f.setEncoder5001(true); }, 5001, -1, "1"},
    {[](qc_AcqFifo& f) { f.setEncoder5002(false); }, 5002, -1, "0"},
    {[](qc_AcqFifo& f) { f.setEncoderPort(2); }, 5003, -1, "2"},
    {[](qc_AcqFifo& f) { f.setEncoder5004(true); }, 5004, -1, "1"},
    {[](qc_AcqFifo& f) { f.setEncoder5005(-5); }, 5005, -1, "-5"},
    {[](qc_AcqFifo& f) { f.setFirstPelOffset(static_cast<q_Int8>(0xFF)); }, 5006, -1, "-1"},
    {[](qc_AcqFifo& f) { f.setFirstPelOffset(-128); }, 5006, -1, "-128"},
    {[](qc_AcqFifo& f) { f.setEncoder5007(true); }, 5007, -1, "1"},
    {[](qc_AcqFifo& f) { f.setEncoder5008(8); }, 5008, -1, "8"},
    {[](qc_AcqFifo& f) { f.setEncoder5009(9); }, 5009, -1, "9"},
    {[](qc_AcqFifo& f) { f.setEncoder5010(true); }, 5010, -1, "1"},
    {[](qc_AcqFifo& f) { f.setEncoder5011(true); }, 5011, -1, "1"},
    {[](qc_AcqFifo& f) { f.setEncoder5012(12.5); }, 5012, -1, "12.5"},
    {[](qc_AcqFifo& f) { f.setEncoder5013(13); }, 5013, -1, "13"},
    {[](qc_AcqFifo& f) { f.setEncoder5014(-14); }, 5014, -1, "-14"},
    {[](qc_AcqFifo& f) { f.setDriverValue6006(0x7FFFFFFF); }, 6006, -1, "2147483647"},
};

// All rows run on one FIFO, so the log accumulates and each row is judged by what it adds.
TEST(PropertyForwarding, EachSingleValueWriteSendsOneRecord) {
    SimFolder sims;
    SimFifo sim(sims, "dadozwrites_x64r.dll", kAll);
    qc_AcqFifo& fifo = sim.make();
    for (const Write& w : kWrites) {
        const std::string line = written(w.code, w.index, w.value);
        SCOPED_TRACE(line);
        const std::size_t before = sim.count("property write ");
        // Rows may share a line: source 150 and the missing source 99 both log "1017 -1 150 0". An
        // absolute count of one would fail on the second of them, hence the count before the call.
        const std::size_t same = sim.count(line);
        w.call(fifo);
        // The total catches an extra record sent beside the expected one, and the next check
        // catches a single record with the wrong content; neither is enough alone.
        EXPECT_EQ(sim.count("property write "), before + 1);
        EXPECT_EQ(sim.count(line), same + 1);
    }
}

// Only interface 24 is listed, so every call here has to cope with a driver that does not offer
// what it needs. A setter that raised instead of dropping the value would end the test with its
// exception.
TEST(PropertyForwarding, WithoutTheInterfacesWritesAreDroppedAndReadsGiveDefaults) {
    SimFolder sims;
    SimFifo sim(sims, "dadoznone_x64r.dll", "interfaces = 24");
    qc_UnknownAcqFifo& fifo = sim.make();
    for (const Write& w : kWrites) w.call(fifo);
    const qcPelRect roi = qcPelRect::fromCorners(10, 20, 110, 70);
    fifo.setRoi(&roi);
    const q_UInt8 lut[2] = {1, 2};
    fifo.setInputLut(lut, 2, 0);
    fifo.setEncoderFlags(true, false);
    fifo.setEncoderIntPair(1, 2);
    fifo.encoderCommand();
    const double values[] = {1, 2, 3};
    fifo.writeDriverProperties(qf_driverPropertyGroups::kCameraTest, values);
    // The record starts with valid set to 1, so the zero expected after the read has to be written
    // by the FIFO; a read that left the record untouched would fail.
    qcDriverPropertyValue record{1000, -1, 3.0, 1, 0};
    fifo.setDriverProperty(record);
    fifo.driverProperty(record);
    EXPECT_EQ(record.valid, 0u);
    // The shorter text "property " matches both "property write" and "property read", so zero
    // means that no property call of either kind reached the driver.
    EXPECT_EQ(sim.count("property "), 0u);
    EXPECT_EQ(fifo.exposure(), 2e-5);
    EXPECT_EQ(fifo.contrast(), 0.5);
    EXPECT_EQ(fifo.brightness(), 0.5);
    EXPECT_FALSE(fifo.ibisCalibration9013());
    EXPECT_EQ(fifo.channelCount(), 0u);
    EXPECT_EQ(fifo.inputLutSize(), 0u);
    EXPECT_EQ(fifo.cameraPortCount(), 0u);
    EXPECT_EQ(fifo.setupValueA(), 0.0);
    EXPECT_EQ(fifo.setupValueB(), 0.0);
    // Without set-up data the region is one pel at the origin, not an empty rectangle, while the
    // counts and values around it fall back to zero.
    EXPECT_EQ(fifo.imageRegion(), qcPelRect(0, 0, 1, 1));
    EXPECT_EQ(fifo.encoderPortCount(), 0u);
    EXPECT_EQ(fifo.encoderValueA(), 0u);
    EXPECT_EQ(fifo.encoderValueB(), 0u);
    std::vector<qcDriverPropertyRange> ranges;
    fifo.loadPropertyRanges(ranges);
    EXPECT_TRUE(ranges.empty());
}

// A code with a prop.value line is answered as valid, and a code without one is not. The defaults
// expected from the second FIFO are the same ones a driver without the interface gives.
TEST(PropertyForwarding, ReadsUseTheValueOnlyWhenTheDriverMarksItValid) {
    SimFolder sims;
    SimFifo valid(sims, "dadozvalid_x64r.dll",
                  std::string(kAll) +
                      "\nprop.value.1000 = 0.5\nprop.value.1019 = 0.25\nprop.value.1020 = 1"
                      "\nprop.value.9013 = 2");
    qc_AcqFifo& fifo = valid.make();
    EXPECT_EQ(fifo.exposure(), 0.5);
    EXPECT_EQ(fifo.contrast(), 0.25);
    EXPECT_EQ(fifo.brightness(), 1.0);
    EXPECT_TRUE(fifo.ibisCalibration9013());
    // One call to exposure() makes one driver read, so creating the FIFO and reading the other
    // properties must not read code 1000 as well.
    EXPECT_EQ(valid.count("property read 1000"), 1u);

    // The second copy needs its own name, because the settings section and the log are found by
    // module name. Here 9013 is valid but zero and so reads as false, where the value 2 above read
    // as true.
    SimFifo invalid(sims, "dadozinvalid_x64r.dll", std::string(kAll) + "\nprop.value.9013 = 0");
    qc_AcqFifo& other = invalid.make();
    EXPECT_EQ(other.exposure(), 2e-5);
    EXPECT_EQ(other.contrast(), 0.5);
    EXPECT_FALSE(other.ibisCalibration9013());
}

TEST(PropertyForwarding, RawRecordsGoUnchangedAndReadBackFillsValueAndValid) {
    SimFolder sims;
    SimFifo sim(sims, "dadozraw_x64r.dll", std::string(kAll) + "\nprop.value.42 = 6.5");
    qc_AcqFifo& fifo = sim.make();
    // The valid field is 9, neither 0 nor 1, to show that a raw record is passed on as given,
    // whereas the single-value setters send 0.
    qcDriverPropertyValue record{77, 3, 1.5, 9, 0};
    fifo.setDriverProperty(record);
    EXPECT_EQ(sim.count("property write 77 3 1.5 9"), 1u);
    qcDriverPropertyValue read{42, -1, 0.0, 0, 0};
    fifo.driverProperty(read);
    EXPECT_EQ(read.valid, 1u);
    EXPECT_EQ(read.value, 6.5);
    // Of the one write and the one read above, exactly one may appear as a successful call to
    // entry 3 of interface 92.
    EXPECT_EQ(sim.count(" 92.3 -> 0"), 1u);
}

TEST(PropertyForwarding, GroupsGoCodeByCodeAndStopAtTheFirstFailure) {
    SimFolder sims;
    SimFifo sim(sims, "dadozgroups_x64r.dll", kAll);
    qc_UnknownAcqFifo& fifo = sim.make();
    for (std::span<const q_UInt32> codes : qf_driverPropertyGroups::kAll) {
        // Values count up from 1, so each code in a group gets a different one and a swapped or
        // shifted value shows in the log.
        std::vector<double> values;
        for (std::size_t i = 0; i < codes.size(); ++i) values.push_back(static_cast<double>(i + 1));
        // Cutting off the earlier log leaves only this group's records, so a line from a previous
        // group cannot satisfy the search.
        const std::string before = sim.log();
        fifo.writeDriverProperties(codes, values);
        const std::string added = sim.log().substr(before.size());
        std::size_t at = 0;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const std::string line = written(codes[i], -1, std::to_string(i + 1).c_str());
            const std::size_t found = added.find(line, at);
            ASSERT_NE(found, std::string::npos) << line;  // present, and after the one before
            // The next search starts behind the line just found, so records in the wrong order
            // fail even when all of them are present.
            at = found + line.size();
        }
    }
    // A value count that differs from the group's code count raises 0x10000001, a different code
    // from the driver failure tested below.
    EXPECT_EQ(thrownCode([&] {
                  const double two[] = {1, 2};
                  fifo.writeDriverProperties(qf_driverPropertyGroups::kCameraTest, two);
              }),
              0x10000001u);

    // -2147467259 is the signed form of 0x80004005. The caller does not see that number: the FIFO
    // raises 0x10002C0E for it.
    SimFifo failing(sims, "dadozfailing_x64r.dll",
                    std::string(kAll) + "\nprop.fail.7015 = -2147467259");
    qc_UnknownAcqFifo& f = failing.make();
    const double values[] = {1, 2, 3};
    EXPECT_EQ(thrownCode([&] {
                  f.writeDriverProperties(qf_driverPropertyGroups::kGigEVisionTransport, values);
              }),
              0x10002C0Eu);
    // The refused write is still logged, once, so there is no retry. The zero counts that follow
    // show that nothing is sent for the remaining codes after the failure.
    EXPECT_EQ(failing.count("property write 7015"), 1u);
    EXPECT_EQ(failing.count("property write 7009"), 0u);
    EXPECT_EQ(failing.count("property write 6005"), 0u);
}

// Changing one member resends the whole group. Records 3008, 3009 and 3011 therefore appear twice
// with the same values, while 3010 appears once with its initial 25 and once with the new 200.
TEST(PropertyForwarding, TheCalibrationGroupGoesAsFourRecords) {
    SimFolder sims;
    SimFifo sim(sims, "dadozcalib_x64r.dll", std::string(kAll) + "\nprop.value.9013 = 1");
    qc_UnknownAcqFifo& fifo = sim.make();
    qcIbisCameraCalibrationProp p;
    // The property keeps working on the attached FIFO, which the fixture owns; being declared
    // after the fixture, the property is destroyed first.
    p.attach(&fifo);
    EXPECT_TRUE(p.flag3008());
    p.setValue3010(200);
    for (const char* line : {"3008 -1 1 0", "3009 -1 85 0", "3011 -1 1 0"})
        EXPECT_EQ(sim.count(std::string("property write ") + line), 2u) << line;
    EXPECT_EQ(sim.count("property write 3010 -1 25 0"), 1u);
    EXPECT_EQ(sim.count("property write 3010 -1 200 0"), 1u);
}

TEST(PropertyForwarding, CameraSetUpAndEncoder) {
    SimFolder sims;
    SimFifo sim(sims, "dadozsetup_x64r.dll",
                std::string(kAll) +
                    "\nsetup = 3 1024 2\nsetup.values = 0.5 1.5\nsetup.region = 4 5 320 240"
                    "\nencoder = 4 5 6");
    qc_AcqFifo& fifo = sim.make();
    // The corners become an origin and a size on the way to the driver: 110 - 10 gives width 100
    // and 70 - 20 gives height 50.
    const qcPelRect roi = qcPelRect::fromCorners(10, 20, 110, 70);
    fifo.setRoi(&roi);
    EXPECT_EQ(sim.count("roi 10 20 100 50"), 1u);
    EXPECT_EQ(thrownCode([&] { fifo.setRoi(nullptr); }), 0x10000008u);
    const q_UInt8 lut[4] = {0, 1, 2, 3};
    // Four entries are accepted although the driver reports a table size of 1024, and channel -1
    // reaches the driver unchanged.
    fifo.setInputLut(lut, 4, -1);
    EXPECT_EQ(sim.count("input lut table 4 channel -1"), 1u);
    EXPECT_EQ(fifo.channelCount(), 3u);
    EXPECT_EQ(fifo.inputLutSize(), 1024u);
    EXPECT_EQ(fifo.cameraPortCount(), 2u);
    EXPECT_EQ(fifo.setupValueA(), 0.5);
    EXPECT_EQ(fifo.setupValueB(), 1.5);
    EXPECT_EQ(fifo.imageRegion(), qcPelRect(4, 5, 320, 240));
    fifo.setEncoderFlags(true, false);
    fifo.setEncoderIntPair(-1, 7);
    fifo.encoderCommand();
    EXPECT_EQ(sim.count("encoder flags 1 0"), 1u);
    EXPECT_EQ(sim.count("encoder integers -1 7"), 1u);
    EXPECT_EQ(sim.count("encoder command"), 1u);
    EXPECT_EQ(fifo.encoderPortCount(), 4u);
    EXPECT_EQ(fifo.encoderValueA(), 5u);
    EXPECT_EQ(fifo.encoderValueB(), 6u);

    // The fail lines belong to the module section, the last constructor argument, so the default
    // board interfaces must be spelled out to reach it. Entry 40.4 is hit by channelCount and
    // entry 75.3 by setEncoderFlags.
    SimFifo failing(sims, "dadozsetupfail_x64r.dll", kAll, "23 49",
                    "fail.40.4 = -2147467259\nfail.75.3 = -2147467259");
    qc_AcqFifo& f = failing.make();
    EXPECT_EQ(thrownCode([&] { f.channelCount(); }), 0x10002C0Eu);
    EXPECT_EQ(thrownCode([&] { f.setEncoderFlags(true, true); }), 0x10002C0Eu);
}

TEST(PropertyForwarding, RangesSkipItemsWithoutRangesAndEndAtANullItem) {
    SimFolder sims;
    SimFifo sim(sims, "dadozranges_x64r.dll",
                std::string(kAll) +
                    "\nrange = 1000 0 10 2e-5 1\nrange = no47\nrange = 1019 0 1 0.5 2"
                    "\nrange = null\nrange = 1020 0 1 0.5 2");
    qc_AcqFifo& fifo = sim.make();
    const qcDriverPropertyRange* r = fifo.findPropertyRange(1019);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->minimum, 0.0);
    EXPECT_EQ(r->maximum, 1.0);
    EXPECT_EQ(r->defaultValue, 0.5);
    EXPECT_EQ(r->kind, 2u);
    ASSERT_NE(fifo.findPropertyRange(1000), nullptr);
    EXPECT_EQ(fifo.findPropertyRange(1000)->defaultValue, 2e-5);
    EXPECT_EQ(fifo.findPropertyRange(1020), nullptr);  // past the null item
    // One pass fetches four items: 1000, the one without interface 47, 1019 and the null one. The
    // lookups above share that pass; listing again for each would raise the count.
    EXPECT_EQ(sim.count(" 46.3 -> 0"), 4u);
    // The reads of a range, in their order.
    const std::string log = sim.log();
    // Each find gives the first occurrence, which belongs to item 1000. The kind is read before
    // the minimum although its entry number is higher.
    const std::size_t id = log.find("47.3"), kind = log.find("47.7"), min = log.find("47.4");
    EXPECT_LT(id, kind);
    EXPECT_LT(kind, min);
}

TEST(PropertyForwarding, RangesAreBoundedAndAFailedReadRaises) {
    SimFolder sims;
    SimFifo endless(sims, "dadozendless_x64r.dll", std::string(kAll) + "\nranges.mode = endless");
    std::vector<qcDriverPropertyRange> ranges;
    endless.make().loadPropertyRanges(ranges);
    EXPECT_EQ(ranges.size(), static_cast<std::size_t>(qeDriverMaxPropertyRanges));
    // The endless driver numbers its items from 0, so the last id is one below the limit. The
    // limit is what ends the loop, as no null item ever comes.
    EXPECT_EQ(ranges.back().id, static_cast<q_UInt32>(qeDriverMaxPropertyRanges - 1));

    // The result 5 is positive, so this shows that any non-zero result of a range read counts as a
    // failure, not just a negative one.
    SimFifo failing(sims, "dadozrangefail_x64r.dll",
                    std::string(kAll) + "\nrange = 1 0 1 0 0\nrange = 2 0 1 0 0", "23 49",
                    "fail.47.5 = 5");
    std::vector<qcDriverPropertyRange> partial;
    qc_AcqFifo& f = failing.make();
    EXPECT_EQ(thrownCode([&] { f.loadPropertyRanges(partial); }), 0x10002C0Eu);
    EXPECT_TRUE(partial.empty());  // the first item's maximum failed
    // Reading stops at the failed entry 5: entry 6 is not asked for this item, and the second item
    // is never read.
    EXPECT_EQ(failing.count("47.6"), 0u);
}

}  // namespace
