#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/files.h"

namespace vellumar {

namespace {

// The environment variable naming the target of a printer device, or nothing
// for a name that is no printer.
const char* TargetVariable(const std::string& device) {
    std::string d;
    for (char c : device) d.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    if (!d.empty() && d.back() == ':') d.pop_back();
    if (d == "LPT1" || d == "PRN") return "VELLUMAR_LPT1";
    if (d == "LPT2") return "VELLUMAR_LPT2";
    return nullptr;
}

}  // namespace

HostPrinterDevice::HostPrinterDevice(DeviceErrorHandler* handler) : handler_(handler) {
    std::signal(SIGPIPE, SIG_IGN);
}

HostPrinterDevice::~HostPrinterDevice() {
    close();
}

bool HostPrinterDevice::fail() {
    return handler_ != nullptr && handler_->onDeviceError(-1) == DeviceErrorAnswer::Retry;
}

bool HostPrinterDevice::open(const std::string& device) {
    close();
    const char* variable = TargetVariable(device);
    for (;;) {
        const char* target = variable != nullptr ? std::getenv(variable) : nullptr;
        if (target != nullptr && target[0] == '|') {
            pipe_ = ::popen(target + 1, "w");
            if (pipe_ != nullptr) return true;
        } else if (target != nullptr && target[0] != 0) {
            fd_ = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd_ >= 0) return true;
        }
        if (!fail()) return false;
    }
}

bool HostPrinterDevice::write(const std::string& bytes) {
    if (fd_ < 0 && pipe_ == nullptr) return false;
    // Written straight to the descriptor (a pipe's too) so a failure is seen at once.
    const int fd = pipe_ != nullptr ? ::fileno(pipe_) : fd_;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (!fail()) return false;
    }
    return true;
}

void HostPrinterDevice::close() {
    if (pipe_ != nullptr) {
        ::pclose(pipe_);
        pipe_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace vellumar
