/*
 * Checks how a console channel turns wide text into UTF-8 pieces for its sink, and how the file
 * streams open, fail and truncate. Text put into a channel gathers in a buffer until 100
 * characters are there or a flush comes, then goes out as one piece: to the sink, or to a window
 * once the sink has refused a piece or the flags ask for it. The tests read the pieces back from a
 * recording sink, which must outlive the channel because destruction still sends text. The file
 * stream tests work on paths in a temporary directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tqx/std/console/constream.h>
#include <tqx/std/console/conwin.h>
#include <tqx/std/console/fstream.h>

#include "tests/std/tempdir.h"

namespace {

// A channel whose standard stream is recorded piece by piece, and can be made to fail.
struct Recorder {
    std::vector<std::string> pieces;
    bool fail = false;
    // The sink holds a pointer to this recorder, so a test declares the recorder before the
    // channel and the channel is destroyed first. A refused piece is not recorded, which lets a
    // test tell what really reached the stream.
    qcConStream::Sink sink() {
        return [this](std::string_view bytes) {
            if (fail) return false;
            pieces.emplace_back(bytes);
            return true;
        };
    }
    std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> s;
        for (const auto& p : pieces) s.push_back(p.size());
        return s;
    }
    std::string all() const {
        std::string a;
        for (const auto& p : pieces) a += p;
        return a;
    }
};

// The caller owns the channel returned.
qcConStream* makeChannel(Recorder& r, q_UInt32 flags = 0, q_Int32 x = 10) {
    return new qcConStream(L"Test Channel", 620, 300, x, 50, flags, 20000, r.sink());
}

TEST(ConsoleChannel, GathersAHundredCharactersAtATime) {
    Recorder r;
    std::unique_ptr<qcConStream> c(makeChannel(r));
    *c << std::wstring(250, L'a');
    // Of the 250 characters, two full pieces went out without a flush and 50 still wait in the
    // buffer.
    EXPECT_EQ(r.sizes(), (std::vector<std::size_t>{100, 100}));
    c->flush();
    EXPECT_EQ(r.sizes(), (std::vector<std::size_t>{100, 100, 50}));
    *c << std::wstring(30, L'b');
    c.reset();  // destruction passes on what is still buffered
    EXPECT_EQ(r.sizes(), (std::vector<std::size_t>{100, 100, 50, 30}));
}

TEST(ConsoleChannel, WritesUtf8WithoutTheWideStreams) {
    Recorder r;
    qcConStream c(L"T", 620, 300, 10, 50, 0, 20000, r.sink());
    c << L"\u00e9\u20ac\U0001D11E " << 42 << std::flush;
    // A length of 0 makes write() take the text up to its terminating zero. The text reaches the
    // sink without a flush.
    c.write(L"zero-terminated", 0);
    c.write(L"", 0);  // nothing at all
    c.write(
        L"ab\xD800"
        L"c",
        4);  // a lone surrogate becomes U+FFFD
    EXPECT_EQ(r.all(),
              "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E 42zero-terminatedab\xEF\xBF\xBD"
              "c");
    EXPECT_EQ(r.pieces.size(), 3u);
}

TEST(ConsoleChannel, FailedStreamMovesToTheWindowForGood) {
    Recorder r;
    std::unique_ptr<qcConStream> c(makeChannel(r, 0, -1));
    *c << L"one" << std::flush;
    EXPECT_EQ(c->window(), nullptr);
    r.fail = true;
    *c << L"two" << std::flush;
    qc_ConWin* w = c->window();
    ASSERT_NE(w, nullptr);
    // The piece the sink refused is not lost: it becomes the first text of the new window.
    EXPECT_EQ(w->text(), L"two");
    EXPECT_EQ(w->title(), L"Test Channel");
    EXPECT_EQ(w->x(), -32768);  // the system chooses
    EXPECT_EQ(w->y(), 50);
    EXPECT_EQ(w->textLimit(), 20000);
    EXPECT_TRUE(c->flags() & qcConStream::kToWindow);
    // A sink that works again is not gone back to, so "three" joins "two" in the window and the
    // record stays at "one".
    r.fail = false;
    *c << L"three" << std::flush;
    EXPECT_EQ(w->text(), L"twothree");
    EXPECT_EQ(r.all(), "one");
}

TEST(ConsoleChannel, WindowAtConstructionOnlyWithBothFlags) {
    struct Case {
        q_UInt32 flags;
        bool window;
    } cases[] = {{8 | 4, true}, {8, false}, {4, false}, {0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.flags);
        Recorder r;
        std::unique_ptr<qcConStream> c(makeChannel(r, k.flags));
        EXPECT_EQ(c->window() != nullptr, k.window);
        *c << L"x" << std::flush;
        EXPECT_EQ(r.all(), (k.flags & 4) ? "" : "x");  // flags 4 sends everything to a window
        // With flag 4 alone the window comes with the first write. Flag 8 alone opens none, even
        // after a write.
        EXPECT_EQ(c->window() != nullptr, (k.flags & 4) != 0) << "after a write";
    }
}

TEST(ConsoleChannel, TranscriptGetsTheSamePieces) {
    Recorder r;
    std::wostringstream transcript;
    qcConStream c(L"T", 620, 300, 10, 50, 0, 20000, r.sink());
    c.setTranscript(&transcript);
    EXPECT_EQ(c.transcript(), &transcript);
    c << std::wstring(120, L'q') << L"\n" << std::flush;
    EXPECT_EQ(transcript.str(), std::wstring(120, L'q') + L"\n");
    c.setTranscript(nullptr);
    c << L"more" << std::flush;
    EXPECT_EQ(transcript.str().size(), 121u);
}

TEST(ConsoleChannel, SeveralThreadsNeverMixTheirPieces) {
    Recorder r;
    auto c = std::unique_ptr<qcConStream>(makeChannel(r));
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::wstring text =
                    L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) + L"\n";
                // Each line goes in with one sputn() and has to stay whole, even where a full
                // buffer or another thread's pubsync() cuts the pieces inside it.
                c->rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
                if (i % 7 == 0) c->rdbuf()->pubsync();
            }
        });
    }
    for (auto& th : threads) th.join();
    c->flush();
    for (std::size_t s : r.sizes()) EXPECT_LE(s, 100u);
    std::istringstream all(r.all());
    std::set<std::string> seen;
    std::string l;
    while (std::getline(all, l)) EXPECT_TRUE(seen.insert(l).second) << l;
    // 8 threads with 500 lines each give 4000 distinct lines; a lost line would lower the count
    // and a torn one would show up as an unexpected text.
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            EXPECT_TRUE(seen.count("thread " + std::to_string(t) + " line " + std::to_string(i)));
}

TEST(ConsoleChannel, RetiredChannelPassesTextStraightOn) {
    Recorder r;
    qcConStream c(L"T", 620, 300, 10, 50, 8 | 4, 20000, r.sink());
    c << L"buffered";
    ASSERT_NE(c.window(), nullptr);
    c.retire();
    EXPECT_TRUE(c.retired());
    EXPECT_EQ(c.window(), nullptr);  // the window took the buffered text with it
    c << L"late";
    // No flush is needed after retire(), and the sink is used although the flags ask for a window.
    // "buffered" is absent because it went to the window.
    EXPECT_EQ(r.all(), "late");
    c.write(L"!", 1);
    EXPECT_EQ(r.all(), "late!");
}

class FileStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    // Widens the path byte by byte, so the path has to be plain ASCII.
    std::wstring file(const std::string& name) {
        const std::string path = dir_.file(name);
        return std::wstring(path.begin(), path.end());
    }
    tqx::test::TempDir dir_;
};

TEST_F(FileStreamTest, MissingFileFailsAtConstruction) {
    qcBasic_IFstream<char> in(file("missing"));
    EXPECT_TRUE(in.fail());
    qcBasic_IFstream<char> none;
    EXPECT_FALSE(none.is_open());
    none.open(file("missing2"));
    EXPECT_TRUE(none.fail());
}

TEST_F(FileStreamTest, WideOutputIsUtf8AndTruncates) {
    const std::wstring name = file("out.txt");
    {
        qcBasic_OFstream<wchar_t> out(name);
        ASSERT_TRUE(out.good());
        out << std::wstring(5000, L'z');
    }
    {
        // The second text is far shorter than the 5000 characters already in the file, so a stream
        // that did not truncate would leave a tail of z. The inner scopes close each stream before
        // the file is opened again.
        qcBasic_OFstream<wchar_t> out(name);
        out << L"\u00e9\u20ac\U0001D11E\n";
    }
    qcBasic_IFstream<char> in(name);
    ASSERT_TRUE(in.good());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\n");
    qcBasic_OFstream<wchar_t> bad(L"");
    EXPECT_TRUE(bad.fail());
}

}  // namespace
