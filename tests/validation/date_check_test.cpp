// The date check used for date list items and range limits.
#include "validation/date_check.h"

#include <gtest/gtest.h>

namespace vellumar {
namespace {

// An empty or blank text passes, since no date is given. Slashes, dashes and blanks all separate
// the parts, but a doubled slash fails, and the year may go up to 3000.
TEST(DateCheckTest, AcceptsDatesAndRefusesTheRest) {
    struct Case {
        const char* text;
        // Allows the search forms: "<1/1/85" passes only with it. Both ends of a range must be
        // full dates, so "1/1/85..2/1" fails.
        bool find;
        bool valid;
    } cases[] = {
        {"", false, true},
        {"   ", false, true},
        {"12/25/84", false, true},
        {"12-25-1985", false, true},
        {" 12 25 85 ", false, true},
        {"13/1/85", false, false},
        {"1/32/85", false, false},
        {"1/1/3001", false, false},
        {"1/1/3000", false, true},
        {"1/1/30000", false, false},
        {"<1/1/85", false, false},
        {"<1/1/85", true, true},
        {"1/1/85..2/1/85", true, true},
        {"1/1/85..2/1", true, false},
        {"12/25", false, false},
        {"0/1/85", false, false},
        {"12/25/85x", false, false},
        {"12//25/85", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateCheck(c.text, c.find), c.valid) << c.text << (c.find ? " (find)" : "");
    }
}

}  // namespace
}  // namespace vellumar
