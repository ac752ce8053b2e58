// The board list: the first count's sort, slots, indices and the enumerator hook, each on a fresh
// list; the process-wide first count in a child process.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <tqx/boards/board.h>
#include <tqx/boards/internal/boardlist.h>
#include <tqx/std/libmutex.h>

#include "child.h"
#include "tests/std/thrown.h"

namespace {

// A board with a rank for its ordering hook (lower ranks first, equal ranks leave it to the
// names), and a count of deletions.
struct TestBoard : qcBoard {
    // The counter is optional and borrowed: it must outlive the board, whose destructor raises it.
    explicit TestBoard(const wchar_t* name, q_Int32 rank = 0, int* deleted = nullptr)
        : qcBoard(name), rank(rank), deleted(deleted) {}
    ~TestBoard() override {
        if (deleted) ++*deleted;
    }
    // A null pointer or a board of another class fails the cast and ranks 0, level with a
    // TestBoard of default rank.
    static q_Int32 rankOf(const qcBoard* b) {
        const auto* t = dynamic_cast<const TestBoard*>(b);
        return t ? t->rank : 0;
    }
    // Negative puts the first board ahead, and 0 leaves the decision to the names. The ranks used
    // here are 0 and -1, so the difference can't overflow.
    q_Int32 compare(const qcBoard* first, const qcBoard* second) const override {
        return rankOf(first) - rankOf(second);
    }
    q_Int32 rank;
    int* deleted;
};

struct TestHook : qc_BoardEnumerator {
    bool enumerate(double) override {
        // Counted before the callback runs, so the callback already sees 1 during the first call;
        // the throwing test relies on this.
        ++calls;
        if (onEnumerate) onEnumerate();
        return true;
    }
    void discover(double) override {}
    q_UInt32 discoveryCall() override { return 0; }
    std::atomic<int> calls{0};
    std::function<void()> onEnumerate;
};

// A slot as the tests compare it. A null name marks an emptied slot; its index of 0 says nothing,
// since 0 is also a real registration index.
struct Named {
    const wchar_t* name;
    q_UInt32 index;
};

std::vector<Named> order(qc_BoardList& list) {
    std::vector<Named> out;
    for (qcBoard* b : list.boardList())
        out.push_back(b ? Named{b->typeName(), b->registrationIndex()} : Named{nullptr, 0});
    return out;
}

void expectOrder(qc_BoardList& list, const std::vector<Named>& expected) {
    const auto got = order(list);
    // Stops this helper before the loop can index past the shorter list. ASSERT returns from the
    // helper only, so the calling test goes on.
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Compared as strings, because comparing the pointers would compare addresses.
        EXPECT_EQ(std::wstring(expected[i].name ? expected[i].name : L"(empty)"),
                  std::wstring(got[i].name ? got[i].name : L"(empty)"))
            << "slot " << i;
        EXPECT_EQ(expected[i].index, got[i].index) << "slot " << i;
    }
}

