/*
 * Calls the rules behind the print settings directly, with no screen or database, to check how a
 * typed paper length becomes stored text, when labels print side by side and how setting codes are
 * named.
 */
#include <gtest/gtest.h>

#include "output/print_settings.h"

namespace vellumar {
namespace {

TEST(PaperLengthRule, ByForm) {
    struct Case {
        std::string typed;
        int form;
        std::string stored;
    };
    // The form sets the limit: 127 for form 1, 99 for forms 2, 5 and 7, while form 0 keeps even
    // 999. Zero, blanks or a broken number such as "1 2" become 66, and shorter numbers are padded
    // on the left to three characters.
    const Case cases[] = {
        {"200", 1, "127"}, {"127", 1, "127"}, {"128", 1, "127"}, {"200", 2, " 99"},
        {"100", 7, " 99"}, {"99", 5, " 99"},  {"200", 0, "200"}, {"999", 0, "999"},
        {"0", 1, " 66"},   {"", 2, " 66"},    {"  ", 0, " 66"},  {"1", 1, "  1"},
        {" 12", 2, " 12"}, {"1 2", 1, " 66"}, {"66", 1, " 66"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + "/" + std::to_string(c.form));
        EXPECT_EQ(ApplyPaperLengthRule(c.typed, c.form), c.stored);
    }
    EXPECT_EQ(PaperLengthLines(" 99"), 99);
    EXPECT_EQ(PaperLengthLines("66"), 66);
    EXPECT_EQ(PaperLengthLines("x"), 66);
}

TEST(Labels, AcrossOnlyWithAWidth) {
    struct Case {
        std::string labels, width;
        int across, columns;
    };
    // Without a usable width the label count is ignored: "3" with "0" gives one label and 0
    // columns. A missing or zero count falls back to one label but keeps the width.
    const Case cases[] = {
        {"3", "30", 3, 30}, {"3", "", 1, 0},  {"3", "  ", 1, 0}, {"3", "0", 1, 0},
        {"0", "30", 1, 30}, {"", "30", 1, 30}, {"9", "5", 9, 5},  {"1", "40", 1, 40},
    };
    for (const Case& c : cases) {
        PrintSettings s;
        s.labels = c.labels;
        s.labelWidth = c.width;
        SCOPED_TRACE(c.labels + "/" + c.width);
        EXPECT_EQ(LabelsAcross(s), c.across);
        EXPECT_EQ(LabelWidthColumns(s), c.columns);
    }
}

TEST(SettingNames, PaddedToTheirColumns) {
    EXPECT_EQ(LineSpacingName(0), "Normal (6 lpi) ");
    EXPECT_EQ(LineSpacingName(1), "Dense (8 lpi)  ");
    EXPECT_EQ(CharSpacingName(0), "Wide (5 cpi)             ");
    EXPECT_EQ(CharSpacingName(1), "Wide compressed (8.5 cpi)");
    EXPECT_EQ(CharSpacingName(2), "Normal (10 cpi)          ");
    EXPECT_EQ(CharSpacingName(3), "Compressed (17 cpi)      ");
    EXPECT_EQ(PauseName(0), "No             ");
    EXPECT_EQ(PauseName(1), "Yes            ");
}

}  // namespace
}  // namespace vellumar
