// The registry's file store as another local user would try it against a process that trusts it:
// places and files nobody else may have made or changed, a lock nobody else can hold for long,
// writes that never make a store too big to read, and files of bad lines read at a cost in
// proportion to their size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tqx/platform/internal/registry.h>
#include <tqx/platform/registry.h>

#include "child.h"
#include "registry_problems.h"
#include "tempdir.h"

namespace tp = tqx::platform;

namespace {

constexpr uid_t kOtherUser = 65534;

// A store's file form of one key with one DWORD value.
std::string hexText(const std::wstring& text) {
    std::string out;
    char unit[9];
    for (wchar_t c : text) {
        std::snprintf(unit, sizeof unit, "%08x", static_cast<unsigned>(c));
        out += unit;
    }
    return out;
}
std::string storeOf(const std::wstring& key, const std::wstring& name, q_UInt32 value) {
    char data[9];
    std::snprintf(data, sizeof data, "%02x%02x%02x%02x", value & 0xFF, value >> 8 & 0xFF,
                  value >> 16 & 0xFF, value >> 24);
    return "TQXREG 1\nK " + hexText(L"HKEY_LOCAL_MACHINE\\" + key) + "\nV 4 " + hexText(name) +
           " " + data + "\n";
}

std::string fileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below a folder, with its bytes (empty for folders and links).
std::vector<std::pair<std::string, std::string>> tree(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        // Looked at, never followed: a link may lead nowhere, or round.
        const bool file = e.symlink_status().type() == std::filesystem::file_type::regular;
        out.emplace_back(e.path().string(), file ? fileBytes(e.path().string()) : "");
    }
    std::sort(out.begin(), out.end());
    return out;
}

q_Int32 setDword(const std::wstring& path, const std::wstring& name, q_UInt32 v) {
    tp::RegKey key = 0;
    q_Int32 status = tp::regCreateKey(tp::kRegLocalMachine, path, tp::kKeyAllAccess, &key);
    if (status != tp::kRegOk) return status;
    const q_UInt8 bytes[4] = {q_UInt8(v), q_UInt8(v >> 8), q_UInt8(v >> 16), q_UInt8(v >> 24)};
    status = tp::regSetValue(key, name, tp::kRegDword, bytes, 4);
    tp::regCloseKey(key);
    return status;
}

class RegistryStore : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        tp::registrySetProblemSink(&registry_problems::collect);
        registry_problems::take();
    }
    void TearDown() override {
        tp::registryUseMemory();
        tp::registrySetProblemSink(nullptr);
        registry_problems::take();
    }
    static bool root() { return ::geteuid() == 0; }
    // After a refused write: the store still reads SOFTWARE\\A V as 7, and the refusal was said
    // once, with `part` in it.
    static void expectOldValueAndSaid(const std::string& part) {
        q_UInt32 v = 0;
        EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", &v), tp::kRegOk);
        EXPECT_EQ(v, 7u);
        const auto problems = registry_problems::take();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(part), std::string::npos) << problems[0];
    }
    // Uses the store at `path` for a read of SOFTWARE\\A V (into *v) and a set of W: the two
    // statuses, with the problems said before cleared.
    static std::pair<q_Int32, q_Int32> readAndWrite(const std::string& path, q_UInt32* v) {
        tp::registryUseFile(path);
        registry_problems::take();
        const q_Int32 read = tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", v);
        return {read, setDword(L"SOFTWARE\\A", L"W", 9)};
    }
    tqx::test::TempDir dir_;
};

// ---- Where a store may stand ---------------------------------------------------------------

// A file held locked (flock) through a descriptor of its own, as a writer at work holds it.
class OwnedHeld {
  public:
    explicit OwnedHeld(const std::string& file)
        : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)),
          locked_(fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {}
    ~OwnedHeld() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedHeld(const OwnedHeld&) = delete;
    OwnedHeld& operator=(const OwnedHeld&) = delete;
    bool locked() const { return locked_; }
    void release() const {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    }

  private:
    int fd_;
    bool locked_;
};

