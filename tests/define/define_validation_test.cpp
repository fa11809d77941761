// Validation mode of the Define Fields screen: the narrow list with the panel
// of the field under the cursor, the validation menu on F2, its refusals, and
// the whole-file check when the mode is left after a rule changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "define/define_fixture.h"

namespace vellumar::testing {
namespace {

using namespace std::string_literals;

const std::string EnterValidation = "{F2}v{Enter}";
const std::string MakeCityAList = "{Down}{F2}l{Enter}Boston{Enter}Denver{Enter}{Enter}{Esc}";
const std::string Refusal = "Validation cannot be used for calculation or summary fields.";

std::string Line(std::initializer_list<std::pair<int, std::string>> parts) {
    std::string line(80, ' ');
    for (const auto& [col, text] : parts) line.replace(col, text.size(), text);
    return line;
}
std::string MenuRow(int menu) {
    std::vector<int> markers;
    std::string row = MenuLine(MenuLabels(menu), markers);
    row.resize(80, ' ');
    return row;
}

class DefineValidationTest : public DefineFieldsTest {
  protected:
    DefineValidationTest() {
        Put(Def(name, {7}), "\x01");    // Unique
        Put(Def(amount, {7}), "\x04");  // Range, kept as typed only
        Put(Def(amount, {10, 3}), "1");
        Put(Def(amount, {10, 4}), "10");
    }

    static std::string Def(const FieldKey& f, std::initializer_list<int> rest) {
        Key key = Key().add(3).add(5).append(FieldKeyPath(f));
        for (int c : rest) key.add(c);
        return key.bytes();
    }
    static std::string Mark(int record, const FieldKey& f) {
        return Key().add(20).add(record).append(FieldKeyPath(f)).bytes();
    }
    std::vector<std::string> Keys(const std::string& level) {
        std::vector<std::string> keys;
        int ch = 0;
        store->OpenLevelNew(DatabaseChannel, level, ch);
        std::string key;
        while (store->StoreNextKey(ch, MaxKeyLength, key)) keys.push_back(key);
        store->CloseChannel(ch);
        return keys;
    }
    // The panel's columns 43 to 79 of a row, as Line() parts would put them.
    std::string Panel(int row) const { return Bytes(row, 43, 37); }
    static std::string PanelLine(std::initializer_list<std::pair<int, std::string>> parts) {
        return Line(parts).substr(43, 37);
    }

