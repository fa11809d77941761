/*
 * Checks how errors reach the user: location codes, device messages, prompts on the bottom screen
 * row, and the jump back to a recovery point when the user cancels. Most tests push keys first,
 * then call a reporter, because the prompt reads its answer from that queue. RunWithRecovery
 * returns true when its body finished and false when the body was aborted, so its result shows
 * which way a prompt was left. Snapshots taken by a {Snap} key capture a prompt while it is still
 * up, since a continued one puts the old row back.
 */
#include <cerrno>
#include <regex>

#include "platform/cp437.h"
#include "platform/recovery.h"
#include "shell_fixture.h"

namespace vellumar::test {
namespace {

class ErrorsTest : public ShellTest {};

// ---- Location codes ----

TEST(LocationCodeTest, TwoGroupsOfFourHexDigitsStablePerPlace) {
    auto a = SourceLocation::current();
    // Must stay on a different line from a, because the last check relies on the two places having
    // different codes.
    auto b = SourceLocation::current();
    const std::string ca = LocationCode(a);
    EXPECT_TRUE(std::regex_match(ca, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"))) << ca;
    EXPECT_EQ(ca, LocationCode(a));
    EXPECT_NE(ca, LocationCode(b));  // another line is another place
}

// ---- Device messages ----

TEST(DeviceMessageTest, TableTextsPaddedToForty) {
    const std::pair<int, const char*> cases[] = {
        {-1, "The printer is not responding."},
        {0, "Remove the write protect tab."},
        {1, "Unknown disk unit."},
        {2, "Drive is not ready.  Close its door."},
        {3, "PC-DOS error: Unknown command."},
        {4, "Data Error.  The media is defective."},
        {5, "PC-DOS error: Bad request length."},
        {6, "PC-DOS error: Invalid Seek."},
        {7, "Unknown media type.  Try another disk."},
        {8, "Sector not found.  Media is defective."},
        {9, "The printer is out of paper."},
        {10, "PC-DOS error: Write fault."},
        {11, "PC-DOS error: Read fault."},
        {12, "PC-DOS error: General disk failure."},
        {99, "PC-DOS error: General disk failure."},
    };
    for (const auto& [code, text] : cases) {
        std::string expected = text;
        expected.resize(40, ' ');
        // Code 99 gives the same text as 12. The fixed width of 40 matters to the device prompt,
        // which puts its key instructions directly after the message.
        EXPECT_EQ(DeviceMessage(code), expected) << code;
    }
}

// ---- Recovery points ----

TEST_F(ErrorsTest, RecoveryPointsNestAndAbortWithoutOneEndsTheProgram) {
    // No recovery point is active yet, so there is nowhere to return to and the abort leaves as
    // ProgramExit.
    EXPECT_THROW(errors.AbortToRecovery(), ProgramExit);
    bool innerDone = false;
    const bool outer = errors.RunWithRecovery([&] {
        EXPECT_EQ(errors.RecoveryDepth(), 1);
        // The abort unwinds to the innermost point only; the outer body carries on and its own
        // call still returns true.
        const bool inner = errors.RunWithRecovery([&] { errors.AbortToRecovery(); });
        EXPECT_FALSE(inner);
        innerDone = true;
    });
    EXPECT_TRUE(outer);
    EXPECT_TRUE(innerDone);
    EXPECT_EQ(errors.RecoveryDepth(), 0);
}

// ---- CheckFile ----

TEST_F(ErrorsTest, CheckFileOkDoesNothing) {
    console.pushKeys("{Esc}");
    errors.CheckFile(true);
    // The key is still queued, so a successful check asks nothing.
    EXPECT_EQ(console.keysLeft(), 1u);
    EXPECT_EQ(flushes, 0);
    EXPECT_EQ(console.toneCount(), 0);
}

TEST_F(ErrorsTest, CheckFileEnterContinuesAndRestoresRow24) {
    Paint(24, 6);
    const std::string before = Row(24);
    // The x is ignored and {Snap} records the screen without answering, so Enter is what ends the
    // prompt.
    console.pushKeys("x{Snap}{Enter}");
    // Taken separately and passed in, so the expected message can be built from the same place.
    auto here = SourceLocation::current();
    EXPECT_TRUE(errors.RunWithRecovery([&] { errors.CheckFile(false, here); }));
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(console.toneCount(), 9);  // three beeps of three tones
    const std::string message = "Error in file (Error code " + LocationCode(here) +
                                ").  To continue, press " + Enter437 + ".";
    ASSERT_EQ(console.snapshots().size(), 1u);
    // A snapshot ends with a newline, so the backward search starts before it, at size - 2, and
    // finds the end of the row above. One past that is the start of the last row, and the message
    // begins 4 bytes further on. The text is converted first because snapshots are UTF-8.
    EXPECT_EQ(console.snapshots()[0].find(cp437::ToUtf8(message)),
              console.snapshots()[0].rfind('\n', console.snapshots()[0].size() - 2) + 1 + 4);
    EXPECT_EQ(Row(24), before);
}

TEST_F(ErrorsTest, CheckFileF10ContinuesEscAborts) {
    console.pushKeys("{F10}");
    EXPECT_TRUE(errors.RunWithRecovery([&] { errors.CheckFile(false); }));
    console.pushKeys("{Esc}");
    bool after = false;
    EXPECT_FALSE(errors.RunWithRecovery([&] {
        errors.CheckFile(false);
        // Must not be reached: Esc leaves CheckFile by unwinding, not by returning.
        after = true;
    }));
    EXPECT_FALSE(after);
}

// ---- FatalMessage and InternalError ----

TEST_F(ErrorsTest, FatalMessageWaitsForEscWithHelpOnF1) {
    int helpShown = 0;
    keys.showHelp = [&] { ++helpShown; };
    // Enter and F10, which continue after CheckFile, do not end a fatal message. F1 shows the help
    // once and goes on waiting, and Esc aborts.
    console.pushKeys("{Enter}{F10}{F1}{Snap}{Esc}");
    EXPECT_FALSE(errors.RunWithRecovery(
        [&] { errors.FatalMessage("Too many files are open.  Press Esc."); }));
    EXPECT_EQ(helpShown, 1);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(console.toneCount(), 9);
    EXPECT_EQ(console.keysLeft(), 0u);
    EXPECT_NE(console.snapshots().at(0).find("Too many files are open.  Press Esc."),
              std::string::npos);
}

TEST_F(ErrorsTest, InternalErrorTexts) {
    console.pushKeys("{Snap}{Esc}");
    // Code 2000 has a text of its own, without a location; code 7 below gets the general one.
    EXPECT_FALSE(errors.RunWithRecovery([&] { errors.InternalError(2000); }));
    const std::string memory =
        "There is not enough memory in your system to run Vellumar. Press Esc.";
    // Read after the abort: unlike a continued prompt, this one leaves its message on row 24.
    EXPECT_EQ(Shown(24, memory.size()), memory);

    console.pushKeys("{Enter}{Esc}");
    auto here = SourceLocation::current();
    EXPECT_FALSE(errors.RunWithRecovery([&] { errors.InternalError(7, here); }));
    const std::string internal = "Internal error (" + LocationCode(here) +
                                 ").             Press Esc.  Call Software Support.";
    EXPECT_EQ(Shown(24, internal.size()), internal);
    EXPECT_EQ(flushes, 2);
}

TEST_F(ErrorsTest, LocationScopeNamesTheOutermostOperation) {
    auto outer = SourceLocation::current();
    console.pushKeys("{Esc}");
    errors.RunWithRecovery([&] {
        LocationScope a(errors, outer);
        // If the inner scope replaced the place, the message would name this line instead of the
        // outer operation.
        LocationScope b(errors);  // inner: leaves the outer place in force
        errors.InternalError(3);
    });
    // The abort unwinds through both scopes, and their destructors must clear the place or later
    // errors would be blamed on this operation.
    EXPECT_FALSE(errors.operationLocation.has_value());
    const std::string internal = "Internal error (" + LocationCode(outer) + ")";
    EXPECT_EQ(Shown(24, internal.size()), internal);
}

TEST_F(ErrorsTest, ReporterFlushIsNotReentered) {
    int depth = 0;
    errors.flushStore = [&] {
        ++flushes;
        // The depth test lets just the first flush report an error, so a broken guard would show
        // as a wrong count and not as endless recursion.
        ++depth;
        // A report made while flushing does not flush again.
        if (depth == 1) errors.CheckFile(false);
        --depth;
    };
    // One Enter answers the report made inside the flush, the other the report that started it.
    console.pushKeys("{Enter}{Enter}");
    errors.RunWithRecovery([&] { errors.CheckFile(false); });
    EXPECT_EQ(flushes, 1);
}

// ---- Device-error prompt ----

TEST_F(ErrorsTest, DevicePromptOutsideSoftFail) {
    Paint(24, 6);
    const std::string before = Row(24);
    console.pushKeys("x{Snap}{Enter}");
    EXPECT_EQ(device.onDeviceError(2), DeviceErrorAnswer::Retry);
    const std::string& snap = console.snapshots().at(0);
    const std::string row24 = snap.substr(snap.rfind('\n', snap.size() - 2) + 1);
    // The device text is 36 characters long and padded to 40, hence the four blanks before the
    // instruction. The match at 4 is the same left margin as for CheckFile.
    EXPECT_EQ(row24.find("Drive is not ready.  Close its door.    To continue, press ◄──┘."), 4u)
        << row24;
    EXPECT_EQ(console.toneCount(), 9);
    EXPECT_EQ(Row(24), before);

    // Esc unwinds to the recovery point.
    console.pushKeys("{Esc}");
    EXPECT_FALSE(errors.RunWithRecovery([&] { device.onDeviceError(2); }));
    // Outside soft-fail mode Esc aborts the operation, so no flag is left for a caller to collect.
    EXPECT_FALSE(device.CriticalErrorSeen);
}

TEST_F(ErrorsTest, DevicePromptGreyPlusRetries) {
    console.pushKeys("{GreyPlus}");
    EXPECT_EQ(device.onDeviceError(-1), DeviceErrorAnswer::Retry);
}

TEST_F(ErrorsTest, DevicePromptInSoftFailModeFailsQuietlyAfterEsc) {
    device.SoftFailMode = true;
    console.pushKeys("{Snap}{Esc}");
    // No recovery point is needed here: in soft-fail mode Esc returns Fail to the caller and sets
    // CriticalErrorSeen.
    EXPECT_EQ(device.onDeviceError(4), DeviceErrorAnswer::Fail);
    EXPECT_TRUE(device.CriticalErrorSeen);
    const std::string& snap = console.snapshots().at(0);
    EXPECT_NE(
        snap.find("Data Error.  The media is defective.    Press ◄──┘.  To cancel, press Esc."),
        std::string::npos);
    // Later errors of the same operation fail at once: no beep, no key read.
    const int tones = console.toneCount();
    console.pushKeys("{Enter}");
    // CriticalErrorSeen is still set from the first prompt, so the user is not asked again for an
    // operation already cancelled.
    EXPECT_EQ(device.onDeviceError(4), DeviceErrorAnswer::Fail);
    EXPECT_EQ(console.toneCount(), tones);
    EXPECT_EQ(console.keysLeft(), 1u);
}

TEST_F(ErrorsTest, HostCallWithADeviceErrorIsRetriedThroughThePrompt) {
    int calls = 0;
    console.pushKeys("{Enter}");
    auto status = CallWithDeviceErrors(&device, true, [&] {
        if (++calls == 1) {
            // The callback signals failure by returning false with the reason in errno; EIO is
            // what brings up the device prompt here.
            errno = EIO;
            return false;
        }
        return true;
    });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, FileStatus::Ok);
    // One failed call plus the retry that Enter asked for.
    EXPECT_EQ(calls, 2);

    device.SoftFailMode = true;
    console.pushKeys("{Esc}");
    status = CallWithDeviceErrors(&device, false, [&] {
        errno = EIO;
        return false;
    });
    ASSERT_TRUE(status.has_value());
    // Failing after Esc comes back as a status of its own, so a caller can tell a cancelled call
    // from a successful one.
    EXPECT_EQ(*status, FileStatus::Cancelled);
}

// ---- Store events ----

TEST_F(ErrorsTest, BusyMark) {
    events.busy(true);
    // The mark sits in the last column of row 0, just right of the seven cells, 72 to 78, that the
    // screen tests check for the page indicator.
    EXPECT_EQ(console.cell(0, 79), (Cell{0x07, 6}));
    events.busy(false);
    EXPECT_EQ(console.cell(0, 79), (Cell{' ', 6}));
}

TEST_F(ErrorsTest, ReportingEventsShowTheirMessagesAndTopics) {
    struct Case {
        void (ShellStoreEvents::*event)();
        int topic;
        const char* text;
    };
    const Case cases[] = {
        {&ShellStoreEvents::fileDamaged, 43,
         "Warning: The file is damaged.        Press F1 for Help, or Esc to cancel."},
        {&ShellStoreEvents::compressFailed, 42,
         "The file could not be compressed.    Press F1 for Help, or Esc to cancel."},
        {&ShellStoreEvents::tooManyFiles, 0, "Too many files are open.  Press Esc."},
    };
    for (const Case& c : cases) {
        // Cleared for each case, or the topic 42 left by the second would remain for the third,
        // which expects 0.
        keys.HelpTopic = 0;
        console.pushKeys("{Snap}{Esc}");
        EXPECT_FALSE(errors.RunWithRecovery([&] { (events.*c.event)(); }));
        EXPECT_EQ(keys.HelpTopic, c.topic);
        EXPECT_EQ(Shown(24, std::string(c.text).size()), c.text);
    }
}

TEST_F(ErrorsTest, DiskFullAsksUntilEnterAndRestoresTheCells) {
    Paint(0, 6);
    Paint(23, 6);
    Paint(24, 6);
    const std::string row0 = Row(0), row23 = Row(23), row24 = Row(24);
    keys.HelpTopic = 8;
    // Esc and x do not answer the question; each starts another round of beeps. With the first
    // round that makes 3 x 9 = 27 tones, and {Snap} adds none.
    console.pushKeys("{Esc}x{Snap}{Enter}");
    events.diskFullAskCompress();
    EXPECT_EQ(console.toneCount(), 27);  // three rounds of three beeps
    EXPECT_NE(
        console.snapshots().at(0).find("Warning: The disk is full.  Press F1 for Help, or ◄──┘ to "
                                       "compress the file."),
        std::string::npos);
    // After Enter the wait text stays up and the help topic stays at 41 until diskFullDone, so the
    // saved rows and topic have to survive between the two calls.
    EXPECT_EQ(Shown(24, 13), "(Please wait)");
    EXPECT_EQ(keys.HelpTopic, 41);
    EXPECT_EQ(Row(0).substr(0, 30), "F1: Help  F2: Menu            ");
    events.diskFullDone();
    EXPECT_EQ(Row(0), row0);
    EXPECT_EQ(Row(23), row23);
    EXPECT_EQ(Row(24), row24);
    EXPECT_EQ(keys.HelpTopic, 8);
}

TEST_F(ErrorsTest, SoftFailAndCriticalErrorSeenThroughEvents) {
    // Returns the previous mode, which lets a caller put it back afterwards.
    EXPECT_FALSE(events.setSoftFail(true));
    EXPECT_TRUE(device.SoftFailMode);
    EXPECT_TRUE(events.setSoftFail(false));
    device.CriticalErrorSeen = true;
    EXPECT_TRUE(events.takeCriticalErrorSeen());
    // Taking the flag also clears it, so one error is not reported twice.
    EXPECT_FALSE(events.takeCriticalErrorSeen());
}

}  // namespace
}  // namespace vellumar::test