TEST_F(RegistryStore, AStoreNobodyElseCouldHaveMadeIsUsedAndOthersAreRefusedUntouched) {
    const std::string shared = dir_.file("shared");  // as /tmp: anyone may add a file
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string mine = dir_.file("mine");
    ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
    const std::string good = storeOf(L"SOFTWARE\\A", L"V", 7);
    const struct Case {
        const char* what;
        bool needsRoot;
        std::function<std::string()> plant;  // makes the store's place, answers its name
        std::string why;                     // in the reason said; empty: the store is used
    } cases[] = {
        {"a store of root's or the user's in a trusted folder", false,
         [&] { return dir_.write("mine/registry", good); }, ""},
        {"a link in a trusted folder to a store in another", false,
         [&] {
             dir_.write("mine/real", good);
             ::symlink(dir_.file("mine/real").c_str(), dir_.file("link").c_str());
             return dir_.file("link");
         },
         ""},
        {"another user's link in a shared sticky folder to a file of root's", false,
         [&] {
             dir_.write("mine/precious", "root's own file\n");
             const std::string link = shared + "/planted";
             ::symlink(dir_.file("mine/precious").c_str(), link.c_str());
             if (root()) ::lchown(link.c_str(), kOtherUser, kOtherUser);
             return link;
         },
         "its folder is not trusted: it may be written by other users"},
        {"another user's store", true,
         [&] {
             const std::string file = dir_.write("mine/registry", good);
             ::chown(file.c_str(), kOtherUser, kOtherUser);
             return file;
         },
         "it is owned by another user"},
        {"a store in a 1777 folder", false, [&] { return dir_.write("shared/registry", good); },
         "its folder is not trusted: it may be written by other users"},
        {"no store yet in a 1777 folder", false, [&] { return shared + "/none"; },
         "its folder is not trusted: it may be written by other users"},
        {"a group-writable store", false,
         [&] {
             const std::string file = dir_.write("mine/registry", good);
             ::chmod(file.c_str(), 0664);
             return file;
         },
         "it may be written by its group"},
        {"a path through another user's link in a 1777 folder to a folder of root's", true,
         [&] {
             dir_.write("mine/registry", good);
             const std::string link = shared + "/link";
             ::symlink(mine.c_str(), link.c_str());
             ::lchown(link.c_str(), kOtherUser, kOtherUser);
             return link + "/registry";
         },
         "its folder is not trusted: the link " + shared +
             "/link on its way is another user's, in a folder others may write"},
        {"a path through the user's own link in a 1777 folder", false,
         [&] {
             dir_.write("mine/registry", good);
             ::symlink(mine.c_str(), (shared + "/link").c_str());
             return shared + "/link/registry";
         },
         ""},
        {"a link to a store in a 1777 folder", false,
         [&] {
             dir_.write("shared/real", good);
             ::symlink(dir_.file("shared/real").c_str(), dir_.file("mine/registry").c_str());
             return dir_.file("mine/registry");
         },
         "its folder is not trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root()) {
            std::printf("[  SKIPPED ] %s: needs another user (run as root)\n", c.what);
            continue;
        }
        std::filesystem::remove_all(mine);
        ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
        for (const auto& e : std::filesystem::directory_iterator(shared))
            std::filesystem::remove(e.path());
        ::unlink(dir_.file("link").c_str());
        const std::string store = c.plant();
        const auto before = tree(dir_.path());
        q_UInt32 v = 0;
        const auto [read, write] = readAndWrite(store, &v);
        if (c.why.empty()) {
            EXPECT_EQ(read, tp::kRegOk);
            EXPECT_EQ(v, 7u);
            EXPECT_EQ(write, tp::kRegOk);
            EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"W", &v), tp::kRegOk);
            EXPECT_EQ(v, 9u);
            struct stat st;
            ASSERT_EQ(::lstat(store.c_str(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), store == dir_.file("link")) << "a link stays a link";
            EXPECT_TRUE(registry_problems::take().empty());
            continue;
        }
        EXPECT_EQ(read, tp::kRegBadStore) << "never \"value absent\"";
        EXPECT_EQ(write, tp::kRegBadStore);
        tp::RegKey key = 0;
        EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE", tp::kKeyRead, &key),
                  tp::kRegBadStore);
        EXPECT_EQ(tree(dir_.path()), before) << "nothing written, made or removed";
        const auto problems = registry_problems::take();
        ASSERT_EQ(problems.size(), 1u) << "said once";
        EXPECT_EQ(problems[0].rfind("TQX: registry store \"" + store + "\" cannot be read: ", 0),
                  0u)
            << problems[0];
        EXPECT_NE(problems[0].find(c.why), std::string::npos) << problems[0];
    }
}

