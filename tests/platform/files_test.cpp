/*
 * Runs the host file layer against a real temporary directory: files of 512-byte blocks, DOS-style
 * names, device error prompts, directory searches and locks, with a few checks of PATH, the clock
 * and the in-memory file system. The HostFiles fixture makes its directory the current one, so
 * names given to the file system and plain std::filesystem paths refer to the same place. Calls
 * mostly return a value and set a status by reference, and tests look at both. The current
 * directory, file size limit and PATH belong to the whole process, so a test that changes one has
 * to put it back.
 */
#include "platform/files.h"
#include "platform/memory_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vellumar {
namespace {

namespace fs = std::filesystem;

// Bytes start at seed and step by 7, wrapping at 256: Pattern(1) begins 1, 8, 15. Two different
// seeds differ at every position, so a block read from the wrong place or written only in part
// fails the comparison.
std::array<std::uint8_t, BlockSize> Pattern(std::uint8_t seed) {
    std::array<std::uint8_t, BlockSize> b{};
    for (int i = 0; i < BlockSize; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Records the device errors it is shown and answers from a list (then Fail).
class ScriptedHandler : public DeviceErrorHandler {
  public:
    explicit ScriptedHandler(std::vector<DeviceErrorAnswer> answers = {})
        : answers_(std::move(answers)) {}
    // The code is stored before an answer is chosen, so codes also counts the prompts. Each
    // scripted answer is used once, in order; after the last one Fail ends a retry loop that would
    // otherwise go on.
    DeviceErrorAnswer onDeviceError(int code) override {
        codes.push_back(code);
        if (next_ < answers_.size()) return answers_[next_++];
        return DeviceErrorAnswer::Fail;
    }
    std::vector<int> codes;

  private:
    std::vector<DeviceErrorAnswer> answers_;
    std::size_t next_ = 0;
};

// Each test runs in a fresh temporary directory that is the current directory.
class HostFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = fs::current_path();
        // mkdtemp replaces the X characters in the buffer itself, so tmpl must be writable and
        // holds the real name only after the call.
        std::string tmpl = (fs::temp_directory_path() / "vellumar-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Leave the directory before deleting it; otherwise the next SetUp would ask for a current
        // directory that no longer exists.
        fs::current_path(saved_);
        fs::remove_all(dir_);
    }
    static void WriteHostFile(const fs::path& p, const std::string& bytes) {
        // A bare file name has an empty parent path, so "." stands in for it.
        fs::create_directories(p.parent_path().empty() ? "." : p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // The typed name, with drive and backslashes, of a host path.
    static std::string Dos(const fs::path& p) {
        // For example, /tmp/x becomes c:\tmp\x.
        std::string s = "c:" + p.string();
        for (char& c : s)
            if (c == '/') c = '\\';
        return s;
    }

    HostFileSystem files_;
    fs::path dir_, saved_;
};

TEST_F(HostFiles, CreateWriteReadAndReopen) {
    FileStatus st;
    auto f = files_.createBlockFile("data.db", st);
    ASSERT_EQ(st, FileStatus::Ok);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name(), "data.db");
    const auto b1 = Pattern(1), b2 = Pattern(2);
    // Blocks count from 1, so block n starts at byte (n - 1) * 512 and two blocks make the 1024
    // bytes checked below.
    EXPECT_EQ(f->writeBlock(1, b1.data()), FileStatus::Ok);
    EXPECT_EQ(f->writeBlock(2, b2.data()), FileStatus::Ok);
    EXPECT_EQ(f->blockCount(), 2u);
    EXPECT_EQ(f->commit(), FileStatus::Ok);
    EXPECT_EQ(fs::file_size("data.db"), 1024u);

    std::array<std::uint8_t, BlockSize> got{};
    EXPECT_EQ(f->readBlock(2, got.data()), FileStatus::Ok);
    EXPECT_EQ(got, b2);
    // Reading past the end and using block 0 both give NotFound. Writing past the end is
    // different: it extends the file.
    EXPECT_EQ(f->readBlock(3, got.data()), FileStatus::NotFound);
    EXPECT_EQ(f->readBlock(0, got.data()), FileStatus::NotFound);
    EXPECT_EQ(f->writeBlock(0, b1.data()), FileStatus::NotFound);
    f.reset();

    // The upper-case name must find data.db, and through a new object, so the contents can't come
    // from state kept in the first one.
    auto g = files_.openBlockFile("DATA.DB", st);
    ASSERT_EQ(st, FileStatus::Ok);
    EXPECT_EQ(g->blockCount(), 2u);
    EXPECT_EQ(g->readBlock(1, got.data()), FileStatus::Ok);
    EXPECT_EQ(got, b1);
    // Rewriting a block in place keeps the size.
    EXPECT_EQ(g->writeBlock(1, b2.data()), FileStatus::Ok);
    EXPECT_EQ(g->blockCount(), 2u);
    g.reset();

    // Create replaces what was there.
    auto h = files_.createBlockFile("data.db", st);
    ASSERT_EQ(st, FileStatus::Ok);
    EXPECT_EQ(h->blockCount(), 0u);
    EXPECT_EQ(fs::file_size("data.db"), 0u);
}

TEST_F(HostFiles, ShortLastBlockReadsZeroPadded) {
    // 600 bytes are one full block and 88 bytes more. blockCount counts whole blocks only and says
    // 1, yet block 2 can be read: bytes 0 to 87 come from the file and the rest are zeros. The
    // 0xEE fill shows that the zeros were really stored.
    WriteHostFile("odd.db", std::string(600, 'x'));
    FileStatus st;
    auto f = files_.openBlockFile("odd.db", st);
    ASSERT_EQ(st, FileStatus::Ok);
    EXPECT_EQ(f->blockCount(), 1u);
    std::array<std::uint8_t, BlockSize> got{};
    got.fill(0xEE);
    ASSERT_EQ(f->readBlock(2, got.data()), FileStatus::Ok);
    EXPECT_EQ(got[87], 'x');
    EXPECT_EQ(got[88], 0);
    EXPECT_EQ(got[511], 0);
}

TEST_F(HostFiles, NameOutcomes) {
    fs::create_directory("adir");
    struct Case {
        const char* name;
        FileStatus open;
    };
    // A well-formed name that leads to no file is NotFound, even when the drive or directory is
    // missing or the name is a directory. InvalidName is for names without a final file part, such
    // as "c:" or "adir\", and for wildcards, control characters, quotes, bars and a colon after
    // more than one letter.
    const Case cases[] = {
        {"missing.db", FileStatus::NotFound},
        {"x:gone.db", FileStatus::NotFound},
        {"nodir\\x.db", FileStatus::NotFound},
        {"adir", FileStatus::NotFound},
        {"", FileStatus::InvalidName},
        {"c:", FileStatus::InvalidName},
        {"adir\\", FileStatus::InvalidName},
        {"c:\\", FileStatus::InvalidName},
        {"..", FileStatus::InvalidName},
        {"a*.db", FileStatus::InvalidName},
        {"a?.db", FileStatus::InvalidName},
        {"ab:c.db", FileStatus::InvalidName},
        {"a|b", FileStatus::InvalidName},
        {"a\x01"
         "b",
         FileStatus::InvalidName},
        {"a\"b", FileStatus::InvalidName},
    };
    for (const Case& c : cases) {
        // Starting from Ok, which no case expects, exposes a call that fails without setting the
        // status.
        FileStatus st = FileStatus::Ok;
        EXPECT_EQ(files_.openBlockFile(c.name, st), nullptr) << c.name;
        EXPECT_EQ(st, c.open) << c.name;
    }
    FileStatus st;
    EXPECT_EQ(files_.createBlockFile("a*.db", st), nullptr);
    EXPECT_EQ(st, FileStatus::InvalidName);
    EXPECT_EQ(files_.createBlockFile("nodir\\x.db", st), nullptr);
    EXPECT_EQ(st, FileStatus::NotFound);
    // Creating over a directory is InvalidName, whereas opening one is NotFound.
    EXPECT_EQ(files_.createBlockFile("adir", st), nullptr);
    EXPECT_EQ(st, FileStatus::InvalidName);
    // 300 characters exceed the 255-byte limit that common host file systems put on one name.
    EXPECT_EQ(files_.createBlockFile(std::string(300, 'n'), st), nullptr);
    EXPECT_EQ(st, FileStatus::InvalidName);
}

TEST_F(HostFiles, NamesResolveWithoutRegardToCase) {
    WriteHostFile("Data/Sub/File.DB", std::string(512, 'q'));
    // Each part of the path is looked up without regard to case and takes the spelling found on
    // disk. From the first part that isn't found, the typed spelling stays: data\nosuch\FILE.DB
    // becomes Data/nosuch/FILE.DB. The drive is dropped, both slashes separate, and an invalid
    // name gives an empty string.
    EXPECT_EQ(files_.hostPath("c:DATA\\sub/file.db"), "Data/Sub/File.DB");
    EXPECT_EQ(files_.hostPath("data\\SUB\\new.db"), "Data/Sub/new.db");
    EXPECT_EQ(files_.hostPath("data\\nosuch\\FILE.DB"), "Data/nosuch/FILE.DB");
    EXPECT_EQ(files_.hostPath(Dos(dir_ / "DATA")), (dir_ / "Data").string());
    EXPECT_EQ(files_.hostPath("a*b"), "");
    // A name written with a point and no extension is the host file without one.
    WriteHostFile("README", "x");
    EXPECT_EQ(files_.hostPath("readme."), "README");
    // The ".." is kept as a part of the path, not folded away.
    EXPECT_EQ(files_.hostPath("data\\.."), "Data/..");

    FileStatus st;
    auto f = files_.openBlockFile(Dos(dir_ / "data" / "SUB" / "file.db"), st);
    ASSERT_EQ(st, FileStatus::Ok);
    EXPECT_EQ(f->blockCount(), 1u);
    // A new file goes into the directory found, under the name as typed.
    auto g = files_.createBlockFile("DATA\\new.db", st);
    ASSERT_EQ(st, FileStatus::Ok);
    EXPECT_TRUE(fs::exists("Data/new.db"));
    // A name typed in code page 437 reaches the host as UTF-8.
    auto h = files_.createBlockFile(
        "gr\x94\xE1"
        "e.db",
        st);
    ASSERT_EQ(st, FileStatus::Ok);
    EXPECT_TRUE(fs::exists("größe.db"));
}

TEST_F(HostFiles, FileExistsOnlyWhenNotEmpty) {
    WriteHostFile("full.db", "x");
    WriteHostFile("empty.db", "");
    fs::create_directory("Dir");
    struct Case {
        const char* name;
        bool exists;
        FileStatus status;
    };
    // The result and the status answer different questions. An empty file gives false with Ok
    // because the name was found, while a missing one gives false with NotFound. A directory
    // counts as existing, and the nul device is like an empty file.
    const Case cases[] = {
        {"full.db", true, FileStatus::Ok},        {"FULL.DB", true, FileStatus::Ok},
        {"empty.db", false, FileStatus::Ok},      {"dir", true, FileStatus::Ok},
        {"gone.db", false, FileStatus::NotFound}, {"g?ne.db", false, FileStatus::InvalidName},
        {"nul:", false, FileStatus::Ok},
    };
    for (const Case& c : cases) {
        // No case expects Cancelled, so the check below proves that the call set the status.
        FileStatus st = FileStatus::Cancelled;
        EXPECT_EQ(files_.fileExists(c.name, st), c.exists) << c.name;
        EXPECT_EQ(st, c.status) << c.name;
    }
}

TEST_F(HostFiles, NulKeepsBlocksInMemory) {
    FileStatus st;
    auto f = files_.createBlockFile("NUL:", st);
    ASSERT_EQ(st, FileStatus::Ok);
    const auto b = Pattern(9);
    // Writing block 3 of an empty device makes it three blocks long; the skipped blocks 1 and 2
    // read as zeros.
    EXPECT_EQ(f->writeBlock(3, b.data()), FileStatus::Ok);
    EXPECT_EQ(f->blockCount(), 3u);
    std::array<std::uint8_t, BlockSize> got{};
    EXPECT_EQ(f->readBlock(3, got.data()), FileStatus::Ok);
    EXPECT_EQ(got, b);
    EXPECT_EQ(f->readBlock(1, got.data()), FileStatus::Ok);
    EXPECT_EQ(got, (std::array<std::uint8_t, BlockSize>{}));
    EXPECT_EQ(f->readBlock(4, got.data()), FileStatus::NotFound);
    EXPECT_EQ(f->commit(), FileStatus::Ok);
    // Each open is a fresh, empty device, and nothing reaches the disk.
    auto g = files_.openBlockFile("c:nul:", st);
    ASSERT_EQ(st, FileStatus::Ok);
    EXPECT_EQ(g->blockCount(), 0u);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(HostFiles, FileSizeLimitIsNoSpace) {
    FileStatus st;
    auto f = files_.createBlockFile("big.db", st);
    ASSERT_EQ(st, FileStatus::Ok);
    const auto b = Pattern(3);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The limit is 1124 bytes. Blocks 1 and 2 end at 1024, but block 3 would end at 1536, so the
    // host may accept its first 100 bytes before refusing the rest. Only the soft limit is
    // lowered, because a process without privileges can't raise a lowered hard limit again.
    small.rlim_cur = 1024 + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Results are collected here and checked once the old limit is back, so the reporting of a
    // failure doesn't run under the small limit.
    const FileStatus b1 = f->writeBlock(1, b.data());
    const FileStatus b2 = f->writeBlock(2, b.data());
    const FileStatus b3 = f->writeBlock(3, b.data());  // would pass the limit
    const FileStatus b1again = f->writeBlock(1, b.data());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(b1, FileStatus::Ok);
    EXPECT_EQ(b2, FileStatus::Ok);
    EXPECT_EQ(b3, FileStatus::NoSpace);
    // A failed extension doesn't spoil the file: rewriting a block inside the limit still works.
    EXPECT_EQ(b1again, FileStatus::Ok);
    // The block that did not fit left nothing behind.
    EXPECT_EQ(f->blockCount(), 2u);
    EXPECT_EQ(fs::file_size("big.db"), 1024u);
}

TEST_F(HostFiles, NeighbouringBlocksInOneWriteStopAtTheLimit) {
    FileStatus st;
    auto f = files_.createBlockFile("run.db", st);
    ASSERT_EQ(st, FileStatus::Ok);
    const std::array<std::array<std::uint8_t, BlockSize>, 4> b = {Pattern(1), Pattern(2),
                                                                  Pattern(3), Pattern(4)};
    // writeBlocks takes the first block number, one pointer per block and a count, and returns how
    // many blocks were written whole.
    const std::uint8_t* run[4] = {b[0].data(), b[1].data(), b[2].data(), b[3].data()};
    EXPECT_EQ(f->writeBlocks(2, run, 2, st), 2);  // past the end: block 1 reads as zeros
    EXPECT_EQ(st, FileStatus::Ok);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The limit is 2148 bytes. Blocks 2 to 5 cover bytes 512 to 2559: block 4 ends at 2048 and
    // fits, while block 5 has room for 100 bytes only. So three blocks count as written, and the
    // size must return to 2048.
    small.rlim_cur = 4 * 512 + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Blocks 2..5 over blocks 2 and 3: 4 still fits whole, 5 only in part.
    const int written = f->writeBlocks(2, run, 4, st);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(st, FileStatus::NoSpace);
    EXPECT_EQ(fs::file_size("run.db"), 4u * 512);  // the torn block left nothing behind
    std::array<std::uint8_t, BlockSize> got{};
    // The run began at block 2, so block n holds b[n - 2]. Blocks 2 and 3 are rewritten with what
    // they held, and block 4 is new with Pattern(3).
    for (std::uint32_t n = 2; n <= 4; ++n) {
        ASSERT_EQ(f->readBlock(n, got.data()), FileStatus::Ok);
        EXPECT_EQ(got, b[n - 2]) << n;
    }
    ASSERT_EQ(f->readBlock(1, got.data()), FileStatus::Ok);
    EXPECT_EQ(got, (std::array<std::uint8_t, BlockSize>{}));
    // The file knows its length again after the failure.
    EXPECT_EQ(f->writeBlock(5, b[3].data()), FileStatus::Ok);
    EXPECT_EQ(f->blockCount(), 5u);
}

TEST(DeviceErrors, CodesOfHostErrors) {
    struct Case {
        int err;
        bool writing;
        std::optional<int> code;
    };
    // The direction of the transfer can change the code: EIO is 10 when writing and 11 when
    // reading. Empty braces mean no code, so ENOENT, ENOSPC and EACCES are not device errors and
    // lead to no prompt.
    const Case cases[] = {
        {EROFS, true, 0},    {EIO, true, 10},    {EIO, false, 11},
        {ENXIO, false, 2},   {EBADF, true, 0},   {ESTALE, false, 12},
        {ENOENT, false, {}}, {ENOSPC, true, {}}, {EACCES, true, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceErrorCode(c.err, c.writing), c.code) << c.err;
}

TEST(DeviceErrors, RetryRepeatsAndFailCancels) {
    ScriptedHandler handler({DeviceErrorAnswer::Retry, DeviceErrorAnswer::Retry});
    int calls = 0;
    // Fails with EIO twice, then works: two prompts, both answered Retry.
    auto flaky = [&] {
        // calls lives outside the lambda, so each repeat sees the next attempt number, and setting
        // it back to 0 makes the first two attempts fail again.
        if (++calls <= 2) {
            errno = EIO;
            return false;
        }
        return true;
    };
    EXPECT_EQ(CallWithDeviceErrors(&handler, true, flaky), FileStatus::Ok);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(handler.codes, (std::vector<int>{10, 10}));

    // Fail on the first prompt: Cancelled, no further attempt.
    ScriptedHandler refuse;
    calls = 0;
    EXPECT_EQ(CallWithDeviceErrors(&refuse, false, flaky), FileStatus::Cancelled);
    EXPECT_EQ(calls, 1);
    // The same EIO is reported as 11 here because the call passes false for writing.
    EXPECT_EQ(refuse.codes, (std::vector<int>{11}));

    // An outcome that is no device error comes back with its errno, unprompted.
    ScriptedHandler unused;
    auto missing = [] {
        errno = ENOENT;
        return false;
    };
    // nullopt leaves the outcome to the caller, who needs errno to tell what happened; it must
    // therefore survive the call.
    EXPECT_EQ(CallWithDeviceErrors(&unused, false, missing), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(unused.codes.empty());
}

TEST_F(HostFiles, DirectoriesAndDrives) {
    fs::create_directories("Work/Inner");
    EXPECT_EQ(files_.currentDrive(), 'c');
    EXPECT_TRUE(files_.selectDrive('C'));
    EXPECT_FALSE(files_.selectDrive('1'));
    std::string path;
    ASSERT_TRUE(files_.currentDirectory('c', path));
    // The directory comes back without its leading slash, so the test adds one before comparing.
    EXPECT_EQ("/" + path, fs::current_path().string());
    EXPECT_FALSE(files_.currentDirectory('%', path));

    EXPECT_TRUE(files_.changeDirectory("WORK\\inner"));
    ASSERT_TRUE(files_.currentDirectory('c', path));
    // The host reports the current directory with symbolic links resolved, and the temporary
    // directory may be reached through one, hence canonical.
    EXPECT_EQ("/" + path, (fs::canonical(dir_) / "Work" / "Inner").string());
    EXPECT_TRUE(files_.changeDirectory(".."));
    EXPECT_TRUE(files_.changeDirectory(Dos(dir_)));
    EXPECT_FALSE(files_.changeDirectory("nowhere"));
    // A drive without a path is refused. The last check shows that neither refused call moved the
    // current directory.
    EXPECT_FALSE(files_.changeDirectory("c:"));
    EXPECT_EQ(fs::current_path(), fs::canonical(dir_));
}

class HostSearch : public HostFiles {
  protected:
    void SetUp() override {
        // The base SetUp must come first, since it makes the temporary directory current and the
        // files below have relative names. Writing Sub/inner.db also creates Sub.
        HostFiles::SetUp();
        for (const char* f :
             {"a.db", "B.DB", "c.txt", ".hidden.db", "noext", "ab.db", "Sub/inner.db"})
            WriteHostFile(f, "12345");
        fs::create_directory("Dir.db");
    }
    // Names keeps the order search returns, so comparing the lists checks the sorting too.
    std::vector<std::string> Names(const std::string& pattern, FileStatus& st) {
        std::vector<std::string> out;
        for (const DirEntry& e : files_.search(pattern, st)) out.push_back(e.name);
        return out;
    }
};

TEST_F(HostSearch, PatternsMatchDosStyle) {
    using V = std::vector<std::string>;
    struct Case {
        const char* pattern;
        V names;
    };
    // Expected names are in byte order: the point, then capitals, then small letters. Matching
    // ignores case. A "?" before the point may match nothing, so a?.db finds a.db as well as
    // ab.db, but it never stands for two characters, so ?.db leaves out ab.db. "*." selects names
    // without an extension, and "*" gives the same list as "*.*".
    const Case cases[] = {
        {"*.db", {".hidden.db", "B.DB", "Dir.db", "a.db", "ab.db"}},
        {"c:*.DB", {".hidden.db", "B.DB", "Dir.db", "a.db", "ab.db"}},
        {"*.*",
         {".", "..", ".hidden.db", "B.DB", "Dir.db", "Sub", "a.db", "ab.db", "c.txt", "noext"}},
        {"*",
         {".", "..", ".hidden.db", "B.DB", "Dir.db", "Sub", "a.db", "ab.db", "c.txt", "noext"}},
        {"?.db", {"B.DB", "a.db"}},
        {"a?.db", {"a.db", "ab.db"}},
        {"*.", {".", "..", "Sub", "noext"}},
        {"*.t?t", {"c.txt"}},
        {"noext", {"noext"}},
        {"SUB\\*.*", {".", "..", "inner.db"}},
    };
    for (const Case& c : cases) {
        FileStatus st = FileStatus::Cancelled;
        EXPECT_EQ(Names(c.pattern, st), c.names) << c.pattern;
        EXPECT_EQ(st, FileStatus::Ok) << c.pattern;
    }
}

TEST_F(HostSearch, EntryDetailsAndFailures) {
    FileStatus st;
    const auto entries = files_.search("*.db", st);
    // The indexes below rely on all five matches in sorted order: .hidden.db, B.DB, Dir.db, a.db,
    // ab.db.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(entries[0].hidden);  // .hidden.db
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_TRUE(entries[2].directory);  // Dir.db
    EXPECT_FALSE(entries[3].directory);
    EXPECT_FALSE(entries[3].hidden);

    // An empty list alone doesn't tell why: no match and a missing directory are both NotFound, a
    // bad pattern is InvalidName.
    EXPECT_TRUE(files_.search("*.xyz", st).empty());
    EXPECT_EQ(st, FileStatus::NotFound);
    EXPECT_TRUE(files_.search("nodir\\*.*", st).empty());
    EXPECT_EQ(st, FileStatus::NotFound);
    EXPECT_TRUE(files_.search("a|b.*", st).empty());
    EXPECT_EQ(st, FileStatus::InvalidName);

    // The root lists no "." or "..".
    bool dots = false;
    for (const DirEntry& e : files_.search("c:\\*.*", st))
        dots = dots || e.name == "." || e.name == "..";
    EXPECT_EQ(st, FileStatus::Ok);
    EXPECT_FALSE(dots);
}

TEST(PathElements, SplitsAndSkipsEmpty) {
    const char* old = std::getenv("PATH");
    // Copy the value now, because setenv may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    ::setenv("PATH", "/usr/bin::/opt/x:", 1);
    // The double and the trailing colon leave empty pieces that take no index, so /opt/x is
    // element 1 and nothing is left for 2.
    EXPECT_EQ(PathElement(0), "/usr/bin");
    EXPECT_EQ(PathElement(1), "/opt/x");
    EXPECT_EQ(PathElement(2), std::nullopt);
    EXPECT_EQ(PathElement(-1), std::nullopt);
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(SystemClockTest, TodayIsTheLocalDate) {
    const Date d = SystemClock().today();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // tm counts years from 1900 and months from 0, so March is 2 there and 3 in Date.
    EXPECT_EQ(d.year, tm.tm_year + 1900);
    EXPECT_EQ(d.month, tm.tm_mon + 1);
    EXPECT_EQ(d.day, tm.tm_mday);
}


TEST_F(HostFiles, AdvisoryLockIsExclusiveUntilReleased) {
    WriteHostFile("locked.db", std::string(1024, '\0'));
    LockStatus st = LockStatus::Unavailable;
    auto first = files_.lockFile("locked.db", st);
    ASSERT_EQ(st, LockStatus::Held);
    ASSERT_TRUE(first);
    // A second holder (a descriptor of its own, as another process has) waits in vain.
    auto second = files_.lockFile("LOCKED.DB", st);
    EXPECT_EQ(st, LockStatus::Busy);
    EXPECT_FALSE(second);
    // Destroying the lock object releases the lock, so the next attempt succeeds.
    first.reset();
    second = files_.lockFile("locked.db", st);
    EXPECT_EQ(st, LockStatus::Held);
    EXPECT_TRUE(second);

    // With no host file to lock, the result is Unavailable, which callers can tell from Busy.
    EXPECT_FALSE(files_.lockFile("missing.db", st));
    EXPECT_EQ(st, LockStatus::Unavailable);
    EXPECT_FALSE(files_.lockFile("nul:", st));
    EXPECT_EQ(st, LockStatus::Unavailable);
}

TEST(MemoryFiles, LockIsAlwaysHeld) {
    MemoryFileSystem files;
    LockStatus st = LockStatus::Busy;
    // Unlike on the host, x.db was never created and two holders may have it at once.
    auto a = files.lockFile("x.db", st);
    EXPECT_EQ(st, LockStatus::Held);
    auto b = files.lockFile("x.db", st);
    EXPECT_EQ(st, LockStatus::Held);
    EXPECT_TRUE(a && b);
}

}  // namespace
}  // namespace vellumar