// In the first case the boards get indices 0 to 3 as registered; the two named Alpha tie and keep
// the order 1, 3, and capitals come before small letters. U+10000 is D800 DC00 in UTF-16, and D800
// is below E000, so it sorts first although its code point is higher.
TEST(BoardList, FirstCountSortsOnce) {
    const struct {
        const char* what;
        std::vector<std::pair<const wchar_t*, q_Int32>> boards;  // name, rank
        std::vector<Named> sorted;
    } cases[] = {
        {"type names by UTF-16 units, then registration index",
         {{L"beta", 0}, {L"Alpha", 0}, {L"alpha", 0}, {L"Alpha", 0}},
         {{L"Alpha", 1}, {L"Alpha", 3}, {L"alpha", 2}, {L"beta", 0}}},
        {"a prefix first", {{L"ABC", 0}, {L"AB", 0}}, {{L"AB", 1}, {L"ABC", 0}}},
        {"beyond the BMP before U+E000",
         {{L"\uE000", 0}, {L"\U00010000", 0}},
         {{L"\U00010000", 1}, {L"\uE000", 0}}},
        {"a negative hook wins over the names",
         {{L"alpha", 0}, {L"zeta", -1}, {L"beta", 0}},
         {{L"zeta", 1}, {L"alpha", 0}, {L"beta", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the boards, so it outlives them: they are destroyed while still
        // registered, and each empties its slot on the way out.
        qc_BoardList list;
        std::vector<std::unique_ptr<TestBoard>> boards;
        for (const auto& [name, hook] : c.boards) {
            boards.push_back(std::make_unique<TestBoard>(name, hook));
            list.registerBoard(boards.back().get());
        }
        // Registering alone must not start the enumeration; the count on the next line does.
        EXPECT_FALSE(list.enumerated());
        EXPECT_EQ(c.boards.size(), list.count());
        EXPECT_TRUE(list.enumerated());
        expectOrder(list, c.sorted);
    }
}

TEST(BoardList, SlotsAndIndices) {
    qc_BoardList list;
    EXPECT_EQ(0u, list.count());  // no list, no hook: 0, and the flag is set
    EXPECT_TRUE(list.enumerated());
    EXPECT_THROW(list.get(0), qcBoard::BadParams);

    TestBoard b(L"b"), a(L"a"), late(L"0 late");
    list.registerBoard(&b);
    list.registerBoard(&a);
    list.registerBoard(&late);  // after the first count: last, whatever its name
    EXPECT_EQ(3u, list.count());
    // Sorted by name this would be 0 late, a, b. Registration order shows that the sort belongs to
    // the first count and is not repeated.
    expectOrder(list, {{L"b", 0}, {L"a", 1}, {L"0 late", 2}});

    // The nearest positions outside 0 to 2. The negative one must be refused as well, not wrapped
    // to a large index.
    for (q_Int32 bad : {-1, 3}) {
        {
            SCOPED_TRACE(bad);
            tqx::test::expectThrows<qcBoard::BadParams>(
                [&] { list.get(bad); },
                [&](const qcBoard::BadParams& e) {
                    std::wstring text;
                    qf_exceptionText(e, text, true);
                    EXPECT_EQ(L"qcBoard::BadParams: no further information provided", text);
                    EXPECT_EQ(0u, e.lastError());
                });
        }
    }

    // Emptying a slot in the middle keeps the count; its position answers null.
    list.unregisterBoard(&a);
    list.unregisterBoard(&a);  // twice: nothing
    TestBoard stranger(L"x");
    // A board that was never registered is ignored and empties nothing.
    list.unregisterBoard(&stranger);
    EXPECT_EQ(3u, list.count());
    // An emptied position is still within the count, so it gives null where a position outside
    // throws.
    EXPECT_EQ(nullptr, list.get(1));
    EXPECT_EQ(&late, list.get(2));

    // The last unregistration frees the list: indices start again at 0.
    list.unregisterBoard(&b);
    list.unregisterBoard(&late);
    EXPECT_EQ(0u, list.count());
    list.registerBoard(&a);
    // Had the list been kept with its three emptied slots, the index would be 3.
    EXPECT_EQ(0u, a.registrationIndex());
    EXPECT_EQ(1u, list.count());
    list.unregisterBoard(&a);
}

// The boards register as c 0, b 1, a 2, and b goes before the first count. The sort must therefore
// cope with a null slot: a and c are ordered by name and the empty slot moves to the end, still
// counted.
TEST(BoardList, EmptiedSlotsSortLastAndDestroyedBoardsLeaveTheirSlot) {
    qc_BoardList list;
    auto b = std::make_unique<TestBoard>(L"b");
    TestBoard c(L"c"), a(L"a");
    list.registerBoard(&c);
    list.registerBoard(b.get());
    list.registerBoard(&a);
    b.reset();  // destroyed while registered: its slot is emptied, not left dangling
    EXPECT_EQ(3u, list.count());
    expectOrder(list, {{L"a", 2}, {L"c", 0}, {nullptr, 0}});
    list.unregisterBoard(&a);
    list.unregisterBoard(&c);
}

// The hook registers a board from inside count(), on the same thread, so registration must not
// block on what count() holds. The sort has to follow the hook: aa has index 1 yet comes first.
TEST(BoardList, HookRunsOnceInsideTheLockAndItsBoardsAreSorted) {
    qc_BoardList list;
    TestHook hook;
    TestBoard early(L"zz"), fromHook(L"aa");
    hook.onEnumerate = [&] {
        list.registerBoard(&fromHook);  // a pending module creates its boards now
    };
    list.registerBoard(&early);
    list.setEnumerator(&hook);
    EXPECT_EQ(2u, list.count());
    EXPECT_EQ(2u, list.count());
    EXPECT_EQ(1, hook.calls.load());
    expectOrder(list, {{L"aa", 1}, {L"zz", 0}});
    list.unregisterBoard(&early);
    list.unregisterBoard(&fromHook);
}

TEST(BoardList, ThrowingHookLeavesTheFlagClearAndTheMutexFree) {
    qc_BoardList list;
    TestHook hook;
    hook.onEnumerate = [&] {
        // Only the first call throws, so the retry below can succeed.
        if (hook.calls == 1) throw qcBoard::NotSupported(L"first", 0);
    };
    list.setEnumerator(&hook);
    EXPECT_THROW(list.count(), qcBoard::NotSupported);
    EXPECT_FALSE(list.enumerated());
    // Another thread can take the library mutex at once.
    bool free = false;
    // Tried from another thread, because a mutex that lets its owner in again would hide a lock
    // left behind. The join makes the plain bool readable afterwards.
    std::thread([&] {
        free = qf_libraryMutex()->lock(0);
        if (free) qf_libraryMutex()->unlock();
    }).join();
    EXPECT_TRUE(free);
    EXPECT_EQ(0u, list.count());  // the next count tries again
    EXPECT_EQ(2, hook.calls.load());
    EXPECT_TRUE(list.enumerated());
}

// Four threads race to make the first count, over 20 rounds because one round could miss the
// overlap.
TEST(BoardList, ConcurrentFirstCountsRunTheHookOnce) {
    for (int round = 0; round < 20; ++round) {
        qc_BoardList list;
        TestHook hook;
        TestBoard board(L"b");
        list.registerBoard(&board);
        list.setEnumerator(&hook);
        // Holds the threads back until all four exist, so that their counts overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        std::atomic<int> ones{0};
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                // A thread that loses the race must still get the full count of 1, not an early 0.
                if (list.count() == 1) ++ones;
            });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(1, hook.calls.load());
        EXPECT_EQ(4, ones.load());
        list.unregisterBoard(&board);
    }
}

// The names are already in order, so after the sort one, other and two stay at positions 0, 1 and
// 2. Deleting the module empties 0 and 2 and leaves the board it doesn't own.
TEST(BoardModules, OwnTheirBoardsAndRefuseToStartAfterTheFirstCount) {
    qc_BoardList list;
    int deleted = 0;
    TestBoard other(L"other");
    {
        qc_BoardModule module(list);
        module.addBoard(new TestBoard(L"one", 0, &deleted));
        list.registerBoard(&other);
        module.addBoard(new TestBoard(L"two", 0, &deleted));
        EXPECT_EQ(2u, module.boardCount());
        EXPECT_EQ(3u, list.count());
        // The list has been counted by now, so the constructor throws and no second module comes
        // to exist.
        EXPECT_THROW(qc_BoardModule late(list), qcBoard::StaticInitDisorder);
    }
    EXPECT_EQ(2, deleted);  // exactly its own boards
    // The board still registered keeps the list alive, so the two emptied slots go on counting.
    EXPECT_EQ(3u, list.count());
    EXPECT_EQ(nullptr, list.get(0));
    EXPECT_EQ(&other, list.get(1));
    EXPECT_EQ(nullptr, list.get(2));
    list.unregisterBoard(&other);
}

// The process-wide list has one first count per process, so a child makes it, undisturbed by the
// other tests here. It prints 0 boards and then the code of the refusal.
TEST(BoardModules, ProcessListRefusesAModuleAfterItsFirstCount) {
    const auto r = tqx::test::runChild(tqx::test::testProgram("late_board_module"), {});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("count 0\ncode 0x10002C01\n", r.out);
}

}  // namespace
