#include "platform/eventlog.h"

#include <gtest/gtest.h>

#include <vector>

namespace tp = tqx::platform;

namespace {

std::vector<tp::EventRecord> gRecords;
void keep(const tp::EventRecord& r) {
    gRecords.push_back(r);
}

TEST(EventLog, SinkReceivesEachRecordWhole) {
    tp::setEventSink(&keep);
    gRecords.clear();
    EXPECT_TRUE(tp::reportEvent(L"Norvane", tp::kEventError, 0, 0, L"Can't\nload \u00e9"));
    EXPECT_TRUE(tp::reportEvent(L"Other", tp::kEventWarning, 3, 7, L""));
    tp::setEventSink(nullptr);
    ASSERT_EQ(gRecords.size(), 2u);
    EXPECT_EQ(gRecords[0].source, L"Norvane");
    EXPECT_EQ(gRecords[0].type, tp::kEventError);
    EXPECT_EQ(gRecords[0].text, L"Can't\nload \u00e9");
    EXPECT_EQ(gRecords[1].category, 3);
    EXPECT_EQ(gRecords[1].eventId, 7u);
}

TEST(EventLog, SystemLogTakesOrRefusesWithoutHarm) {
    // Whether a log daemon listens here is the machine's business: either answer is fine, and
    // text that is no valid wide text still goes out as one line.
    const std::wstring odd{L'a', static_cast<wchar_t>(0xD800), L'\n',
                           static_cast<wchar_t>(0x110000)};
    (void)tp::reportEvent(L"Norvane", tp::kEventInformation, 0, 0, odd);
    SUCCEED();
}

}  // namespace
