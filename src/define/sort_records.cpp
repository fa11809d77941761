// The Sort Records screen and its sort-field dialog.
#include "define/sort_records.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/keys.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/sort_tree.h"

namespace vellumar {

namespace {

// Lets the user number the sort fields and then builds the sort tree from them. Choosing an order
// deletes the old sort places, stores new ones beneath the field definitions and empties the tree,
// since the tree was built from the old places. Starting a sort also empties the tree first, then
// fills it while progress and Esc go through a small adapter. The sorted flag is cleared before
// the tree is touched by a sort, and set again only when the finished tree has an entry.
constexpr int StartMenu = 9;
constexpr int DirectionMenu = 10;
constexpr std::uint8_t CurrentRowAttr = 11;
constexpr std::string_view PleaseWait = "(Please wait)";
constexpr std::string_view SortingPrompt = "(Please wait)  To cancel sorting, press Esc.";

std::string FieldsKey() {
    return Key().add(TopFields).add(ItemsKey).bytes();
}

// The sort place is an entry of its own beneath the field, so it can be written or deleted without
// rewriting the rest of the definition.
std::string SortSpecKey(const FieldKey& field) {
    return Key(FieldsKey()).append(FieldKeyPath(field)).add(FieldDefKey::SortSpec).bytes();
}

std::string Question(int n, std::string_view tail) {
    return "Which field is sorted number " + std::to_string(n) + "?  " + std::string(tail);
}

// The progress line on row 0 and Esc between records.
class ScreenProgress : public SortProgress {
  public:
    ScreenProgress(Screen& screen, Menus& menus) : screen_(screen), poll_(menus) {}
    void show(int column, const std::string& text) override { screen_.PutChars(0, column, text); }
    bool cancelled() override { return poll_(); }