// Links in the store's place are followed to their end, relative ones from the folder they stand
// in, and each folder on the way that holds the store's name is judged: a change goes to the file
// at the end, and every link stays a link.
TEST_F(RegistryStore, LinksInTheStoresPlaceLeadToTheFileAtTheirEndOrAreRefused) {
    const std::string good = storeOf(L"SOFTWARE\\A", L"V", 7);
    const struct Case {
        const char* what;
        std::function<void(const char*)> plant;  // makes the link at a path, and where it leads
        std::string end;                         // the file a change goes to; empty: refused
        std::string why;                         // in the reason said when refused
    } cases[] = {
        {"a chain of relative links through two trusted folders",
         [&](const char* store) {
             dir_.write("b/real", good);
             ::symlink("../a/hop", store);
             ::symlink("../b/real", dir_.file("a/hop").c_str());
         },
         "b/real", ""},
        {"a link to a store not there yet",
         [&](const char* store) { ::symlink("../a/none", store); }, "",
         "it is a link that leads nowhere"},
        {"two links that lead to each other",
         [&](const char* store) {
             ::symlink("../a/hop", store);
             ::symlink(store, dir_.file("a/hop").c_str());
         },
         "", "it is a link that leads nowhere"},
        {"a link whose folder is a file",
         [&](const char* store) {
             dir_.write("a/file", good);
             ::symlink("../a/file/registry", store);
         },
         "", "its folder is not trusted: it is no folder"},
        {"a link through a group-writable folder",
         [&](const char* store) {
             dir_.write("b/real", good);
             ::chmod(dir_.file("b").c_str(), 0775);
             ::symlink("../b/real", store);
         },
         "", "its folder is not trusted: it may be written by its group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* folder : {"place", "a", "b"}) {
            std::filesystem::remove_all(dir_.file(folder));
            ASSERT_EQ(::mkdir(dir_.file(folder).c_str(), 0755), 0);
        }
        // A name of its own: a problem is said once for each store.
        const std::string store = dir_.file("place/registry-" + std::to_string(&c - cases));
        c.plant(store.c_str());
        const auto before = tree(dir_.path());
        q_UInt32 v = 0;
        const auto [read, write] = readAndWrite(store, &v);
        if (!c.end.empty()) {
            EXPECT_EQ(read, tp::kRegOk);
            EXPECT_EQ(v, 7u);
            EXPECT_EQ(write, tp::kRegOk);
            EXPECT_NE(fileBytes(dir_.file(c.end)), good)
                << "the change went to the file at the end";
            struct stat st;
            ASSERT_EQ(::lstat(store.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link stays a link";
            EXPECT_TRUE(registry_problems::take().empty());
            continue;
        }
        EXPECT_EQ(read, tp::kRegBadStore);
        EXPECT_EQ(write, tp::kRegBadStore);
        EXPECT_EQ(tree(dir_.path()), before) << "nothing written, made or removed";
        const auto problems = registry_problems::take();
        ASSERT_EQ(problems.size(), 1u) << "said once";
        EXPECT_EQ(problems[0], "TQX: registry store \"" + store + "\" cannot be read: " + c.why);
    }
}

// A link on the store's path that is switched between two folders while values are set: each
// set reads, locks, writes and renames in one folder, the one its call judged, so every value
// lands in exactly one of the two stores, and nothing is made or changed anywhere else.
TEST_F(RegistryStore, ALinkOnThePathSwitchedWhileSetsRunTakesNoWriteOutOfItsFolder) {
    const std::string a = dir_.file("a"), b = dir_.file("b"), other = dir_.file("other");
    const std::string links = dir_.file("links");  // root's (or the user's), not shared
    for (const std::string& folder : {a, b, other, links})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    dir_.write("other/registry", storeOf(L"SOFTWARE\\A", L"V", 7));
    const auto untouched = tree(other);
    const std::string link = links + "/store";
    ASSERT_EQ(::symlink(a.c_str(), link.c_str()), 0);
    std::atomic<bool> stop{false};
    std::atomic<long> switches{0};
    std::thread switcher([&] {
        const std::string next = links + "/next";
        for (bool toB = true; !stop; toB = !toB) {
            ::unlink(next.c_str());
            if (::symlink((toB ? b : a).c_str(), next.c_str()) == 0 &&
                ::rename(next.c_str(), link.c_str()) == 0)
                ++switches;
        }
    });
    tp::registryUseFile(link + "/registry");
    constexpr int kSets = 200;
    int answered = 0;
    for (int i = 0; i < kSets; ++i) {
        const q_UInt8 bytes[4] = {q_UInt8(i), 0, 0, 0};
        answered +=
            tp::regSetKeyValue(tp::kRegLocalMachine, L"SOFTWARE\\Race", L"v" + std::to_wstring(i),
                               tp::kRegDword, bytes, 4) == tp::kRegOk;
    }
    stop = true;
    switcher.join();
    EXPECT_EQ(answered, kSets);
    EXPECT_GT(switches.load(), 0);
    std::vector<int> seen(kSets, 0);
    for (const std::string& folder : {a, b}) {
        if (!std::filesystem::exists(folder + "/registry")) continue;
        tp::registryUseFile(folder + "/registry");
        std::vector<tp::RegListedKey> keys;
        ASSERT_EQ(tp::regListKeys(tp::kRegLocalMachine, &keys), tp::kRegOk);
        for (const auto& key : keys)
            for (const auto& value : key.values) {
                ASSERT_EQ(key.path, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Race");
                const int i = std::stoi(value.name.substr(1));
                ASSERT_TRUE(i >= 0 && i < kSets);
                ++seen[static_cast<std::size_t>(i)];
                EXPECT_EQ(value.data, (std::vector<q_UInt8>{q_UInt8(i), 0, 0, 0}));
            }
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "registry" || name == "registry.lock") << folder << ": " << name;
        }
    }
    for (int i = 0; i < kSets; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << "v" << i;
    EXPECT_EQ(tree(other), untouched);
    std::vector<std::string> inLinks;
    for (const auto& e : std::filesystem::directory_iterator(links))
        inLinks.push_back(e.path().filename().string());
    EXPECT_EQ(inLinks, (std::vector<std::string>{"store"}));
}

// ---- The writers' lock ---------------------------------------------------------------------

// Holds an exclusive lock on a file from a child process (as another user when the test runs
// as root) until released.
class LockHolder {
  public:
    explicit LockHolder(const std::string& file) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {  // only calls safe after a fork
            ::close(ready[0]);
            ::close(release[1]);
            if (::geteuid() == 0 && (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0))
                ::_exit(3);
            const int fd = ::open(file.c_str(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(4);
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 0;
        held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

TEST_F(RegistryStore, ALockHeldByAnotherUserEndsTheWriteInItsBoundAndHoldsUpNoReader) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);  // the other user may reach the lock
    const std::string store = dir_.file("registry");
    tp::registryUseFile(store);
    ASSERT_EQ(setDword(L"SOFTWARE\\A", L"V", 7), tp::kRegOk);
    const std::string before = fileBytes(store);
    // A lock file as an older writer left it, readable by everybody: anyone could lock it.
    const std::string lock = store + ".lock";
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    std::atomic<bool> writerDone{false};
    q_Int32 written = tp::kRegOk;
    {
        LockHolder holder(lock);
        ASSERT_TRUE(holder.held());
        std::thread writer([&] {
            written = setDword(L"SOFTWARE\\A", L"V", 8);
            writerDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer is waiting
        q_UInt32 v = 0;
        EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", &v), tp::kRegOk);
        EXPECT_EQ(v, 7u);
        EXPECT_FALSE(writerDone) << "the reader was held up for as long as the writer waited";
        writer.join();
    }
    EXPECT_EQ(written, tp::kRegIoFailed);
    EXPECT_EQ(fileBytes(store), before);
    const auto problems = registry_problems::take();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("cannot be locked for writing: another writer held it for longer"),
              std::string::npos)
        << problems[0];
    struct stat st;
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the lock is the writers' own from now on";
    EXPECT_EQ(setDword(L"SOFTWARE\\A", L"V", 8), tp::kRegOk) << "once it is let go";
}

TEST_F(RegistryStore, ALockFileNotTheWritersOwnIsRefusedAndNothingWritten) {
    const std::string store = dir_.file("registry");
    const std::string lock = store + ".lock";
    const struct {
        const char* what;
        bool needsRoot;
        std::function<void()> plant;
    } cases[] = {
        {"a link in the lock's place", false,
         [&] { ::symlink(dir_.file("elsewhere").c_str(), lock.c_str()); }},
        {"a pipe in the lock's place", false, [&] { ::mkfifo(lock.c_str(), 0600); }},
        {"another user's lock file", true,
         [&] {
             dir_.write("registry.lock", "");
             ::chown(lock.c_str(), kOtherUser, kOtherUser);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root()) {
            std::printf("[  SKIPPED ] %s: needs another user (run as root)\n", c.what);
            continue;
        }
        tp::registryUseFile(store);
        ::unlink(lock.c_str());
        ASSERT_EQ(setDword(L"SOFTWARE\\A", L"V", 7), tp::kRegOk);
        ::unlink(lock.c_str());
        c.plant();
        const auto before = tree(dir_.path());
        registry_problems::take();
        EXPECT_EQ(setDword(L"SOFTWARE\\A", L"V", 8), tp::kRegIoFailed);
        EXPECT_EQ(tree(dir_.path()), before);
        expectOldValueAndSaid("cannot be locked for writing");
        ::unlink(lock.c_str());
    }
}

// ---- Size ----------------------------------------------------------------------------------

TEST_F(RegistryStore, AWriteThatWouldPassTheReadLimitIsRefusedAndTheOldStoreStays) {
    const std::string store = dir_.file("registry");
    tp::registryUseFile(store);
    ASSERT_EQ(setDword(L"SOFTWARE\\A", L"V", 7), tp::kRegOk);
    const std::string before = fileBytes(store);
    tp::RegKey key = 0;
    ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\A", tp::kKeyAllAccess, &key),
              tp::kRegOk);
    // 33 MiB of data is 66 MiB of file text: past the 64 MiB that a read takes.
    const std::vector<q_UInt8> big(std::size_t{33} << 20, 0xAB);
    EXPECT_EQ(
        tp::regSetValue(key, L"Big", tp::kRegBinary, big.data(), static_cast<q_UInt32>(big.size())),
        tp::kRegDiskFull);
    // Just within it: 31 MiB of data.
    const std::size_t fits = std::size_t{31} << 20;
    EXPECT_EQ(tp::regSetValue(key, L"Big", tp::kRegBinary, big.data(), static_cast<q_UInt32>(fits)),
              tp::kRegOk);
    q_UInt32 type = 0, size = 0;
    EXPECT_EQ(tp::regQueryValue(key, L"Big", &type, nullptr, &size), tp::kRegOk);
    EXPECT_EQ(size, fits);
    EXPECT_EQ(tp::regDeleteValue(key, L"Big"), tp::kRegOk);
    tp::regCloseKey(key);
    EXPECT_EQ(fileBytes(store), before);
    expectOldValueAndSaid("larger than the read limit of 64 MiB");
}

// What the registry_reader program answered, and the most memory its call took.
struct ReaderRun {
    int status = -1;
    unsigned value = 0;
    long heapKiB = -1, residentKiB = -1;
};
void runReader(const std::vector<std::string>& args, ReaderRun* run) {
    const auto r = tqx::test::runChild(tqx::test::testProgram("registry_reader"), args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %u %ld %ld", &run->status, &run->value, &run->heapKiB,
                          &run->residentKiB),
              4)
        << r.out;
}

// A store of one good value (lines 1 to 3) and then blocks of 3855 lines that do not parse,
// 64 KiB a block.
std::string writeBadStore(const tqx::test::TempDir& dir, std::size_t blocks) {
    const std::string file = dir.write("registry", storeOf(L"SOFTWARE\\A", L"V", 7));
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::string line = "Z edited by hand\n";
    std::string block;
    while (block.size() + line.size() <= 1 << 16) block += line;
    for (std::size_t i = 0; i < blocks; ++i) out << block;
    return file;
}

TEST_F(RegistryStore, BadLinesAreReportedABoundedNumberOfTimesPerFile) {
    const std::string store = writeBadStore(dir_, 1);
    tp::registryUseFile(store);
    for (int read = 0; read < 3; ++read) {
        q_UInt32 v = 0;
        ASSERT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", &v), tp::kRegOk);
        EXPECT_EQ(v, 7u);
        const auto problems = registry_problems::take();
        if (read > 0) {
            EXPECT_TRUE(problems.empty()) << "read " << read << " said " << problems.size();
            continue;
        }
        ASSERT_EQ(problems.size(), 6u);
        const std::string name = "TQX: registry store \"" + store + "\" ";
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(problems[i], name + "line " + std::to_string(4 + i) +
                                       " passed over: a line of no known kind; a later write "
                                       "keeps it as it stands");
        EXPECT_EQ(problems[5], name +
                                   "passed over 3850 more lines that do not parse; a later "
                                   "write keeps them as they stand");
    }
}

TEST_F(RegistryStore, AStoreOfBadLinesIsReadInMemoryASmallMultipleOfItsSize) {
    const std::string store = writeBadStore(dir_, 512);  // 32 MiB
    const std::size_t kBytes = static_cast<std::size_t>(std::filesystem::file_size(store));
    ReaderRun run;
    ASSERT_NO_FATAL_FAILURE(runReader({store, "SOFTWARE\\A", "V"}, &run));
    EXPECT_EQ(run.status, tp::kRegOk);
    EXPECT_EQ(run.value, 7u);
    std::printf(
        "reading a store of %zu KiB of bad lines took at most %ld KiB of heap at once "
        "(peak resident size grew %ld KiB)\n",
        kBytes >> 10, run.heapKiB, run.residentKiB);
    EXPECT_LT(run.heapKiB, static_cast<long>(3 * (kBytes >> 10)));
}

// Names that pass the registry's bounds are refused before anything is built from them: a key
// thousands of keys deep, or one of long names whose paths alone would pass the size a store may
// have, costs a few MiB at most and leaves the store as it was.
TEST_F(RegistryStore, AKeyTooDeepOrTooLargeIsRefusedBeforeItIsBuilt) {
    const std::string store = dir_.write("registry", storeOf(L"SOFTWARE\\A", L"V", 7));
    const std::string before = fileBytes(store);
    const auto levels = [](std::size_t n, const std::string& name) {
        std::string key;
        for (std::size_t i = 0; i < n; ++i) key += (i ? "\\" : "") + name;
        return key;
    };
    const struct {
        const char* what;
        std::string key;
        int status;
    } cases[] = {
        {"1 000 levels", levels(1000, "k"), tp::kRegInvalidParameter},
        {"16 000 levels", levels(16000, "k"), tp::kRegInvalidParameter},
        {"32 000 levels (a 64 KB argument)", levels(32000, "k"), tp::kRegInvalidParameter},
        {"400 levels of 255 characters (160 MB of key lines)", levels(400, std::string(255, 'k')),
         tp::kRegDiskFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReaderRun run;
        ASSERT_NO_FATAL_FAILURE(runReader({store, c.key, "V", "set"}, &run));
        EXPECT_EQ(run.status, c.status);
        EXPECT_LT(run.heapKiB, 4 << 10) << "KiB of heap at once";
        EXPECT_EQ(fileBytes(store), before);
    }
}

// ---- Many values, and a run of look-ups ----------------------------------------------------

// A store as this library writes it (keys and values in order) of `keys` keys
// SOFTWARE\Many\kNNNN with `perKey` values each, named by one character and holding nothing,
// after SOFTWARE\A with V = 7: about 15 bytes of file a value.
std::string writeManyValuesStore(const tqx::test::TempDir& dir, int keys, int perKey) {
    std::string text = storeOf(L"SOFTWARE\\A", L"V", 7);
    std::string names;
    for (int j = 0; j < perKey; ++j)
        names += "V 4 " + hexText(std::wstring(1, static_cast<wchar_t>(0x100 + j))) + " -\n";
    text.reserve(text.size() + static_cast<std::size_t>(keys) * (names.size() + 300));
    for (int i = 0; i < keys; ++i) {
        wchar_t key[48];
        std::swprintf(key, 48, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Many\\k%04d", i);
        text += "K " + hexText(key) + "\n" + names;
    }
    return dir.write("registry", text);
}

// Puts a file's modification time an hour back, as a store long in place has it.
void settleLookUpStore(const std::string& file) {
    timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// Four million values in 61 MB: a node and strings for each took 12 to 14 times the file. Under
// the sanitizers, whose allocators are slow, a million show the same.
TEST_F(RegistryStore, AStoreOfMillionsOfTinyValuesIsReadAndWrittenInASmallMultipleOfItsSize) {
#ifdef TQX_TEST_SANITIZED
    constexpr int kKeys = 1000;
#else
    constexpr int kKeys = 4000;
#endif
    const std::string store = writeManyValuesStore(dir_, kKeys, 1000);
    const auto kiB = static_cast<long>(std::filesystem::file_size(store) >> 10);
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "set" : "read");
        ReaderRun run;
        std::vector<std::string> args = {store, "SOFTWARE\\A", "V"};
        if (set) args.push_back("set");
        ASSERT_NO_FATAL_FAILURE(runReader(args, &run));
        EXPECT_EQ(run.status, tp::kRegOk);
        if (!set) {
            EXPECT_EQ(run.value, 7u);
        }
        std::printf(
            "%s a store of %d values in %ld KiB took at most %ld KiB of heap at once "
            "(peak resident size grew %ld KiB)\n",
            set ? "setting a value of" : "reading", kKeys * 1000, kiB, run.heapKiB,
            run.residentKiB);
        EXPECT_LT(run.heapKiB, 5 * kiB / 2);
    }
    ASSERT_NO_FATAL_FAILURE(settleLookUpStore(store));  // read once for the calls below
    tp::registryUseFile(store);
    q_UInt32 v = 0;
    EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", &v), tp::kRegOk);
    EXPECT_EQ(v, 1u) << "the set above";
    q_UInt32 type = 0, size = 1;
    tp::RegKey key = 0;
    ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\Many\\K0999", tp::kKeyRead, &key),
              tp::kRegOk);
    EXPECT_EQ(tp::regQueryValue(key, std::wstring(1, wchar_t(0x100 + 999)), &type, nullptr, &size),
              tp::kRegOk);
    EXPECT_EQ(type, tp::kRegDword);
    EXPECT_EQ(size, 0u);
    tp::regCloseKey(key);
}

// A store of keys SOFTWARE\Kn, n < count, each with V = n + add, every value eight hex digits.
std::string lookUpStoreText(int count, q_UInt32 add) {
    std::string text = "TQXREG 1\n";
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) keys.push_back(std::to_string(i));
    std::sort(keys.begin(), keys.end());  // as written: in the order of their names
    for (const std::string& n : keys) {
        const std::string one = storeOf(L"SOFTWARE\\K" + std::wstring(n.begin(), n.end()), L"V",
                                        static_cast<q_UInt32>(std::stoi(n)) + add);
        text += one.substr(std::strlen("TQXREG 1\n"));
    }
    return text;
}

TEST_F(RegistryStore, ARunOfLookUpsReadsTheFileOnceAndAChangedFileIsReadAgain) {
    constexpr int kKeys = 200;
    const std::string store = dir_.write("registry", lookUpStoreText(kKeys, 0));
    settleLookUpStore(store);
    tp::registryUseFile(store);
    const auto lookUps = [&](q_UInt32 add) {
        for (int i = 0; i < kKeys; ++i) {
            q_UInt32 v = 0;
            ASSERT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\K" + std::to_wstring(i),
                                       L"V", &v),
                      tp::kRegOk);
            EXPECT_EQ(v, static_cast<q_UInt32>(i) + add) << i;
        }
        std::vector<tp::RegListedKey> keys;
        ASSERT_EQ(tp::regListKeys(tp::kRegLocalMachine, &keys), tp::kRegOk);
        EXPECT_EQ(keys.size(), static_cast<std::size_t>(kKeys));
    };
    const std::size_t before = tp::registryFileReads();
    ASSERT_NO_FATAL_FAILURE(lookUps(0));
    EXPECT_EQ(tp::registryFileReads() - before, 1u) << "401 calls, one read";

    // Changed in its place to the same size, its modification time put back as it was.
    struct stat was;
    ASSERT_EQ(::stat(store.c_str(), &was), 0);
    {
        std::ofstream(store, std::ios::binary | std::ios::in | std::ios::out)
            << lookUpStoreText(kKeys, 1);
    }
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, store.c_str(), times, 0), 0);
    ASSERT_EQ(std::filesystem::file_size(store), static_cast<std::uintmax_t>(was.st_size));
    ASSERT_NO_FATAL_FAILURE(lookUps(1));
    EXPECT_EQ(tp::registryFileReads() - before, 2u);

    // Another file of the same size and time put in its place.
    const std::string other = dir_.write("other", lookUpStoreText(kKeys, 2));
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    ASSERT_EQ(::rename(other.c_str(), store.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(lookUps(2));
    EXPECT_EQ(tp::registryFileReads() - before, 3u);

    // Changed by this process: seen at once. A file changed within the last seconds is read at
    // each call, as a coarse file-system clock may give a second change the same time.
    ASSERT_EQ(setDword(L"SOFTWARE\\K7", L"V", 70), tp::kRegOk);
    const auto readK7 = [] {
        tp::RegKey key = 0;
        ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\K7", tp::kKeyRead, &key),
                  tp::kRegOk);
        for (int i = 0; i < 3; ++i) {
            q_UInt8 data[4] = {};
            q_UInt32 type = 0, size = sizeof data;
            EXPECT_EQ(tp::regQueryValue(key, L"V", &type, data, &size), tp::kRegOk);
            EXPECT_EQ(data[0], 70);
        }
        tp::regCloseKey(key);
    };
    ASSERT_NO_FATAL_FAILURE(readK7());
    EXPECT_EQ(tp::registryFileReads() - before, 3u + 4u) << "four calls, four reads";
    settleLookUpStore(store);
    ASSERT_NO_FATAL_FAILURE(readK7());
    EXPECT_EQ(tp::registryFileReads() - before, 3u + 4u + 1u);
}

