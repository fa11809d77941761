/*
 * Sends printer output to a file or a command that an environment variable names for the device.
 * Opening either one leaves a descriptor in fd_, so writing works the same for both. For a command
 * the descriptor is a pipe to its standard input, and child_ holds the process until close
 * collects its exit status. When opening or writing fails, the device error handler decides
 * whether to try again.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/files.h"

extern char** environ;

namespace vellumar {

namespace {

// Folds ASCII letters to upper case and drops one final colon, so "lpt1:" becomes "LPT1".
std::string DeviceStem(const std::string& device) {
    std::string d;
    for (char c : device) d.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    if (!d.empty() && d.back() == ':') d.pop_back();
    return d;
}

// The environment variable naming the target of a printer device, or nothing
// for a name that is no printer.
const char* TargetVariable(const std::string& device) {
    const std::string d = DeviceStem(device);
    if (d == "LPT1" || d == "PRN") return "VELLUMAR_LPT1";
    if (d == "LPT2") return "VELLUMAR_LPT2";
    return nullptr;
}

// The blank-separated words of a command target.
std::vector<std::string> Words(const std::string& text) {
    // No shell takes part, so quotes are not special: they stay in the words, and a quoted blank
    // still splits.
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

bool IsPrinterDeviceName(const std::string& name) {
    return TargetVariable(name) != nullptr;
}

HostPrinterDevice::HostPrinterDevice(DeviceErrorHandler* handler) : handler_(handler) {
    // Without this, writing to a command that has already ended would kill the program; now the
    // write fails with EPIPE and reaches the handler. The setting holds for the whole process.
    std::signal(SIGPIPE, SIG_IGN);
}

HostPrinterDevice::~HostPrinterDevice() {
    close();
}

bool HostPrinterDevice::fail() {
    // True means try again; with no handler the failure is final.
    return handler_ != nullptr && handler_->onDeviceError(-1) == DeviceErrorAnswer::Retry;
}

bool HostPrinterDevice::startCommand(const std::string& command) {
    std::vector<std::string> words = Words(command);
    if (words.empty()) return false;
    int fds[2];
    // Close-on-exec keeps the write end out of the command, which would otherwise hold its own
    // input open and never see it end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // These pointers lead into words, which must stay unchanged until the spawn call returns.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return false;
    }
    fd_ = fds[1];
    child_ = pid;
    return true;
}

bool HostPrinterDevice::open(const std::string& device) {
    close();
    const char* variable = TargetVariable(device);
    // The variable is read afresh on each try. An unknown device or an unset or empty variable
    // also goes to the handler, like a failed open.
    for (;;) {
        const char* target = variable != nullptr ? std::getenv(variable) : nullptr;
        if (target != nullptr && target[0] == '|') {
            if (startCommand(target + 1)) return true;
        } else if (target != nullptr && target[0] != 0) {
            fd_ = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd_ >= 0) return true;
        }
        if (!fail()) return false;
    }
}

bool HostPrinterDevice::write(const std::string& bytes) {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    // A write may take only part: if 4 of 10 bytes go out, the next pass offers the other 6. A
    // retry resumes there too, so nothing accepted is sent twice.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (!fail()) return false;
    }
    return true;
}

bool HostPrinterDevice::close() {
    bool ok = true;
    // The pipe must close before the wait: a command that reads to the end of its input would
    // otherwise never finish.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (child_ > 0) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(child_, &status, 0);
        } while (r < 0 && errno == EINTR);
        // A command ended by a signal or with a nonzero status makes close return false.
        ok = r == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        child_ = -1;
    }
    return ok;
}

}  // namespace vellumar
