// The browse menu's Layout entry: the layout editor runs from the browse
// cursor, and browsing, adding and the find-pattern pages go on through the
// layout it leaves current.
#include <gtest/gtest.h>

#include "browse/browse_fixture.h"
#include "browse/record_commands.h"
#include "validation/rule_checker.h"

namespace vellumar::browsetest {
namespace {

using LayoutEntry = BrowseFixture;

TEST_F(LayoutEntry, PrunedPatternPagesSurviveTheReturnToBrowsing) {
    const FieldKey name = AddField("Name", TextField);
    const FieldKey age = AddField("Age", NumberField);
    StandardLayout();
    AddRecord({{name, "Ann"}, {age, "42"}});
    const std::string page = Key().add(TopFindPatterns).add(ItemsKey).add(1).bytes();
    const std::string namePattern = Key(page).append(FieldKeyPath(name)).bytes();
    const std::string agePattern = Key(page).append(FieldKeyPath(age)).bytes();
    db.store.StorePut(DatabaseChannel, namePattern, "A*");
    db.store.StorePut(DatabaseChannel, agePattern, "4*");
    const std::string layout = db.Get(Key().add(TopSettings).add(SettingCurrentLayout));

    // The editor starts on the first field (line 2, column 21); the Age
    // field below it is erased.
    EXPECT_FALSE(Run("{Alt+L}{Down}{F2}e{Enter}{Enter}{Enter}{Esc}"));
    EXPECT_EQ(db.Get(namePattern), "A*");
    EXPECT_FALSE(db.Exists(agePattern));
    EXPECT_EQ(db.Get(Key().add(TopSettings).add(SettingCurrentLayout)), layout);
    EXPECT_EQ(Bytes(Last(), 3, 0, 23), "Name                Ann");
    EXPECT_EQ(Bytes(Last(), 4, 0, 23), "Age" + std::string(20, ' '));
}

TEST_F(LayoutEntry, BrowsingAndAddingGoThroughTheNewLayout) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    ValidationChecker checker(db.store, db.events);
    RecordCommands commands(checker);
    // A blank layout with "Hi" and the Name field after it.
    EXPECT_FALSE(Run("{Alt+L}{F2}c{Enter}b{Enter}{Ctrl+Home}Hi{F2}i{Enter}{Enter}{Esc}",
                     &commands));
    EXPECT_EQ(Bytes(Last(), 2, 0, 5), "HiAnn");
    EXPECT_FALSE(Run("{Alt+A}Bob{F10}{Esc}", &commands));
    EXPECT_EQ(Bytes(Last(), 2, 0, 5), "HiBob");
    EXPECT_EQ(db.Keys(Key().add(TopRecords)).size(), 2u);
}

}  // namespace
}  // namespace vellumar::browsetest