  private:
    Screen& screen_;
    CancelPoll poll_;
};

}  // namespace

void DropSortOrder(KeyedStore& store, int dbChannel) {
    store.StoreDelete(dbChannel, Key().add(TopSummaries));
    // The tree's level is put back without entries rather than left out; SortTreeHasRecords then
    // finds no first node in it and answers false.
    store.StorePut(dbChannel, Key().add(TopSortTree).level(), {});
}

// Goes down two levels, from the tree to its first node and to that node's first entry. A missing
// tree, a plain value in place of a level, or an empty node all give false.
bool SortTreeHasRecords(KeyedStore& store, int dbChannel) {
    std::string value;
    if (!store.StoreGet(dbChannel, Key().add(TopSortTree), 0, value) ||
        store.CurrentKind(dbChannel) != EntryKind::Level)
        return false;
    ChannelGuard tree(store);
    store.StoreOpenHere(dbChannel, tree);
    std::string root;
    store.StoreSeekFirst(tree);
    if (!store.StoreNext(tree, MaxKeyLength, root, 0, value) ||
        store.CurrentKind(tree) != EntryKind::Level)
        return false;
    ChannelGuard node(store);
    store.StoreOpenHere(tree, node);
    store.StoreSeekFirst(node);
    std::string entry;
    return store.StoreNextKey(node, MaxKeyLength, entry);
}

void ModifySortOrder(SortRecordsContext& c, FieldList& list, bool& sortedFlag) {
    FieldCatalogue& fields = list.fields();
    const int db = fields.database();
    std::vector<FieldDefinition> all;
    // The definitions are collected before the loop below deletes entries under the same fields.
    // Without fields the function returns here, with the old order and flag untouched.
    fields.EachField([&](const FieldDefinition& def) { all.push_back(def); });
    if (all.empty()) return;

    c.menus.ShowPrompt(PleaseWait);
    int sortable = 0;
    for (const FieldDefinition& def : all) {
        if (def.sort) c.store.StoreDelete(db, SortSpecKey(def.key));
        if (SortFieldTypes.contains(def.type)) ++sortable;
    }
    // Positions above 50 would never be sorted on: the choosing stops there.
    const int limit = std::min(sortable, MaxSortFields);
    if (limit > 0) {
        list.Refresh();
        int n = 1;
        std::string prompt = Question(n, "Select a field or press Esc when done.");
        while (n <= limit) {
            c.menus.ShowPrompt(prompt);
            int code = 0;
            for (;;) {
                code = c.keys.GetKey();
                if (code == key::Enter || code == key::F10 || code == key::Esc) break;
                list.ListKey(code);
            }
            if (code == key::Esc) break;
            const FieldKey field = list.CurrentField();
            if (field.empty()) continue;
            // The definition is read again because the copies in `all` date from before the old
            // places were deleted and new ones stored.
            std::optional<FieldDefinition> def = fields.ReadField(field);
            if (!def) {
                c.events.errorInFile();
                continue;
            }
            if (!SortFieldTypes.contains(def->type)) {
                prompt = Question(n, "Summary fields cannot be used for sorting.");
                continue;
            }
            // A field that already has its place is passed over, so it can't take two numbers.
            if (def->sort) continue;
            char number[16];
            std::snprintf(number, sizeof number, "%5d", n);
            // The number is shown before the direction is known. Leaving the menu blanks it again
            // and ends the whole choosing, keeping the places already stored.
            c.screen.PutText(CurrentRowAttr, list.CursorRow(), 0, number);
            const int choice = c.menus.RunMenu(DirectionMenu);
            if (choice == 0) {
                c.screen.PutText(CurrentRowAttr, list.CursorRow(), 0, std::string(6, ' '));
                break;
            }
            SortSpec place;
            place.descending = choice == 2;
            place.position = static_cast<std::uint16_t>(n);
            c.store.StorePut(db, SortSpecKey(field), place.Encode());
            list.DrawRow(list.CursorIndex());
            // The number grows only after a place is stored, so refused rows leave no gap in the
            // positions.
            ++n;
            prompt = Question(n, "Select a field or press Esc when done.");
        }
    }
    c.menus.ShowPrompt(PleaseWait);
    // This also runs when Esc came at the first question: the old places are gone by then, so the
    // old tree no longer matches.
    DropSortOrder(c.store, db);
    sortedFlag = false;
    c.menus.ShowPrompt({});
}

void SortRecords(SortRecordsContext& c, int viewChannel, bool& sortedFlag,
                 std::string& message) {
    message.clear();
    FieldCatalogue fields(c.store, c.events);
    FieldList list(c.screen, c.menus, c.keys, fields);
    list.SortMode = true;
    list.ShowFieldList(SortRecordsTitle, SortRecordsHelp);
    const int db = fields.database();
    for (;;) {
        c.keys.SetHelpTopic(SortRecordsHelp);
        const int choice = c.menus.RunMenu(StartMenu);
        if (choice == 0) return;
        if (choice == 2) {
            ModifySortOrder(c, list, sortedFlag);
            continue;
        }
        sortedFlag = false;
        c.menus.ShowPrompt(PleaseWait);
        DropSortOrder(c.store, db);
        c.menus.ShowPrompt(SortingPrompt);
        ScreenProgress progress(c.screen, c.menus);
        const int result = BuildSortTree(c.store, c.events, db, viewChannel, progress);
        c.menus.ShowPrompt({});
        if (result == SortNoFields) {
            // Without sort fields the user is sent to choose some, and then returns to the start
            // menu to begin the sort.
            ModifySortOrder(c, list, sortedFlag);
            continue;
        }
        if (result == SortCancelled) {
            // A partial tree would pass for a sort order in a file reopened
            // after an unclean end.
            DropSortOrder(c.store, db);
            message = std::string(SortCancelledMessage);
            return;
        }
        // A set without records leaves nothing sorted.
        if (SortTreeHasRecords(c.store, db))
            sortedFlag = true;
        else
            DropSortOrder(c.store, db);
        return;
    }
}

}  // namespace vellumar
