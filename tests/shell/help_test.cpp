/*
 * Runs the help viewer on real files in a temporary directory and checks which page it draws,
 * where it finds the file, which keys close it and what it puts back. The viewer tests set
 * keys.HelpTopic and call ShowHelp, either with a closing key in the script or through
 * ShowAndStop, which leaves the page up for inspection. The last two tests check the page offsets
 * and the packed help file without a viewer.
 */
#include "shell/help.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/headless.h"
#include "shell_fixture.h"

namespace vellumar::test {
namespace {

namespace fs = std::filesystem;

// A help page whose line k reads "p<page> l<k>" followed by filler letters.
std::string MakePage(int page) {
    std::string bytes;
    for (int k = 1; k <= HelpLines; ++k) {
        // A line is 60 characters plus \r\n, 62 bytes in all, and the filler shifts by one letter
        // from line to line, so text taken from a neighbouring line or column does not match.
        std::string line = "p" + std::to_string(page) + " l" + std::to_string(k) + " ";
        while (line.size() < 60) line.push_back(static_cast<char>('a' + (line.size() + k) % 26));
        bytes += line + "\r\n";
    }
    return bytes;
}

class HelpTest : public ShellTest {
  protected:
    HostFileSystem files;
    HelpViewer viewer{screen, keys, files, errors, device};
    fs::path start, root;