// A file edited by hand: keys out of order, a key named twice in two spellings, values set twice,
// and lines that do not parse among them. It reads as it always has (a key spelled as its last
// line, of a value set twice the last), and a write puts it in order, each key and value once,
// every line that does not parse kept with the key it followed.
TEST_F(RegistryStore, AFileOutOfOrderWithKeysAndValuesNamedTwiceReadsAsTheLastOfEach) {
    const auto key = [](const std::wstring& path) {
        return "K " + hexText(L"HKEY_LOCAL_MACHINE\\" + path) + "\n";
    };
    const auto value = [](const std::wstring& name, const char* data) {
        return "V 4 " + hexText(name) + " " + data + "\n";
    };
    const std::string store = dir_.write(
        "registry", "TQXREG 1\nZ at the top\n" + key(L"SOFTWARE\\B") + value(L"x", "01000000") +
                        key(L"SOFTWARE\\a") + value(L"y", "01000000") + value(L"Y", "02000000") +
                        "Z after a\n" + key(L"SOFTWARE\\B") + value(L"z", "03000000") +
                        value(L"X", "04000000") + key(L"SOFTWARE\\A") + value(L"w", "05000000") +
                        "Z after A\n");
    tp::registryUseFile(store);
    std::vector<tp::RegListedKey> keys;
    ASSERT_EQ(tp::regListKeys(tp::kRegLocalMachine, &keys), tp::kRegOk);
    std::vector<std::string> listed;
    for (const auto& k : keys) {
        listed.push_back(std::string(k.path.begin(), k.path.end()));
        for (const auto& v : k.values)
            listed.push_back("  " + std::string(v.name.begin(), v.name.end()) + " = " +
                             std::to_string(v.data.at(0)));
    }
    EXPECT_EQ(listed,
              (std::vector<std::string>{"HKEY_LOCAL_MACHINE\\SOFTWARE\\A", "  w = 5", "  Y = 2",
                                        "HKEY_LOCAL_MACHINE\\SOFTWARE\\B", "  X = 4", "  z = 3"}));
    q_UInt32 v = 0;
    EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"software\\a", L"y", &v), tp::kRegOk);
    EXPECT_EQ(v, 2u);
    ASSERT_EQ(setDword(L"SOFTWARE\\C", L"v", 1), tp::kRegOk);
    EXPECT_EQ(fileBytes(store),
              "TQXREG 1\nZ at the top\n" + key(L"SOFTWARE") + key(L"SOFTWARE\\A") +
                  value(L"w", "05000000") + value(L"Y", "02000000") + "Z after a\nZ after A\n" +
                  key(L"SOFTWARE\\B") + value(L"X", "04000000") + value(L"z", "03000000") +
                  key(L"SOFTWARE\\C") + value(L"v", "01000000"));
}

