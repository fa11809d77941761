/*
 * Redraws one terminal line in place by returning the cursor to its start, and erases it only if
 * something was drawn.
 */
#include "tools/progress_bar.h"

#include <string>

namespace vellumar {

void ProgressBar::Show(std::uint32_t done, std::uint32_t total) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    // The final count passes the time limit, so the bar can reach its full width.
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total) return;
    last_ = now;
    constexpr int Width = 30;
    std::string bar = "\r[";
    // Widened to 64 bits first, as done * 30 overflows 32 bits from about 143 million; 2 of 5
    // fills 12 cells.
    const int filled = total == 0 ? 0 : static_cast<int>(std::uint64_t{done} * Width / total);
    for (int i = 0; i < Width; ++i) bar.push_back(i < filled ? '#' : ' ');
    bar += "] " + std::to_string(done);
    if (total != 0) bar += " of " + std::to_string(total);
    std::fputs(bar.c_str(), out_);
    std::fflush(out_);
    shown_ = true;
}

void ProgressBar::Done() {
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = false;
}

}  // namespace vellumar
