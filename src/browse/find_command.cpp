// Find mode and the Sort entry of the Browse menu.
#include "browse/find_command.h"

#include "define/sort_records.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/pattern_search.h"

namespace vellumar {

namespace {

std::string Top(std::uint8_t k) {
    return Key().add(k).bytes();
}

// Esc polled between the keys a search adds.
class MenuCancel : public SearchCancel {
  public:
    explicit MenuCancel(Menus& menus) : poll_(menus) {}
    bool cancelled() override { return poll_(); }

  private:
    CancelPoll poll_;
};

// A field left with F2 is edited no further once the page or the mode changes.
void EndFieldEdit(Browse& b) {
    b.FieldEditActive = false;
}

void DrawPage(Browse& b) {
    b.window.DrawWindowLines(Screen::WindowFirstRow, Screen::WindowLastRow);
}

}  // namespace

FindCommands::FindCommands(BrowseCommands* others)
    : ChainedCommands(others) {}

// Find is handled here; the remaining modes go down the chain to others_, as they do in
// FinishPage.
void FindCommands::LeaveMode(Browse& b) {
    if (b.BrowseMode == BrowsingMode::Find)
        LeaveFind(b);
    else
        others_.LeaveMode(b);
}

void FindCommands::FinishPage(Browse& b) {
    if (b.BrowseMode == BrowsingMode::Find)
        FinishFind(b);
    else
        others_.FinishPage(b);
}

void FindCommands::FindCommand(Browse& b) {
    KeyedStore& store = b.store;
    // These three saved values are what LeaveFind puts back when no page was changed. They must be
    // taken before the lines below overwrite the view, the record key and the sort flag.
    b.SavedView = b.CurrentView;
    b.SavedRecordKey = b.CurrentRecordKey;
    b.SavedSorted = b.SortedFlag;
    b.SortedFlag = false;
    // Cleared on entry and set again when a page is added or cleared; LeaveFind reads it to choose
    // between the saved view and all records.
    b.RecordEdited = false;

    b.CloseFindChannels();
    store.OpenLevelNew(DatabaseChannel, Top(TopFindPatterns), b.FindRoot);
    // The pattern pages are a level inside FindRoot. FindCursor is a second channel on that same
    // level, so FindPages can serve as the records channel while FindCursor serves as the view.
    store.OpenLevelNew(b.FindRoot, Top(ItemsKey), b.FindPages);
    store.DupChannelNew(b.FindPages, b.FindCursor);

    std::string page;
    store.StoreSeekFirst(b.FindPages);
    // Pages left from an earlier Find are used again, starting with the first. A blank page is
    // made just when there are none.
    if (store.StoreNextKey(b.FindPages, RecordKeyMax, page)) {
        b.CurrentRecordKey = page;
    } else {
        // The first page of a new run of pages is (0x01).
        store.StoreDelete(b.FindRoot, Top(LevelCounterKey));
        b.CurrentRecordKey = NextSerial(store, b.events, b.FindRoot);
        store.StorePut(b.FindPages, Key(b.CurrentRecordKey).level(), {});
    }

    // From here the record code works on pattern pages: they are opened, stepped through and drawn
    // as records would be, because both the records channel and the view point at them.
    b.RecordsChannel = b.FindPages;
    b.CurrentView = b.FindCursor;
    b.BrowseMode = BrowsingMode::Find;
    b.window.StatusLine();
    b.commands.RewrapRecord(b);
    DrawPage(b);
    b.nav.KeyHome();
}

void FindCommands::AlsoFindCommand(Browse& b) {
    EndFieldEdit(b);
    KeyedStore& store = b.store;
    b.RecordEdited = true;
    b.CurrentRecordKey = NextSerial(store, b.events, b.FindRoot);
    // The new page is stored at once as an empty level, before the check below looks it up in the
    // view.
    store.StorePut(b.FindPages, Key(b.CurrentRecordKey).level(), {});
    b.window.StatusLine();
    b.CheckFile(b.HasEntry(b.CurrentView, b.CurrentRecordKey));
    DrawPage(b);
    b.nav.FirstField();
}

void FindCommands::ClearPageCommand(Browse& b) {
    EndFieldEdit(b);
    KeyedStore& store = b.store;
    store.StoreDelete(b.CurrentView, b.CurrentRecordKey);
    b.RecordEdited = true;
    std::string page;
    // The page after the cleared one is preferred, then the one before it. With pages 1, 2 and 3,
    // clearing 2 shows 3, and clearing 3 shows 2.
    if (store.StoreNextKey(b.CurrentView, RecordKeyMax, page) ||
        store.StorePrevKey(b.CurrentView, RecordKeyMax, page)) {
        b.CurrentRecordKey = page;
        DrawPage(b);
        return;
    }
    // The last page was cleared, so a fresh blank one takes its place: Find mode needs a current
    // page to type in.
    AlsoFindCommand(b);
    b.PendingMessage = std::string(PageClearedMessage);
}

void FindCommands::FindAllCommand(Browse& b) {
    EndFieldEdit(b);
    b.CloseFindChannels();
    b.store.StoreDelete(DatabaseChannel, Top(TopSummaries));
    b.CurrentRecordKey = b.SavedRecordKey;
    b.CurrentView = AllRecordsChannel;
    b.RecordsChannel = RecordsLevelChannel;
    b.BrowseMode = BrowsingMode::Browse;
    b.SortedFlag = false;
    // The saved record is shown if it is still among all records, otherwise the first one. Unlike
    // LeaveFind, this does not bring back the saved view or sort order.
    if (b.HasEntry(AllRecordsChannel, b.CurrentRecordKey))
        b.commands.RewrapRecord(b);
    else
        b.ShowFirstRecord();
    b.window.StatusLine();
    DrawPage(b);
}

void FindCommands::NewFoundSet(Browse& b) {
    b.store.StorePut(DatabaseChannel, Key().add(TopFoundSet).level(), {});
    // The channel is opened after the put, because the put replaces the level it may have been
    // open on.
    b.store.StoreOpenLevel(DatabaseChannel, Top(TopFoundSet), FoundSetChannel);
}

void FindCommands::TakeFoundSet(Browse& b, const std::vector<std::string>& keys) {
    NewFoundSet(b);
    for (const std::string& key : keys) b.store.StoreMark(FoundSetChannel, key);
    // The count is the length of the list, so the caller must pass each key once.
    b.FoundCount = static_cast<int>(keys.size());
}

void FindCommands::TakeFoundSet(Browse& b, int from) {
    KeyedStore& store = b.store;
    // This empties the found set before anything is read, so `from` must not be open on the found
    // set itself.
    NewFoundSet(b);
    std::string key;
    int count = 0;
    store.StoreSeekFirst(from);
    while (store.StoreNextKey(from, MaxKeyLength, key)) {
        store.StoreMark(FoundSetChannel, key);
        ++count;
    }
    b.FoundCount = count;
}

void FindCommands::BrowseFoundSet(Browse& b) {
    b.CloseFindChannels();
    b.RecordsChannel = RecordsLevelChannel;
    b.CurrentView = FoundSetChannel;
    b.BrowseMode = BrowsingMode::Browse;
    b.window.StatusLine();
    b.store.StoreDelete(DatabaseChannel, Top(TopSummaries));
    b.ShowFirstRecord();
}

void FindCommands::InvalidRecordsCommand(Browse& b) {
    EndFieldEdit(b);
    KeyedStore& store = b.store;
    b.RecordEdited = true;
    bool found = false;
    std::string value;
    // A read of length 0 asks for no value but places the channel on the entry. CurrentKind and
    // StoreOpenHere below both work on that position, so nothing may move the channel in between.
    if (store.StoreGet(DatabaseChannel, Top(TopInvalid), 0, value) &&
        store.CurrentKind(DatabaseChannel) == EntryKind::Level) {
        ChannelGuard invalid(store);
        store.StoreOpenHere(DatabaseChannel, invalid);
        std::string key;
        store.StoreSeekFirst(invalid);
        found = store.StoreNextKey(invalid, MaxKeyLength, key);
        // The found set is replaced only when there is something to show.
        if (found) TakeFoundSet(b, invalid);
    }
    if (!found) {
        b.PendingMessage = std::string(NoMatchMessage);
        return;
    }
    BrowseFoundSet(b);
    b.PendingMessage = std::string(InvalidBrowsedMessage);
}

void FindCommands::FinishFind(Browse& b) {
    KeyedStore& store = b.store;
    b.menus.ShowPrompt(FindPrompt);
    // The search fills a scratch level; the found set (7) is replaced by it
    // only when records were found, so a failed search leaves it whole.
    const std::string scratch = Top(TopScratchA);
    // Storing an empty level discards whatever an earlier search left under the scratch key.
    store.StorePut(DatabaseChannel, Key(scratch).level(), {});
    int result = SearchPatternEmpty;
    int count = 0;
    {
        // The guard lives in its own block so that the channel is closed before the scratch level
        // is deleted below.
        ChannelGuard found(store);
        store.StoreOpenLevel(DatabaseChannel, scratch, found);
        MenuCancel cancel(b.menus);
        // The keys the search wrote come back with it: the scratch level is
        // not read again to count them or to copy them into (7).
        std::vector<std::string> keys;
        result = SearchPatternsWithKeys(store, b.events, b.FindPages, DatabaseChannel, found,
                                        cancel, keys);
        // The count stays 0 unless the search ran to its end, so a cancelled search cannot reach
        // TakeFoundSet even if it had already collected keys.
        if (result == SearchDone) count = static_cast<int>(keys.size());
        if (count > 0) TakeFoundSet(b, keys);
    }
    store.StoreDelete(DatabaseChannel, scratch);
    b.menus.ShowPrompt({});
    switch (result) {
        case SearchPatternEmpty:
            b.PendingMessage = std::string(EmptyPatternMessage);
            break;
        case SearchDone:
            // BrowseFoundSet is the one path here that ends Find mode. After the other outcomes
            // the pages stay open, so the pattern can be changed and F10 pressed again.
            if (count > 0)
                BrowseFoundSet(b);
            else
                b.PendingMessage = std::string(NoMatchMessage);
            break;
        // A result other than the two above is reported as a cancelled search.
        default:
            b.PendingMessage = std::string(SearchCancelledMessage);
            break;
    }
    b.StatusDirty = true;
}

void FindCommands::LeaveFind(Browse& b) {
    b.CloseFindChannels();
    b.RecordsChannel = RecordsLevelChannel;
    b.BrowseMode = BrowsingMode::Browse;
    if (b.RecordEdited) {
        b.CurrentView = AllRecordsChannel;
        if (b.SavedView == FoundSetChannel) {
            b.SortedFlag = false;
            b.store.StoreDelete(DatabaseChannel, Top(TopSummaries));
        }
        b.window.StatusLine();
        b.ShowFirstRecord();
    } else {
        b.CurrentRecordKey = b.SavedRecordKey;
        b.SortedFlag = b.SavedSorted;
        b.CurrentView = b.SavedView;
        b.window.StatusLine();
        // In sorted order the restored record is shown without a lookup. In key order it must
        // still be in the restored view, otherwise the first record is shown.
        if (b.SortedFlag || b.HasEntry(b.CurrentView, b.CurrentRecordKey)) {
            b.commands.RewrapRecord(b);
            DrawPage(b);
        } else {
            b.ShowFirstRecord();
        }
    }
    // Esc has been answered here: it does not ask to close the file.
    b.LastCommand = NoCommand;
}

void FindCommands::SortCommand(Browse& b) {
    // The tree is built anew: no slot may stay on the old one.
    for (int slot = 0; slot < CursorSlots; ++slot) b.sorted.SortedClose(slot);
    SortRecordsContext context{b.store, b.screen, b.menus, b.keys, b.events};
    SortRecords(context, b.CurrentView, b.SortedFlag, b.PendingMessage);
}

}  // namespace vellumar
