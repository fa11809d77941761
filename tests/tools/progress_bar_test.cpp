/*
 * Compares the exact bytes a ProgressBar writes to a temporary file, once with its terminal flag
 * true and once with it false.
 */
#include "tools/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vellumar {
namespace {

std::string Written(std::FILE* f) {
    // The flush and rewind must come before reading, as a stream cannot turn from writing to
    // reading without repositioning.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
}

TEST(ProgressBar, DrawsOnATerminalAndWipesAtTheEnd) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        ProgressBar bar(f, true);
        bar.Show(1, 2);
        bar.Show(2, 2);  // the last step is always drawn
    }
    // One of two steps fills 15 of the 30 cells.
    const std::string half = "\r[" + std::string(15, '#') + std::string(15, ' ') + "] 1 of 2";
    const std::string full = "\r[" + std::string(30, '#') + "] 2 of 2";
    EXPECT_EQ(Written(f), half + full + "\r\033[K");
    std::fclose(f);
}

TEST(ProgressBar, WritesNothingOffATerminal) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        ProgressBar bar(f, false);
        bar.Show(1, 2);
        bar.Done();
    }
    EXPECT_EQ(Written(f), "");
    std::fclose(f);
}

}  // namespace
}  // namespace vellumar
