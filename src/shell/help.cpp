/*
 * Shows one page of help text over the right part of the screen, then puts back the screen, the
 * drive, the directories and the help topic. ShowHelp turns the topic into a byte offset, and
 * readPage tries tryRead in the current directory and then in the PATH directories in turn. That
 * search changes real drives and directories, so readPage notes what it leaves in changed_ and
 * ShowHelp restores it after the key wait.
 */
#include "shell/help.h"

#include <array>

namespace vellumar {

namespace {

constexpr int WindowTop = 1;
constexpr int WindowLeft = 20;
constexpr int WindowBottom = 23;
constexpr int WindowRight = 79;
constexpr int TextWidth = 60;
constexpr std::uint8_t HelpAttr = 7;
constexpr std::uint8_t CloseAttr = 15;
constexpr int CloseColumn = 44;
constexpr int CloseCount = 32;

bool HasDrive(const std::string& dir) {
    return dir.size() >= 2 && dir[1] == ':' &&
           ((dir[0] >= 'a' && dir[0] <= 'z') || (dir[0] >= 'A' && dir[0] <= 'Z'));
}

// One case for each letter, so that "C:" and "c:" elements in PATH share one entry in changed_.
char LowerDrive(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The cast keeps the low 16 bits: topic 3 gives 2852, while topic 47 gives 65596, which wraps to
// 60.
std::uint16_t HelpPageOffset(int topic) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(topic - 1) * HelpPageBytes);
}

// No value means the file could not be opened, so the search goes on. An empty string means it was
// opened but gave no bytes of this page, and that ends the search.
std::optional<std::string> HelpViewer::tryRead(std::uint16_t offset) {
    FileStatus status = FileStatus::Ok;
    std::unique_ptr<BlockFile> file = files_.openBlockFile(HelpFileName, status);
    if (!file || status != FileStatus::Ok) return std::nullopt;

    // The page lies in the blocks from the one holding its first byte to the
    // one holding its last; the file may end anywhere before.
    const std::uint32_t first = offset / BlockSize + 1;
    // Blocks count from 1. Without the - 1, a page ending exactly at a block's end would ask for
    // one block too many.
    const std::uint32_t last = (offset + HelpPageBytes - 1) / BlockSize + 1;
    const std::uint32_t whole = file->blockCount();
    std::string bytes;
    std::array<std::uint8_t, BlockSize> buf{};
    for (std::uint32_t n = first; n <= last; ++n) {
        if (file->readBlock(n, buf.data()) != FileStatus::Ok) break;
        std::size_t size = BlockSize;
        if (n > whole) {
            // The file's last, partial block reads with zeros after its end.
            while (size > 0 && buf[size - 1] == 0) --size;
        }
        bytes.append(reinterpret_cast<const char*>(buf.data()), size);
        if (size < BlockSize) break;
    }
    // Reading began at a block boundary, so the bytes in front of the page are dropped.
    std::size_t skip = offset % BlockSize;
    if (bytes.size() <= skip) return std::string();
    return bytes.substr(skip, HelpPageBytes);
}

std::optional<std::string> HelpViewer::readPage(std::uint16_t offset) {
    if (auto page = tryRead(offset)) return page;
    const char startDrive = files_.currentDrive();
    std::string startDir;
    files_.currentDirectory(startDrive, startDir);
    for (int index = 0;; ++index) {
        std::optional<std::string> dir = pathElement(index);
        if (!dir) return std::nullopt;
        if (dir->empty()) continue;
        // Each element is taken from where the viewer started, so that a
        // relative element does not depend on the one tried before it.
        files_.changeDirectory(std::string(1, startDrive) + ":\\" + startDir);
        char drive = startDrive;
        if (HasDrive(*dir)) {
            drive = LowerDrive((*dir)[0]);
            if (!files_.selectDrive(drive)) continue;
        }
        bool noted = false;
        for (const auto& c : changed_) noted = noted || c.first == drive;
        // Only the first directory seen on a drive is kept, and it is read before the change
        // below; noting a later one would restore a PATH directory instead of the user's.
        if (!noted) {
            std::string before;
            if (files_.currentDirectory(drive, before)) changed_.emplace_back(drive, before);
        }
        if (!files_.changeDirectory(*dir)) continue;
        if (auto page = tryRead(offset)) return page;
    }
}

void HelpViewer::drawPage(const std::string& bytes) {
    for (int k = 1; k <= HelpLines; ++k) {
        std::size_t at = static_cast<std::size_t>(k - 1) * HelpLineBytes;
        if (at >= bytes.size()) break;
        std::string line = bytes.substr(at, TextWidth);
        screen_.PutText(HelpAttr, k, WindowLeft, line);
    }
    screen_.SetAttributes(CloseAttr, WindowBottom, CloseColumn, CloseCount);
}

void HelpViewer::drawNotFound() {
    screen_.ScrollUp(0, 2, WindowLeft, 22, WindowRight, HelpAttr);
    screen_.PutChars(10, 21, "The help file VELLUMAR.HLP was not found on the current");
    screen_.PutChars(12, 21, "drive and directory.  To cancel, press Esc.");
}

void HelpViewer::ShowHelp() {
    if (keys_.HelpTopic == 0) return;
    const int topic = keys_.HelpTopic;
    SavedRect saved = screen_.SaveRect(WindowTop, WindowLeft, WindowBottom, WindowRight);
    const char startDrive = files_.currentDrive();
    std::string startDir;
    const bool haveStart = files_.currentDirectory(startDrive, startDir);
    changed_.clear();

    // An abort inside unwinds only to this point, so the restoring after the call still runs.
    errors_.RunWithRecovery([&] {
        std::optional<std::string> page;
        {
            // The destructor gives the caller's mode and flag back on an abort too, and before the
            // key wait begins.
            struct SoftFail {
                DevicePrompt& d;
                bool mode = d.SoftFailMode, seen = d.CriticalErrorSeen;
                ~SoftFail() {
                    d.SoftFailMode = mode;
                    d.CriticalErrorSeen = seen;
                }
            } softFail{device_};
            device_.SoftFailMode = true;
            // A flag left set would make the first device error fail without asking.
            device_.CriticalErrorSeen = false;
            page = readPage(HelpPageOffset(topic));
        }

        if (page)
            drawPage(*page);
        else
            drawNotFound();

        // With topic 0 a nested ShowHelp returns at once, so F1 cannot open a second window over
        // this one.
        keys_.HelpTopic = 0;
        struct Restore {
            KeyReader& keys;
            int topic;
            ~Restore() { keys.HelpTopic = topic; }
        } restore{keys_, topic};
        for (;;) {
            int k = keys_.GetKey();
            if (k == key::Esc || k == key::Enter || k == key::F10) break;
        }
    });

    for (const auto& [drive, dir] : changed_) {
        files_.selectDrive(drive);
        files_.changeDirectory(std::string(1, drive) + ":\\" + dir);
    }
    changed_.clear();
    // The starting drive comes last, because the loop above selects other drives.
    files_.selectDrive(startDrive);
    if (haveStart) files_.changeDirectory(std::string(1, startDrive) + ":\\" + startDir);
    screen_.RestoreRect(saved);
}

}  // namespace vellumar
