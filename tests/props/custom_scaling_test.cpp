// The custom property bag (its text form, its parser, what its add operations refuse), the custom
// property's archive and what the driver receives, and the range-image scaling group.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <tqx/props/props.h>

#include "tests/fifo/fifo_support.h"
#include "tests/props/props_support.h"
#include "tests/std/thrown.h"

using namespace props_test;

namespace {

// Expected from three places in these tests: text that does not parse, an add the bag refuses, and
// a remove index past the end.
constexpr q_UInt32 kBagBadParams = 0x100009BA;

// A bag entry gathered into one value, so that gtest can compare whole bags with the defaulted ==.
// Kind 1 is a command and kind 0 a write; for a write, text holds the name.
struct Entry {
    q_UInt32 kind;
    std::wstring text, value;
    bool operator==(const Entry&) const = default;
};
using Entries = std::vector<Entry>;

// The bag exposes three parallel lists, so index i must name the same entry in kinds, texts and
// values.
Entries entries(const qcCustomPropertyBag& bag) {
    Entries out;
    for (std::size_t i = 0; i < bag.size(); ++i)
        out.push_back({bag.kinds()[i], bag.texts()[i], bag.values()[i]});
    return out;
}

// The empty value is part of the expectation: a command that read back with a value would compare
// unequal.
const Entry command(const std::wstring& text) {
    return {1, text, L""};
}
const Entry write(const std::wstring& name, const std::wstring& value) {
    return {0, name, value};
}

// ---- Text form and parser -----------------------------------------------------------------------

TEST(CustomBag, TextFormOfEachKind) {
    qcCustomPropertyBag bag;
    EXPECT_EQ(bag.toText(), L"");
    bag.addCommand(L"abc");
    // Each entry ends in LF then CR, the reverse of the usual CR LF order, and TAB separates the
    // fields.
    EXPECT_EQ(bag.toText(), L"Command\tabc\n\r");
    bag.clear();
    bag.addWrite(L"gain", L"12");
    EXPECT_EQ(bag.toText(), L"Write\tgain\t12\n\r");
    // The TAB is written unescaped. That stays readable because a command's text is its last field
    // and runs up to the LF.
    bag.addCommand(L"a\tb");
    EXPECT_EQ(bag.toText(), L"Write\tgain\t12\n\rCommand\ta\tb\n\r");
}

TEST(CustomBag, ParsesTheTextForms) {
    const struct {
        const wchar_t* name;
        // A std::wstring rather than a pointer, because the last row carries a U+0000 that a C
        // string would cut off.
        std::wstring text;
        // What the bag must hold afterwards, for failing rows too; the U+0000 row is the
        // exception, handled by the untouched check.
        Entries expected;
        bool fails = false;
    } cases[] = {
        {L"empty", L"", {}},
        {L"only LF and TAB", L"\n\t\t\n", {}},
        {L"one CR", L"\r", {}},
        {L"one command", L"Command\tabc\n\r", {command(L"abc")}},
        {L"a write", L"Write\tgain\t12\n\r", {write(L"gain", L"12")}},
        {L"a command text keeps its TAB", L"Command\ta\tb\n", {command(L"a\tb")}},
        {L"the CR is optional", L"Command\tx\nWrite\tn\tv", {command(L"x"), write(L"n", L"v")}},
        {L"a name ends at TAB, not LF", L"Write\ta\nb\tv\n", {write(L"a\nb", L"v")}},
        {L"leading delimiters are skipped", L"\t\tCommand\t\t\tx\n\r", {command(L"\t\tx")}},
        {L"a kind word in another case", L"command\tx\n", {}, true},
        {L"a write without its value", L"Write\tgain\n", {}, true},
        {L"a command without its text", L"Command\t\n", {}, true},
        {L"a good entry, then a bad kind", L"Command\tok\n\rSet\tx\n\r", {command(L"ok")}, true},
        {L"a good entry, then a write without value",
         L"Write\ta\t1\n\rWrite\tb",
         {write(L"a", L"1")},
         true},
        {L"U+0000 anywhere", std::wstring(L"Command\tab\n\r") + L'\0', {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qcCustomPropertyBag bag;
        // An entry that was there first shows that parsing replaces the contents: even the empty
        // text must remove it.
        bag.addCommand(L"before");
        if (c.fails) {
            EXPECT_EQ(thrownCode([&] { bag.fromText(c.text); }), kBagBadParams);
        } else {
            bag.fromText(c.text);
        }
        // A U+0000 is refused before anything changes.
        const bool untouched = c.text.find(L'\0') != std::wstring::npos;
        // A failed parse does not roll back. For "Command\tok\n\rSet\tx\n\r" the old entry is gone
        // and the command "ok", read before the bad kind, remains.
        EXPECT_EQ(entries(bag), untouched ? Entries{command(L"before")} : c.expected);
    }
}

TEST(CustomBag, WhatTheAddOperationsAcceptReadsBack) {
    qcCustomPropertyBag bag;
    bag.addCommand(L"tab\tinside");
    // The written text has this CR right after "Command\t", so the parser may drop a CR only where
    // it follows an entry's LF, not at the start of a field.
    bag.addCommand(L"\rcr first");
    // Each field may hold the other's delimiter: a name ends at TAB, so LF is allowed in it, and a
    // value ends at LF, so TAB is allowed in it.
    bag.addWrite(L"name\nwith LF", L"value\twith TAB");
    bag.addWrite(L"\x20AC\U0001F600", L"\r");
    // Written as "last\r\n\r": the CR before the LF belongs to the text, the one after it to the
    // ending.
    bag.addCommand(L"last\r");
    qcCustomPropertyBag back;
    back.fromText(bag.toText());
    EXPECT_EQ(entries(back), entries(bag));
    qcCustomPropertyBag copy;
    copy.copyFrom(bag);
    EXPECT_EQ(entries(copy), entries(bag));
    // Removal shifts the later entries down, so the former entry 1 is now entry 0. Four of the
    // five remain, which makes index 4 the first one out of range.
    copy.remove(0);
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy.texts()[0], L"\rcr first");
    EXPECT_EQ(thrownCode([&] { copy.remove(4); }), kBagBadParams);
}

// Each refused input would break the round trip. A name "a\tb" with value "1" would be written as
// "Write\ta\tb\t1" and read back as name "a" and value "b\t1"; an LF in a command would end the
// entry early.
TEST(CustomBag, TheAddOperationsRefuseWhatWouldNotReadBack) {
    // Built by count, since constructing from the literal L"\0" would stop at the terminator and
    // give an empty string.
    const std::wstring nul(1, L'\0');
    const struct {
        const char* name;
        std::function<void(qcCustomPropertyBag&)> add;
    } refused[] = {
        {"empty command", [](auto& b) { b.addCommand(L""); }},
        {"LF in a command", [](auto& b) { b.addCommand(L"a\nb"); }},
        {"U+0000 in a command", [&](auto& b) { b.addCommand(L"a" + nul); }},
        {"empty name", [](auto& b) { b.addWrite(L"", L"1"); }},
        {"TAB in a name", [](auto& b) { b.addWrite(L"a\tb", L"1"); }},
        {"U+0000 in a name", [&](auto& b) { b.addWrite(nul, L"1"); }},
        {"empty value", [](auto& b) { b.addWrite(L"gain", L""); }},
        {"LF in a value", [](auto& b) { b.addWrite(L"gain", L"1\n2"); }},
        {"U+0000 in a value", [&](auto& b) { b.addWrite(L"gain", L"1" + nul); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        qcCustomPropertyBag bag;
        bag.addCommand(L"kept");
        EXPECT_EQ(thrownCode([&] { c.add(bag); }), kBagBadParams);
        // A refused add must leave no partial entry behind, in any of the three lists.
        EXPECT_EQ(entries(bag), Entries{command(L"kept")});
    }
}

// ---- Custom property ----------------------------------------------------------------------------

TEST(CustomProp, ArchivesTheTextFormAndRefusesVersionOne) {
    qcCustomProp p;
    p.bag().addWrite(L"gain", L"12");
    const Bytes body = storedBody(p);
    qcCustomProp q;
    loadBody(q, body);
    EXPECT_EQ(entries(q.bag()), Entries{write(L"gain", L"12")});
    tqx::test::expectThrows<qcArchive::UnknownVersion>([&] { loadBody(q, {1}); },
                                                       [&](const qcArchive::UnknownVersion& u) {
                                                           // The reported file and line are pinned as well, so
                                                           // a change to either in the property's load code has
                                                           // to be matched here.
                                                           EXPECT_EQ(u.file(), L"props/custom");
                                                           EXPECT_EQ(u.line(), 69u);
                                                       });
}

// A driver FIFO whose custom and range applications are recorded.
class ApplyRecorder : public qc_UnknownAcqFifo {
  public:
    using qc_UnknownAcqFifo::qc_UnknownAcqFifo;
    std::vector<std::wstring> applied;
    // Records the text at the moment of the call, so later changes to the bag do not alter it. The
    // base version is not called, so nothing goes on to the driver from here.
    void applyCustomProperties(qcCustomProp& p) override { applied.push_back(p.bag().toText()); }
};

// A stored custom property whose text is `text`.
Bytes customBody(const std::wstring& text) {
    // The text passes through the parser first, so this helper can only build bodies whose text is
    // valid; a bad body has to be made by patching bytes.
    qcCustomProp p;
    p.bag().fromText(text);
    return storedBody(p);
}

TEST(CustomProp, AnAttachedLoadFillsTheBagThenAppliesOnce) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozcustom_x64r.dll", "interfaces = 24");
    ApplyRecorder fifo(sim.frameGrabber(), sim.descriptor(), 0);
    qcCustomProp p;
    p.attach(&fifo);
    // Attaching alone applies nothing; the load below is what triggers it.
    EXPECT_TRUE(fifo.applied.empty());
    loadBody(p, customBody(L"Command\tabc\n\rWrite\tgain\t12\n\r"));
    // Two entries but one recorded call, holding both: the property is applied after the whole
    // text is parsed, not per entry.
    EXPECT_EQ(fifo.applied, std::vector<std::wstring>{L"Command\tabc\n\rWrite\tgain\t12\n\r"});
    // A stored text that does not parse calls nothing; the entries before the bad one stay.
    qcCustomProp bad;
    bad.bag().addCommand(L"abc");
    Bytes body = storedBody(bad);
    // Swapping one byte for another keeps the body's length, so only the kind word becomes
    // invalid. The text "abc" has no capital C to be caught by this.
    for (auto& byte : body)
        if (byte == 'C') byte = 'c';  // "Command" becomes "command"
    EXPECT_EQ(thrownCode([&] { loadBody(p, body); }), kBagBadParams);
    EXPECT_EQ(fifo.applied.size(), 1u);
    // The two entries of the first load are gone: parsing emptied the bag, then failed on its
    // first entry.
    EXPECT_EQ(p.bag().size(), 0u);
}

TEST(CustomProp, TheDriverReceivesTheWholeTextThrough111) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozcustom111_x64r.dll", "interfaces = 24 111");
    qc_UnknownAcqFifo& fifo = sim.make();
    qcCustomProp p;
    p.attach(&fifo);
    p.bag().addCommand(L"abc");
    p.apply();
    // The doubled backslashes match the log, which shows TAB, LF and CR as escapes; the final \n
    // is the real end of the log line. A count of one also shows that addCommand on an attached
    // property sends nothing by itself.
    EXPECT_EQ(sim.count("custom properties Command\\tabc\\n\\r\n"), 1u);
    EXPECT_EQ(sim.count("111.3 -> 0"), 1u);

    tqx::test::SimFifo failing(sims, "dadozcustomf_x64r.dll", "interfaces = 24 111", "23 49",
                               "fail.111.3 = 7");
    qcCustomProp q;
    q.attach(&failing.make());
    q.bag().addCommand(L"abc");
    // The driver's own result, 7, is not passed on; the caller sees the MissingFunctionality code
    // instead.
    EXPECT_EQ(thrownCode([&] { q.apply(); }), qcUnknownFG::MissingFunctionality().code());
    // Without 111 nothing is sent.
    tqx::test::SimFifo bare(sims, "dadozcustomn_x64r.dll", "interfaces = 24");
    qcCustomProp r;
    r.attach(&bare.make());
    r.bag().addCommand(L"abc");
    // Must return without throwing, unlike the failing driver above: a missing interface is
    // tolerated, a failing call is not.
    r.apply();
    EXPECT_EQ(bare.count("custom properties"), 0u);
}

// ---- Range-image scaling ------------------------------------------------------------------------

TEST(RangeImageProp, DefaultsArchiveAndDetachedScale) {
    qcRangeImageProp p;
    EXPECT_EQ(p.value7001(), 0.0);
    EXPECT_EQ(p.value7003(), 0.0);
    EXPECT_EQ(p.value7006(), 0.01);
    EXPECT_EQ(p.value7007(), 0.0);
    EXPECT_EQ(p.flag7019(), 1);
    EXPECT_EQ(storedBody(p), (Bytes{0, 0}));
    // A value other than the default 0.01, so the check after the load can tell "left alone" from
    // "reset".
    p.setValue7006(3.0);
    loadBody(p, {0, 0});
    EXPECT_EQ(p.value7006(), 3.0);
    EXPECT_EQ(thrownCode([&] { p.scaleFromDriver(); }), 0x100009CBu);
}

TEST(RangeImageProp, AttachTakesBothRangesAndSendsTheGroupInOrder) {
    tqx::test::SimFolder sims;
    const struct {
        const char* name;
        std::string settings;
        // Each item is the property number, -1 and the value. An empty string means that attaching
        // must write nothing.
        const char* sent;  // the writes, in order
    } cases[] = {
        {"both ranges, the driver's scale",
         "interfaces = 24 38 92 46\nrange = 7001 0 10 2.5 0\nrange = 7003 0 1 0.5 0\n"
         "prop.value.7004 = 0.25",
         "7001 -1 2.5;7003 -1 0.5;7004 -1 0.25;7006 -1 0.01;7007 -1 0;7019 -1 1;"},
        {"both ranges, no scale",
         "interfaces = 24 38 92 46\nrange = 7001 0 10 2.5 0\nrange = 7003 0 1 0.5 0",
         "7001 -1 2.5;7003 -1 0.5;7004 -1 1;7006 -1 0.01;7007 -1 0;7019 -1 1;"},
        {"7001 alone", "interfaces = 24 38 92 46\nrange = 7001 0 10 2.5 0", ""},
    };
    // Gives each case its own driver file name in the shared folder, such as dadozrange0_x64r.dll.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tqx::test::SimFifo sim(sims, "dadozrange" + std::to_string(n++) + "_x64r.dll", c.settings);
        qcRangeImageProp p;
        p.attach(&sim.make());
        std::string sent;
        // A copy taken before the setter below runs, so sent covers only what attaching wrote.
        const std::string log = sim.log();
        for (auto at = log.find("property write "); at != std::string::npos;
             at = log.find("property write ", at + 1)) {
            // 15 is the length of "property write ". A log line "property write 7019 -1 1 0" gives
            // "7019 -1 1 0" here, and cutting at the last space leaves "7019 -1 1".
            const std::string line = log.substr(at + 15, log.find('\n', at) - at - 15);
            sent += line.substr(0, line.rfind(' ')) + ";";  // without the valid word
        }
        EXPECT_EQ(sent, c.sent);
        const bool taken = *c.sent != '\0';
        // The value is the fourth number of the range setting, 2.5 in "7001 0 10 2.5 0". With 7001
        // alone neither range is taken, so even value7001 stays at 0.
        EXPECT_EQ(p.value7001(), taken ? 2.5 : 0.0);
        EXPECT_EQ(p.value7003(), taken ? 0.5 : 0.0);
        // A setter stores, then sends the group.
        p.setFlag7019(0);
        // Attaching writes 7019 as 1 or not at all, so a line with 0 can only come from the
        // setter. It is expected in the 7001-alone case too, where attaching sent nothing.
        EXPECT_EQ(sim.count("property write 7019 -1 0 0"), 1u);
    }
}

}  // namespace