    void SetUp() override {
        ShellTest::SetUp();
        start = fs::current_path();
        // The process id keeps test processes that run at the same time out of each other's files.
        root = fs::temp_directory_path() / ("vellumar_help_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "here");
        fs::create_directories(root / "elsewhere");
        fs::current_path(root / "here");
        // With no search path by default, the PATH of the machine running the tests has no effect.
        viewer.pathElement = [](int) { return std::optional<std::string>(); };
        keys.showHelp = [this] { viewer.ShowHelp(); };  // F1 inside the viewer comes back here
        // Something under the window to be restored afterwards.
        for (int r = 0; r < 25; ++r) Paint(r, 3);
    }
    void TearDown() override {
        // The working directory lies inside root, so it is left before root is removed.
        fs::current_path(start);
        fs::remove_all(root);
    }
    void WriteHelp(const fs::path& dir, int pages) {
        std::ofstream out(dir / "VELLUMAR.HLP", std::ios::binary);
        for (int p = 1; p <= pages; ++p) out << MakePage(p);
    }
    // Shows help and stops while the page is up (the script ends there).
    void ShowAndStop(const std::string& keysBefore = "") {
        console.pushKeys(keysBefore);
        // Without a closing key the viewer runs out of script while it waits, and the exception
        // leaves the drawn page on the console.
        EXPECT_THROW(viewer.ShowHelp(), ScriptEnded);
    }
    std::string Cells(int row, int col, int count) const { return Row(row).substr(col, count); }
};

TEST_F(HelpTest, ShowsThePageOfTheTopicWithItsAttributes) {
    WriteHelp(root / "here", 3);
    keys.HelpTopic = 2;
    ShowAndStop();
    const std::string page = MakePage(2);
    for (int k = 1; k <= HelpLines; ++k) {
        EXPECT_EQ(Cells(k, 20, 60), page.substr((k - 1) * 62, 60)) << k;
        EXPECT_EQ(console.cell(k, 20).attr, 7) << k;
    }
    for (int c = 20; c < 80; ++c)
        EXPECT_EQ(console.cell(23, c).attr, c >= 44 && c <= 75 ? 15 : 7) << c;
    EXPECT_EQ(console.cell(0, 20).ch, 'a' + 20 % 26);  // row 0 untouched
    EXPECT_EQ(console.cell(5, 19).attr, 3);            // left of the window untouched
}

TEST_F(HelpTest, OnlyEscEnterAndF10CloseItAndEverythingIsRestored) {
    WriteHelp(root / "here", 1);
    std::string before[25];
    for (int r = 0; r < 25; ++r) before[r] = Row(r);
    for (const char* closer : {"{Esc}", "{Enter}", "{F10}"}) {
        keys.HelpTopic = 1;
        // The keys before the closer must leave the page up. F1 calls ShowHelp again from inside,
        // and with a single closer in the script, a second page waiting for a key of its own would
        // make the script run out.
        console.pushKeys(std::string("x{F2}{F1}{PgDn}{Snap}") + closer);
        viewer.ShowHelp();
        EXPECT_EQ(console.keysLeft(), 0u);
        EXPECT_EQ(keys.HelpTopic, 1) << closer;
        for (int r = 0; r < 25; ++r) EXPECT_EQ(Row(r), before[r]) << closer << " row " << r;
        EXPECT_NE(console.snapshots().back().find("p1 l1 "), std::string::npos) << closer;
    }
    EXPECT_EQ(fs::current_path(), root / "here");
}

TEST_F(HelpTest, TopicZeroShowsNothing) {
    WriteHelp(root / "here", 1);
    keys.HelpTopic = 0;
    console.pushKeys("{Esc}");
    viewer.ShowHelp();
    // The Esc still waiting shows that no key was read.
    EXPECT_EQ(console.keysLeft(), 1u);
}

TEST_F(HelpTest, NotFoundText) {
    keys.HelpTopic = 1;
    ShowAndStop();
    for (int r = 2; r <= 22; ++r) {
        for (int c = 20; c < 80; ++c) EXPECT_EQ(console.cell(r, c).attr, 7);
        if (r != 10 && r != 12) {
            EXPECT_EQ(Cells(r, 20, 60), std::string(60, ' ')) << r;
        }
    }
    EXPECT_EQ(Cells(10, 21, 55), "The help file VELLUMAR.HLP was not found on the current");
    EXPECT_EQ(Cells(12, 21, 43), "drive and directory.  To cancel, press Esc.");
    EXPECT_EQ(console.cell(1, 20).attr, 3);  // rows 1 and 23 keep what they had
    EXPECT_EQ(console.cell(23, 50).attr, 3);
}

TEST_F(HelpTest, FoundAlongPathAndTheDirectoryIsRestored) {
    WriteHelp(root / "elsewhere", 2);
    const std::string missing = (root / "missing").string(), other = (root / "elsewhere").string();
    viewer.pathElement = [&](int i) -> std::optional<std::string> {
        // A directory that does not exist is passed over, and the search goes on to the next
        // element.
        if (i == 0) return missing;
        if (i == 1) return other;
        return std::nullopt;
    };
    keys.HelpTopic = 2;
    console.pushKeys("{Snap}{Esc}");
    viewer.ShowHelp();
    EXPECT_NE(console.snapshots().at(0).find("p2 l23 "), std::string::npos);
    EXPECT_EQ(fs::current_path(), root / "here");
}

TEST_F(HelpTest, ATopicBeyondTheEndShowsNoLines) {
    WriteHelp(root / "here", 2);
    keys.HelpTopic = 3;
    ShowAndStop();
    // Page 3 would start at byte 2852, just where the two pages end, so the rows keep the painted
    // pattern.
    for (int k = 1; k <= 23; ++k) EXPECT_EQ(console.cell(k, 30).ch, 'a' + 30 % 26) << k;
}

TEST_F(HelpTest, AShortLastPageStopsAtTheEndOfTheFile) {
    {
        // Page 2 gets three whole lines and 10 bytes of the fourth, 196 bytes. The inner block
        // closes the stream, so that everything is in the file before the viewer reads it.
        std::ofstream out(root / "here" / "VELLUMAR.HLP", std::ios::binary);
        out << MakePage(1) << MakePage(2).substr(0, 62 * 3 + 10);
    }
    keys.HelpTopic = 2;
    ShowAndStop();
    EXPECT_EQ(Cells(3, 20, 6), "p2 l3 ");
    EXPECT_EQ(Cells(4, 20, 10),
              MakePage(2).substr(62 * 3, 10));  // the partial line as far as it goes
    EXPECT_EQ(console.cell(4, 30).ch, 'a' + 30 % 26);
    EXPECT_EQ(console.cell(5, 20).ch, 'a' + 20 % 26);
}

TEST(HelpPageOffsetTest, SixteenBitOffsets) {
    // Offsets wrap at 65536: topic 46 still fits with 45 * 1426 = 64170, while topic 47 gives
    // 65596 - 65536 = 60.
    const std::pair<int, unsigned> cases[] = {
        {1, 0}, {2, 1426}, {46, 45 * 1426}, {47, (46 * 1426) % 65536}, {255, (254 * 1426) % 65536}};
    for (const auto& [topic, offset] : cases) EXPECT_EQ(HelpPageOffset(topic), offset) << topic;
}

// The help file the build packs from help/.
TEST(HelpFileTest, EveryTopicHasAFramedPageWithTheClosingInstruction) {
    const char* dir = std::getenv("VELLUMAR_BUILD_DIR");
    ASSERT_NE(dir, nullptr);
    std::ifstream in(fs::path(dir) / "VELLUMAR.HLP", std::ios::binary);
    ASSERT_TRUE(in);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size() % HelpPageBytes, 0u);
    EXPECT_GE(bytes.size() / HelpPageBytes, 43u);
    for (std::size_t p = 0; p < bytes.size() / HelpPageBytes; ++p) {
        const std::string page = bytes.substr(p * HelpPageBytes, HelpPageBytes);
        for (int k = 0; k < HelpLines; ++k) EXPECT_EQ(page.substr(k * 62 + 60, 2), "\r\n") << p + 1;
        const std::string last = page.substr(22 * 62, 60);
        // These 32 characters fall in columns 44 to 75 of the window, the stretch shown in
        // attribute 15. The instruction has 20 characters, so starting at 6 leaves 6 behind it and
        // centres it there.
        EXPECT_EQ(last.substr(24, 32).find("Press Esc to return."), 6u) << "topic " << p + 1;
        EXPECT_NE(page.substr(62, 60).find_first_not_of(" \xBA"), std::string::npos)
            << "topic " << p + 1 << " has no text";
    }
}

}  // namespace
}  // namespace vellumar::test
