// A progress bar for long batch runs, drawn on one line of a terminal
// ("[#####               ]  1,234 of 5,000") and wiped when the run ends.
// Off the terminal (a log file, a pipe) it writes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace vellumar {

class ProgressBar {
  public:
    // Draws on `out` when `terminal` is set.
    ProgressBar(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
    ~ProgressBar() { Done(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // done of total (total 0: unknown); redrawn at most ten times a second.
    void Show(std::uint32_t done, std::uint32_t total);
    // Wipes the bar.
    void Done();

  private:
    std::FILE* out_;
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace vellumar