// ---- Names near the folder's limit ---------------------------------------------------------

// A store's name of up to the 255 bytes a folder takes: the temporary copy (up to 29 more) and
// the lock (5 more) get names that fit, and only the store and its lock stay.
TEST_F(RegistryStore, AStoreNamedNearTheFoldersNameLimitIsWrittenLeavingOnlyItsLock) {
    for (const std::size_t length : {243u, 244u, 250u, 251u, 255u}) {
        SCOPED_TRACE(length);
        const std::string folder = dir_.file(std::to_string(length));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string name(length, 'r');
        tp::registryUseFile(folder + "/" + name);
        for (q_UInt32 v = 7; v <= 8; ++v) ASSERT_EQ(setDword(L"SOFTWARE\\A", L"V", v), tp::kRegOk);
        q_UInt32 v = 0;
        EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", &v), tp::kRegOk);
        EXPECT_EQ(v, 8u);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names.size(), 2u);
        const std::size_t lock = names[0] == name ? 1 : 0;
        EXPECT_EQ(names[1 - lock], name);
        EXPECT_EQ(names[lock].substr(names[lock].size() - 5), ".lock") << names[lock];
        EXPECT_TRUE(registry_problems::take().empty());
    }
}

// Two long names that differ only past where a temporary's name must cut them, written at once
// from two processes: neither writer takes the other's temporary copy for its own stale one.
TEST_F(RegistryStore, TwoLongStoreNamesOfOneStartKeepTheirTemporaryCopiesApart) {
    const std::string start(249, 'r');
    const std::string mine = dir_.file(start + "1"), theirs = dir_.file(start + "2");
    constexpr int kSets = 50;
    tqx::test::ChildResult child;
    std::thread other([&] {
        child = tqx::test::runChild(tqx::test::testProgram("registry_writer"),
                                    {theirs, "default", "1000000000", std::to_string(kSets)});
    });
    tp::registryUseFile(mine);
    int answered = 0;
    for (int i = 0; i < kSets; ++i)
        answered += setDword(L"SOFTWARE\\Store", L"v" + std::to_wstring(i), i) == tp::kRegOk;
    other.join();
    EXPECT_EQ(answered, kSets);
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.out, [] {
        std::string out;
        for (int i = 0; i < kSets; ++i) out += "0\n";
        return out;
    }());
    EXPECT_TRUE(registry_problems::take().empty());
}

