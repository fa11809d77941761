/*
 * Checks HostPrinterDevice against real files and child processes. The environment variable of a
 * printer names its target, either a file path or, after a leading |, a command; open looks it up,
 * write passes the bytes on and close reports how the command ended. Failures go to a
 * DeviceErrorHandler, whose answer decides between another attempt and giving up. Tests therefore
 * set the variable before they call open.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace vellumar {
namespace {

namespace fs = std::filesystem;

// Keeps each reported code and answers Retry for the first retries calls, then Fail. With 2 the
// answers are Retry, Retry, Fail, which leaves three codes.
class CountingHandler : public DeviceErrorHandler {
  public:
    explicit CountingHandler(int retries = 0) : retries_(retries) {}
    DeviceErrorAnswer onDeviceError(int code) override {
        codes.push_back(code);
        return retries_-- > 0 ? DeviceErrorAnswer::Retry : DeviceErrorAnswer::Fail;
    }
    std::vector<int> codes;

  private:
    int retries_;
};

// Sets the printer targets for one test and puts the environment back after it.
class Printer : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"VELLUMAR_LPT1", "VELLUMAR_LPT2"}) {
            const char* old = std::getenv(v);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv.
            // nullopt marks a variable that was not set, as distinct from one set to an empty
            // string.
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(v);
        }
        std::string tmpl = (fs::temp_directory_path() / "vellumar-lpt-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so it needs a modifiable
        // buffer.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(dir_);
    }
    // Gives an empty string when the file is missing.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The second open must add to the file, not truncate it: 6 bytes and then 3 make 9. Line ends and
// the form feed arrive unchanged.
TEST_F(Printer, FileTargetIsAppendedTo) {
    const fs::path out = dir_ / "lpt2.prn";
    ::setenv("VELLUMAR_LPT2", out.c_str(), 1);
    CountingHandler handler;
    HostPrinterDevice lpt(&handler);
    ASSERT_TRUE(lpt.open("lpt2:"));
    EXPECT_TRUE(lpt.write(std::string("one\r\n\x0C", 6)));
    lpt.close();
    ASSERT_TRUE(lpt.open("LPT2:"));
    EXPECT_TRUE(lpt.write("two"));
    lpt.close();
    EXPECT_EQ(Read(out), std::string("one\r\n\x0Ctwo", 9));
    EXPECT_TRUE(handler.codes.empty());
}

TEST_F(Printer, CommandTargetGetsTheBytes) {
    const fs::path out = dir_ / "piped.txt";
    ::setenv("VELLUMAR_LPT1", ("|tee " + out.string()).c_str(), 1);
    HostPrinterDevice lpt;
    ASSERT_TRUE(lpt.open("LPT1:"));
    EXPECT_TRUE(lpt.write("hello \xC4\xD9"));
    // Reading the file before this call could find it missing or incomplete.
    EXPECT_TRUE(lpt.close());  // waits for the command
    EXPECT_EQ(Read(out), "hello \xC4\xD9");
}

TEST_F(Printer, CommandWordsReachNoShell) {
    // The redirection is two arguments of cat, which fails on them: no shell
    // ever makes the file.
    const fs::path out = dir_ / "never.txt";
    ::setenv("VELLUMAR_LPT1", ("|cat > " + out.string()).c_str(), 1);
    HostPrinterDevice lpt;
    ASSERT_TRUE(lpt.open("prn"));
    // The result is ignored because it depends on whether cat has already quit.
    lpt.write("x");
    EXPECT_FALSE(lpt.close());
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Printer, CommandExitStatusIsTheOutcome) {
    ::setenv("VELLUMAR_LPT2", "|sh -c exit 3", 1);  // sh runs "exit" alone: status 0
    HostPrinterDevice lpt;
    ASSERT_TRUE(lpt.open("LPT2"));
    EXPECT_TRUE(lpt.close());
    ::setenv("VELLUMAR_LPT2", "|false", 1);
    ASSERT_TRUE(lpt.open("LPT2:"));
    // The command did start, so open succeeds and its non-zero status shows only at close.
    EXPECT_FALSE(lpt.close());
    // A program that cannot be started does not respond.
    ::setenv("VELLUMAR_LPT2", "|no-such-program-of-vellumar", 1);
    CountingHandler handler;
    lpt.setDeviceErrorHandler(&handler);
    EXPECT_FALSE(lpt.open("LPT2:"));
    // A failed start is already reported by open, with code -1.
    EXPECT_EQ(handler.codes, (std::vector<int>{-1}));
}

TEST(PrinterNames, DevicesAreKnownInAnyCase) {
    for (const char* name : {"LPT1:", "lpt1", "LPT2", "lpt2:", "PRN", "prn:", "Prn"})
        EXPECT_TRUE(IsPrinterDeviceName(name)) << name;
    // At most one colon may follow the name; a drive prefix, an extension or another port number
    // makes it something else.
    for (const char* name : {"LPT3:", "COM1:", "prn.txt", "c:lpt1", "", "lpt1::"})
        EXPECT_FALSE(IsPrinterDeviceName(name)) << name;
}

TEST_F(Printer, MissingTargetIsNotResponding) {
    // SetUp has cleared both variables, so LPT1 has no target here.
    CountingHandler failAtOnce;
    HostPrinterDevice lpt(&failAtOnce);
    EXPECT_FALSE(lpt.open("LPT1:"));
    EXPECT_EQ(failAtOnce.codes, (std::vector<int>{-1}));
    EXPECT_FALSE(lpt.write("x"));

    // Retry asks again; an unknown device is never a printer.
    CountingHandler retryTwice(2);
    lpt.setDeviceErrorHandler(&retryTwice);
    EXPECT_FALSE(lpt.open("COM1:"));
    // One report for the first attempt and one for each of the two retries.
    EXPECT_EQ(retryTwice.codes, (std::vector<int>{-1, -1, -1}));

    // A target that cannot be opened does not respond either.
    ::setenv("VELLUMAR_LPT1", (dir_ / "no" / "such" / "dir").c_str(), 1);
    CountingHandler again;
    lpt.setDeviceErrorHandler(&again);
    EXPECT_FALSE(lpt.open("LPT1:"));
    EXPECT_EQ(again.codes, (std::vector<int>{-1}));
}

// The failed write must come back as false and reach the handler; an unhandled SIGPIPE would end
// the test program instead.
TEST_F(Printer, CommandThatQuitsFailsTheWrite) {
    ::setenv("VELLUMAR_LPT1", "|true", 1);
    CountingHandler handler;
    HostPrinterDevice lpt(&handler);
    ASSERT_TRUE(lpt.open("LPT1:"));
    // More than a pipe holds: the write waits until the command has quit unread.
    EXPECT_FALSE(lpt.write(std::string(1 << 20, 'x')));
    EXPECT_EQ(handler.codes, (std::vector<int>{-1}));
}

}  // namespace
}  // namespace vellumar