    FieldKey name = Make("Name", TextField);
    FieldKey city = Make("City", TextField);
    FieldKey amount = Make("Amount", NumberField);
};

TEST_F(DefineValidationTest, ValidateNarrowsTheListAndDrawsThePanel) {
    EXPECT_FALSE(Run(EnterValidation));
    EXPECT_EQ(Bytes(24), MenuRow(35));
    EXPECT_EQ(keys.HelpTopic, 19);
    EXPECT_EQ(Bytes(5, 0, 42), Line({{8, "\xFE"}, {10, "Name"}, {30, "Text"}}).substr(0, 42));
    EXPECT_EQ(Attrs(5, 0, 42), Fill(42, 11));
    for (int row = 2; row <= 22; ++row) {
        EXPECT_EQ(Bytes(row, 42, 1), "\xBA") << row;
        EXPECT_EQ(Attrs(row, 42, 1), Fill(1, 6)) << row;
    }
    EXPECT_EQ(Bytes(3, 46, 17), "Validation Type: ");
    EXPECT_EQ(Panel(4), PanelLine({{59, "Unique"}}));
    EXPECT_EQ(console.cursorRow(), 5);
    EXPECT_EQ(console.cursorCol(), 8);
}

TEST_F(DefineValidationTest, ListKeysMoveTheCursorAndThePanelFollows) {
    const std::string noRange(37, ' ');
    const struct {
        std::string keys;
        int row;
        std::string row4;
        std::string row7;
    } cases[] = {
        {"{Down}", 6, PanelLine({{46, "<none>"}}), noRange},
        {"{Down}{Down}", 7, PanelLine({{52, "Range"}}), PanelLine({{46, "Smallest:"}, {56, "1"}})},
        {"{Down}{Down}{Up}", 6, PanelLine({{46, "<none>"}}), noRange},
        {"{Down}{Down}{Down}{Up}{Up}{Up}", 5, PanelLine({{59, "Unique"}}), noRange},
        {"a", 7, PanelLine({{52, "Range"}}), PanelLine({{46, "Smallest:"}, {56, "1"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_FALSE(Run(EnterValidation + c.keys));
        for (int row = 5; row <= 7; ++row) {
            const bool current = row == c.row;
            EXPECT_EQ(Bytes(row, 8, 1), current ? "\xFE" : "_") << row;
            EXPECT_EQ(Attrs(row, 0, 42), Fill(42, current ? 11 : 3)) << row;
            EXPECT_EQ(Bytes(row, 42, 1), "\xBA") << row;
        }
        EXPECT_EQ(Panel(4), c.row4);
        EXPECT_EQ(Panel(7), c.row7);
        EXPECT_EQ(Panel(8), c.row == 7 ? PanelLine({{46, "Largest :"}, {56, "10"}}) : noRange);
        EXPECT_EQ(console.cursorRow(), c.row);
        EXPECT_EQ(Bytes(24), MenuRow(35));
    }
}

TEST_F(DefineValidationTest, CalculationsSummariesAndLinkedFieldsAreRefused) {
    for (const int type : {static_cast<int>(CalculationField), static_cast<int>(SummaryField),
                           static_cast<int>(LinkedNumber)}) {
        SCOPED_TRACE(type);
        const FieldKey other = Make("Zed", type);
        // Z jumps to the field; F2 refuses instead of running the menu, so
        // "l" and Enter that follow are list keys and store nothing.
        EXPECT_FALSE(Run(EnterValidation + "z{F2}"));
        EXPECT_EQ(Message(23), Refusal);
        EXPECT_EQ(Attrs(23, 3, 1), Fill(1, 14));
        EXPECT_EQ(Bytes(24), MenuRow(35));
        EXPECT_FALSE(Run(EnterValidation + "z{F2}l{Enter}"));
        EXPECT_FALSE(Exists(Def(other, {7})));
        EXPECT_FALSE(Exists(Def(other, {9})));
        // The next key takes the refusal away.
        EXPECT_EQ(Bytes(23), std::string(80, '\xC4'));
        store->StoreDelete(DatabaseChannel, Key().add(3).add(5).append(FieldKeyPath(other)));
    }
}

TEST_F(DefineValidationTest, MakingCityAListThroughTheMenusStoresItsItems) {
    EXPECT_FALSE(Run(EnterValidation + MakeCityAList));
    EXPECT_EQ(Keys(Def(city, {9})),
              (std::vector<std::string>{MakeComponent("Boston"), MakeComponent("Denver")}));
    EXPECT_EQ(Get(Key(Def(city, {9})).add("Boston")), "Boston");
    EXPECT_EQ(Get(Key(Def(city, {9})).add("Denver")), "Denver");
    EXPECT_EQ(Get(Def(city, {7})), "\x02");
    EXPECT_TRUE(Exists(Key().add(3).add(7).append(FieldKeyPath(city))));
    // Back in validation mode: the panel shows the list, the list its cursor.
    EXPECT_EQ(Panel(4), PanelLine({{46, "List"}}));
    EXPECT_EQ(Panel(8), PanelLine({{44, "_ Boston"}}));
    EXPECT_EQ(Panel(9), PanelLine({{44, "_ Denver"}}));
    EXPECT_EQ(Bytes(24), MenuRow(35));
    EXPECT_EQ(keys.HelpTopic, 19);
    EXPECT_EQ(console.cursorRow(), 6);
    EXPECT_EQ(console.cursorCol(), 8);
}

TEST_F(DefineValidationTest, LeavingAfterAChangeChecksEveryRecordAgain) {
    PutValue(1, city, "Paris");
    PutValue(2, city, "boston");
    PutValue(3, name, "Ann");
    const std::string stale = Mark(2, amount);
    const struct {
        std::string keys;
        bool changed;
        int row;  // of the current field once the full list is back
    } cases[] = {
        {EnterValidation + MakeCityAList + "{Esc}", true, 6},
        {EnterValidation + "{Down}{Down}{Esc}", false, 7},
        {EnterValidation + "{F10}", false, 5},
        // Esc at the validation menu changes nothing.
        {EnterValidation + "{F2}{Esc}{F10}", false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        store->StoreDelete(DatabaseChannel, Key().add(20));
        Put(stale, "\x08");
        std::vector<std::string> prompts;
        events.onBusy = [&] {
            if (prompts.empty() || prompts.back() != Message(24)) prompts.push_back(Message(24));
        };
        EXPECT_FALSE(Run(c.keys));
        events.onBusy = nullptr;
        const bool waited =
            std::find(prompts.begin(), prompts.end(), "(Please wait)") != prompts.end();
        EXPECT_EQ(waited, c.changed);
        if (c.changed) {
            // Paris is not on the list; boston is, and a record without a
            // city is not tested; the stale mark went with the old set.
            EXPECT_EQ(Get(Mark(1, city)), "\x02");
            EXPECT_EQ(Keys(Key().add(20)), std::vector<std::string>{Key().add(1).bytes()});
        } else {
            EXPECT_EQ(Get(stale), "\x08");
            EXPECT_EQ(Keys(Key().add(20)), std::vector<std::string>{Key().add(2).bytes()});
        }
        // The full screen is back with its own menu and help.
        EXPECT_EQ(Bytes(24), MenuRow(27));
        EXPECT_EQ(keys.HelpTopic, 14);
        EXPECT_EQ(Bytes(c.row, 8, 1), "\xFE");
        EXPECT_EQ(Attrs(c.row), Fill(80, 11));
        EXPECT_EQ(Bytes(5), Line({{8, c.row == 5 ? "\xFE" : "_"}, {10, "Name"}, {30, "Text"}}));
        EXPECT_EQ(Bytes(3, 42, 38), std::string(38, ' '));
    }
}

}  // namespace
}  // namespace vellumar::testing