// A write removes only what a writer of this store that died part-way left: a regular file of
// this user, of the exact form of its temporary copies (the output folder's, and the one earlier
// versions made), that no writer holds and, in the output folder's form, whose process is gone.
// A user's file that only starts like one, another user's, one held by a writer at work, one of
// a process that runs and another store's temporary stay.
TEST_F(RegistryStore, AWriteRemovesOnlyItsOwnStoresAbandonedTemporaries) {
    const std::string store = dir_.file("store");
    tp::registryUseFile(store);
    ASSERT_EQ(setDword(L"SOFTWARE\\A", L"V", 7), tp::kRegOk);
    const auto make = [&](const std::string& name) {
        std::ofstream(dir_.file(name)) << "kept";
        return dir_.file(name);
    };
    const std::string gone = std::to_string(tqx::test::endedProcess());
    const std::string running = std::to_string(::getppid());
    const std::vector<std::string> abandoned = {make(".store.new-Abc123"),
                                                make(".store.tqx-part-" + gone + "-Abc123")};
    const std::vector<std::string> kept = {
        make(".store.new-year-plans.txt"),
        make(".store.new-Abc12"),
        make(".store.new-Abc1234"),
        make(".store.new-b.new-Xyz789"),                 // the temporary of the store "store.new-b"
        make(".store.tqx-part-" + running + "-Def456"),  // its writer runs
        make(".other.tqx-part-" + gone + "-Ghi789"),     // the store "other"'s
        make(".store.new-Held01"),                       // a writer at work holds it
    };
    const OwnedHeld held(kept.back());
    ASSERT_TRUE(held.locked());
    std::string theirs;
    if (root()) {
        theirs = make(".store.new-Their1");
        ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(setDword(L"SOFTWARE\\A", L"V", 8), tp::kRegOk);
    for (const std::string& file : abandoned) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    for (const std::string& file : kept) EXPECT_EQ(fileBytes(file), "kept") << file;
    if (!theirs.empty()) {
        EXPECT_EQ(fileBytes(theirs), "kept");
    }
    EXPECT_TRUE(registry_problems::take().empty());
}

// Two names of one store (hard links), each with its name's lock: a writer through one waits
// while the file itself is locked, and says that the other name keeps the store as it was.
TEST_F(RegistryStore, TwoHardLinksToOneStoreAreWrittenOneAfterTheOther) {
    const std::string store = dir_.file("store"), second = dir_.file("second");
    tp::registryUseFile(store);
    ASSERT_EQ(setDword(L"SOFTWARE\\A", L"V", 7), tp::kRegOk);
    ASSERT_EQ(::link(store.c_str(), second.c_str()), 0);
    const std::string before = fileBytes(store);
    std::atomic<bool> done{false};
    q_Int32 written = -1;
    {
        const OwnedHeld held(store);  // the file, as another writer through the other name holds it
        ASSERT_TRUE(held.locked());
        tp::registryUseFile(second);
        std::thread writer([&] {
            written = setDword(L"SOFTWARE\\A", L"V", 8);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done) << "the write did not wait for the file's lock";
        EXPECT_EQ(fileBytes(second), before);
        held.release();
        writer.join();
    }
    EXPECT_EQ(written, tp::kRegOk);
    q_UInt32 v = 0;
    EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", &v), tp::kRegOk);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(fileBytes(store), before) << "the other name keeps the store as it was";
    const auto problems = registry_problems::take();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("has 1 other hard links: the changed store takes this name only"),
              std::string::npos)
        << problems[0];
}

}  // namespace
