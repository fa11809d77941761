// The record commands and the browse commands that wire them in.
#include "browse/record_commands.h"

#include <algorithm>
#include <vector>

#include "browse/validation_commands.h"
#include "browse/word_wrap.h"
#include "define/define_fields.h"
#include "platform/keys.h"
#include "store/channel_guard.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/key.h"
#include "store/index_terms.h"
#include "validation/rule_checker.h"

namespace vellumar {

namespace {

std::string Top(std::uint8_t k) {
    return Key().add(k).bytes();
}
std::string TopLevel(std::uint8_t k) {
    return Key().add(k).level().bytes();
}

constexpr int ShowIndexHelp = 22;
constexpr int NoRecordHelp = 3;
constexpr int PickerFirstRow = 12;
constexpr int ReplayMax = 125;
// Longest index entry Show index hands to the replay.
constexpr int IndexEntryMax = 125;

// This is the same sum as ValueSize in navigation.cpp. The two must agree, so that a field the
// cursor can stop on is judged alike here.
std::size_t ItemValueSize(const LayoutItem& item) {
    return item.further ? 21 + item.further->size() : 10 + item.text.size();
}

void DrawAll(Browse& b) {
    b.window.DrawWindowLines(Screen::WindowFirstRow, Screen::WindowLastRow);
}

}  // namespace

std::string RemoveFoundManyConfirmQuestion(int count) {
    return "To confirm removal of " + std::to_string(count) +
           " records, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
}

RecordCommands::RecordCommands(ValidationChecker& checker, BrowseCommands* others)
    : ChainedCommands(others), checker_(checker), editor_(checker) {}

// Add, Modify, Remove, import and typing call this first, so that checker_ works on the Browse
// object they were given.
void RecordCommands::Bind(Browse& b) {
    BindValidationHooks(checker_, b);
}

// A record is blank when its level holds no entry at all. The test moves the channel's position.
bool RecordCommands::Blank(Browse& b, int recordChannel) {
    std::string key;
    b.store.StoreSeekFirst(recordChannel);
    return !b.store.StoreNextKey(recordChannel, MaxKeyLength, key);
}

// ---------------------------------------------------------------------------
// Add

void RecordCommands::AddCommand(Browse& b) {
    Bind(b);
    // Both tests come before StartAdd, so a refused Add has neither counted nor created a record.
    if (!checker_.MustEnterOnLayout()) {
        b.PendingMessage = std::string(MustEnterOnLayoutMessage);
        return;
    }
    // FileStateMessage doubles as the state of the file: any text but AddRecordsMessage blocks
    // adding and is shown as the reason.
    if (b.FileStateMessage != AddRecordsMessage) {
        b.PendingMessage = b.FileStateMessage;
        return;
    }
    b.SortedFlag = false;
    b.store.StoreDelete(DatabaseChannel, Top(TopSummaries));
    // The record on screen becomes the Ditto source; it is noted now because StartAdd replaces
    // CurrentRecordKey.
    b.DittoSourceKey = b.CurrentRecordKey;
    StartAdd(b);
}

// AddCommand, FinishAddPage and an import that was not clean all come through here. The new page
// is a real record from the start: it is counted and stored while still empty, and LeaveAdd takes
// it back if nothing was entered.
void RecordCommands::StartAdd(Browse& b) {
    ++b.RecordCount;
    b.StoreRecordCount();
    b.CurrentView = AllRecordsChannel;
    b.BrowseMode = BrowsingMode::Add;
    b.CurrentRecordKey = NextSerial(b.store, b.events, DatabaseChannel, RecordKeyMax);
    b.store.StorePut(AllRecordsChannel, Key(b.CurrentRecordKey).level().bytes(), {});
    // Counted and created: until it is added or dropped it is unfinished.
    b.MarkUnfinished(b.CurrentRecordKey);
    b.window.StatusLine();
    DrawAll(b);
    b.propagation.FieldChanged(NewRecordFieldKey());
    b.nav.FirstField();
}

void RecordCommands::FinishAddPage(Browse& b) {
    Bind(b);
    ChannelGuard record(b.store);
    if (!b.OpenCurrentRecord(record)) return;
    // A failed check leaves the mode at Add and the page open, with InvalidShown set, so the user
    // can correct it.
    if (!checker_.CheckRecord(b.CurrentRecordKey)) {
        b.InvalidShown = true;
        checker_.ValidationFailureKind = ValidateMustEnter;
        b.window.ShowModeMenu();
        return;
    }
    // A blank page is not added and no new one is started; the count already includes this page.
    if (Blank(b, record)) {
        b.PendingMessage = std::string(BlankRecordMessage);
        return;
    }
    b.menus.ShowPrompt(PleaseWait);
    // Calculated values are brought up to date before indexing, so the index gets the final ones.
    b.RecalcRecord(record);
    record.close();
    IndexRecord(b.store, b.events, DatabaseChannel, b.CurrentRecordKey);
    b.PendingMessage = std::string(RecordAddedMessage);
    b.DittoSourceKey = b.CurrentRecordKey;
    // The next blank page is counted at once. Starting from an empty file, RecordCount is 4 after
    // three records have been added, and falls to 3 when LeaveAdd drops the last blank page.
    StartAdd(b);
}

void RecordCommands::LeaveAdd(Browse& b) {
    Bind(b);
    ChannelGuard record(b.store);
    // There are three ways on: a filled record that passes is finished, a filled one that fails
    // stays on screen in Add mode, and a blank or absent one is dropped.
    const bool present = b.OpenCurrentRecord(record);
    if (present && !Blank(b, record)) {
        record.close();
        const bool passed = checker_.CheckRecord(b.CurrentRecordKey);
        // ImportCommand sets ImportAccept around its call, so a record that fails the check is
        // still finished after an import.
        if (passed || ImportAccept) {
            b.store.StoreDelete(DatabaseChannel, Top(TopSummaries));
            b.FinishRecord(b.CurrentRecordKey);
        } else {
            b.InvalidShown = true;
            checker_.ValidationFailureKind = ValidateMustEnter;
        }
    } else {
        record.close();
        b.store.StoreDelete(DatabaseChannel, Top(TopSummaries));
        // The key is copied because PrevRecord and NextRecord below change CurrentRecordKey.
        const std::string dropped = b.CurrentRecordKey;
        // The count goes down just when the record was really there, which keeps it in step with
        // the records level.
        if (present) {
            --b.RecordCount;
            b.StoreRecordCount();
            b.store.StoreDelete(AllRecordsChannel, dropped);
            checker_.ForgetInvalid(dropped);
        }
        b.store.StoreDelete(DatabaseChannel, Key().add(TopSettings).add(SettingStaleRecord).bytes());
        // The key of the dropped record still serves as the starting point. The record before it
        // is preferred; if there is none on either side, the view is empty and the file's state is
        // shown.
        if (!b.nav.PrevRecord() && !b.nav.NextRecord()) {
            b.CurrentRecordKey = NoRecordKey;
            b.PendingMessage = b.FileStateMessage;
            b.keys.SetHelpTopic(NoRecordHelp);
        }
    }
    // While an invalid record is shown the mode must stay Add, otherwise the user would be back in
    // browsing with the page unfinished.
    if (!b.InvalidShown) {
        b.BrowseMode = BrowsingMode::Browse;
        b.window.StatusLine();
        RewrapRecord(b);
        DrawAll(b);
    }
}

void RecordCommands::ImportCommand(Browse& b) {
    // Without an import function the command does nothing.
    if (!importFromFile) return;
    Bind(b);
    {
        ChannelGuard record(b.store);
        const bool present = b.OpenCurrentRecord(record);
        // The open Add page is settled before the import: a blank one is dropped and uncounted, a
        // filled one is finished without a check here.
        if (present && Blank(b, record)) {
            record.close();
            const std::string dropped = b.CurrentRecordKey;
            --b.RecordCount;
            b.StoreRecordCount();
            b.store.StoreDelete(AllRecordsChannel, dropped);
            checker_.ForgetInvalid(dropped);
            b.store.StoreDelete(DatabaseChannel,
                                Key().add(TopSettings).add(SettingStaleRecord).bytes());
        } else if (present) {
            record.close();
            b.FinishRecord(b.CurrentRecordKey);
        }
    }
    const bool clean = importFromFile(b);
    b.screen.ClearRows(0, 0, Screen::FrameAttr);
    if (clean) {
        // The flag holds for this one call, so a later Esc in Add mode is checked as usual.
        ImportAccept = true;
        LeaveAdd(b);
        ImportAccept = false;
    } else {
        StartAdd(b);
    }
}

// ---------------------------------------------------------------------------
// Modify

void RecordCommands::ModifyCommand(Browse& b) {
    Bind(b);
    if (!checker_.MustEnterOnLayout()) {
        b.PendingMessage = std::string(MustEnterOnLayoutMessage);
        return;
    }
    // Modify starts without a Ditto source. Navigation::PageKey sets one when an edited record is
    // left, so on the first page DittoCommand has nothing to copy.
    b.DittoSourceKey.clear();
    if (!b.HasEntry(b.CurrentView, b.CurrentRecordKey)) {
        b.PendingMessage = b.FileStateMessage;
        b.keys.SetHelpTopic(NoRecordHelp);
        DrawAll(b);
        return;
    }
    b.BrowseMode = BrowsingMode::Modify;
    b.window.StatusLine();
    b.ShowInvalidCount();
    DrawAll(b);
    b.BeginModify();
    // This names the record that the saved old values belong to; ReleaseUnique relies on it after
    // the current record has moved on.
    modifiedRecordKey_ = b.CurrentRecordKey;
}

void RecordCommands::FinishModify(Browse& b) {
    Bind(b);
    if (checker_.CheckRecord(b.CurrentRecordKey)) {
        // Set before EndModify, so that a ReleaseUnique made while the page is being ended is
        // charged to this record.
        modifiedRecordKey_ = b.CurrentRecordKey;
        b.EndModify(b.CurrentRecordKey);
        b.BrowseMode = BrowsingMode::Browse;
        b.window.StatusLine();
        DrawAll(b);
        return;
    }
    b.InvalidShown = true;
    checker_.ValidationFailureKind = ValidateMustEnter;
    b.window.ShowModeMenu();
}

void RecordCommands::MarkRecordRules(Browse& b, const std::string& recordKey) {
    Bind(b);
    checker_.CheckImportedRecord(recordKey);
}

void RecordCommands::ReleaseUnique(Browse& b, int oldValuesChannel) {
    // A page key moves CurrentRecordKey before the old page is ended. Going from record A to B,
    // the old values are A's while the current key is already B, so the remembered key is used and
    // then moves on to B.
    const std::string record = modifiedRecordKey_.empty() ? b.CurrentRecordKey : modifiedRecordKey_;
    checker_.ReleaseUnique(oldValuesChannel, record);
    // The next page's copies belong to the record that is now current.
    modifiedRecordKey_ = b.CurrentRecordKey;
}

// ---------------------------------------------------------------------------
// Esc and F10

void RecordCommands::LeaveMode(Browse& b) {
    switch (b.BrowseMode) {
        case BrowsingMode::Add:
            LeaveAdd(b);
            break;
        case BrowsingMode::Modify:
            FinishModify(b);
            break;
        // Find and the other modes are answered further down the chain.
        default:
            others_.LeaveMode(b);
            break;
    }
}

void RecordCommands::FinishPage(Browse& b) {
    if (b.BrowseMode == BrowsingMode::Add)
        FinishAddPage(b);
    else
        others_.FinishPage(b);
}

// ---------------------------------------------------------------------------
// Remove

void RecordCommands::ResetFoundSet(Browse& b) {
    // The level, the channel open on it and the count are renewed together; changing one alone
    // would leave FoundCount or the channel out of step.
    b.store.StorePut(DatabaseChannel, TopLevel(TopFoundSet), {});
    b.store.StoreOpenLevel(DatabaseChannel, Top(TopFoundSet), FoundSetChannel);
    b.FoundCount = 0;
}

void RecordCommands::RemoveCommand(Browse& b) {
    Bind(b);
    if (!b.HasEntry(b.CurrentView, b.CurrentRecordKey)) {
        b.PendingMessage = b.FileStateMessage;
        return;
    }
    // RemovePrompt is set just while the status line is drawn. The mode is Browse again before the
    // menu runs, so the removal code and a cancelled menu both find it that way.
    b.BrowseMode = BrowsingMode::RemovePrompt;
    b.window.StatusLine();
    b.BrowseMode = BrowsingMode::Browse;
    // The menu differs with the view, but in both 1 removes the current record and 2 removes the
    // whole view. Another result removes nothing.
    const int choice = b.menus.RunMenu(b.CurrentView == AllRecordsChannel ? 7 : 8);
    if (choice == 1) RemoveOne(b);
    if (choice == 2) RemoveMany(b);
    b.window.StatusLine();
}

void RecordCommands::RemoveOne(Browse& b) {
    KeyedStore& store = b.store;
    if (!b.menus.Confirm(RemoveOneQuestion)) return;
    store.StoreDelete(DatabaseChannel, Top(TopSummaries));
    b.menus.ShowPrompt(PleaseWait);
    const std::string removed = b.CurrentRecordKey;
    const bool foundView = b.CurrentView == FoundSetChannel;

    // The neighbour in sort order, found before the tree changes.
    std::string neighbour;
    bool hasNeighbour = false;
    if (b.SortedFlag && b.sorted.SortedOpen(BrowseSlot)) {
        // The search for the neighbour runs on a copy, so BrowseSlot still stands on the record
        // that SortedRemoveCurrent takes out below.
        b.sorted.SortedCopy(BrowseSlot, LookAheadSlot);
        int level = 0;
        hasNeighbour = b.sorted.SortedNext(LookAheadSlot, 0, level, RecordKeyMax, neighbour) ||
                       b.sorted.SortedPrev(LookAheadSlot, 0, level, RecordKeyMax, neighbour);
        b.sorted.SortedClose(LookAheadSlot);
    }

    // Unique marks and index entries are taken while the values are still there.
    checker_.ReleaseUniqueOfRecord(removed);
    UnindexRecord(store, b.events, DatabaseChannel, removed);
    --b.RecordCount;
    b.StoreRecordCount();
    store.StoreDelete(AllRecordsChannel, removed);
    // The record may be in the found set even while all records are being browsed, so the set and
    // its count are corrected in either view.
    if (b.HasEntry(FoundSetChannel, removed)) {
        store.StoreDelete(FoundSetChannel, removed);
        --b.FoundCount;
    }
    checker_.ForgetInvalid(removed);
    // This is worked out after both counts have gone down, and by the view being browsed: a found
    // set can run empty while other records remain.
    const bool emptied = foundView ? b.FoundCount == 0 : b.RecordCount == 0;

    if (b.SortedFlag) {
        if (b.sorted.SortedOpen(BrowseSlot)) b.sorted.SortedRemoveCurrent(BrowseSlot, removed);
        // In sorted order the neighbour found earlier becomes current. In key order NextRecord and
        // PrevRecord step from the removed key: of records 1, 2 and 3, removing 2 leads to 3, and
        // removing 3 leads to 2.
        b.CurrentRecordKey = hasNeighbour ? neighbour : NoRecordKey;
    } else if (!b.nav.NextRecord() && !b.nav.PrevRecord()) {
        b.CurrentRecordKey = NoRecordKey;
    }

    // An emptied found set or sorted view gives way to all records in key order. An unsorted view
    // of all records that runs empty goes on below with NoRecordKey.
    if ((foundView || b.SortedFlag) && emptied) {
        b.SortedFlag = false;
        b.sorted.SortedClose(BrowseSlot);
        b.CurrentView = AllRecordsChannel;
        b.ShowFirstRecord();
        b.PendingMessage =
            b.RecordCount == 0 ? b.FileStateMessage : std::string(RemovedNowAllMessage);
        return;
    }
    b.PendingMessage = std::string(RecordRemovedMessage);
    RewrapRecord(b);
    DrawAll(b);
}

void RecordCommands::RemoveMany(Browse& b) {
    KeyedStore& store = b.store;
    const bool all = b.CurrentView == AllRecordsChannel;
    std::string second;
    if (all) {
        // Two confirmations are asked, and declining either one returns before anything has been
        // changed.
        if (!b.menus.Confirm(RemoveAllQuestion)) return;
        second = std::string(RemoveAllConfirmQuestion);
    } else {
        if (!b.menus.Confirm(RemoveFoundQuestion)) return;
        second = b.FoundCount == 1 ? std::string(RemoveFoundOneConfirmQuestion)
                                   : RemoveFoundManyConfirmQuestion(b.FoundCount);
    }
    if (!b.menus.Confirm(second)) return;
    b.menus.ShowPrompt(PleaseWait);
    store.StoreDelete(DatabaseChannel, Top(TopSummaries));
    // The slot is closed before the sort tree is replaced at the end of this method.
    b.sorted.SortedClose(BrowseSlot);

    if (all) {
        b.RecordCount = 0;
        b.StoreRecordCount();
        // Every field index is emptied.
        {
            ChannelGuard indexes(store);
            store.StoreOpenLevel(DatabaseChannel, Top(TopIndexes), indexes);
            // The keys are gathered first, so that storing into the level does not disturb the
            // walk through it.
            std::vector<std::string> fields;
            std::string key;
            store.StoreSeekFirst(indexes);
            while (store.StoreNextKey(indexes, MaxKeyLength, key)) fields.push_back(key);
            // Each index is replaced by an empty level rather than deleted. ShowIndexCommand then
            // reports an empty index, where a missing one would go to CheckFile.
            for (const std::string& field : fields)
                store.StorePut(indexes, Key(field).level().bytes(), {});
        }
        store.StorePut(DatabaseChannel, TopLevel(TopRecords), {});
        // The put replaced the records level, so both channels that stand on it are opened again.
        store.StoreOpenLevel(DatabaseChannel, Top(TopRecords), AllRecordsChannel);
        store.StoreDupChannel(AllRecordsChannel, RecordsLevelChannel);
        store.StoreDelete(DatabaseChannel, Top(TopCounter));
        store.StoreDelete(DatabaseChannel, Top(TopInvalid));
    } else {
        // The list is copied out first, so the deletions below cannot affect the walk through the
        // found set.
        std::vector<std::string> found;
        std::string key;
        store.StoreSeekFirst(FoundSetChannel);
        while (store.StoreNextKey(FoundSetChannel, MaxKeyLength, key)) found.push_back(key);
        for (const std::string& record : found) {
            // A key whose record is gone is passed over; otherwise RecordCount would go down for a
            // record that no longer exists.
            if (!b.HasEntry(AllRecordsChannel, record)) continue;
            // The unique marks and index entries are worked out from the record's values, so they
            // go before the record does.
            checker_.ReleaseUniqueOfRecord(record);
            checker_.ForgetInvalid(record);
            UnindexRecord(store, b.events, DatabaseChannel, record);
            store.StoreDelete(AllRecordsChannel, record);
            --b.RecordCount;
            // Stored after each deletion, so the count in the file keeps pace with the records.
            b.StoreRecordCount();
        }
        b.PendingMessage = std::string(FoundRemovedMessage);
    }
    // The found set lists only records that are gone (or, for a removal of
    // all records, ones that are gone too): it is emptied with the view.
    ResetFoundSet(b);
    store.StorePut(DatabaseChannel, TopLevel(TopSortTree), {});
    b.SortedFlag = false;
    b.CurrentView = AllRecordsChannel;
    b.CurrentRecordKey = NoRecordKey;
    b.ShowFirstRecord();
}

// ---------------------------------------------------------------------------
// Ditto and Show index

void RecordCommands::DittoCommand(Browse& b) {
    KeyedStore& store = b.store;
    ItemPosition position;
    LayoutItem item;
    if (!b.nav.FieldAtCursor(position, item) || item.IsText()) {
        b.PendingMessage = std::string(DittoPositionMessage);
        return;
    }
    if (!EnterableTypes.contains(item.type)) {
        b.PendingMessage = std::string(DittoTypeMessage);
        return;
    }
    const std::string source = b.DittoSourceKey;
    // With no source, or with the record itself as source, there is nothing to copy and no message
    // is given.
    if (source.empty() || source == b.CurrentRecordKey) return;
    // HasEntry leaves the channel on the source record, and both CurrentKind here and
    // StoreOpenHere below depend on that position.
    if (!b.HasEntry(RecordsLevelChannel, source) ||
        store.CurrentKind(RecordsLevelChannel) != EntryKind::Level)
        return;
    const FieldKey field = item.Field();
    if (!IsFieldKey(field)) return;
    ChannelGuard from(store);
    store.StoreOpenHere(RecordsLevelChannel, from);
    ChannelGuard record(store);
    if (!b.OpenCurrentRecord(record)) return;
    if (b.BrowseMode == BrowsingMode::Modify) {
        // The old value is saved before CopyFieldValue overwrites it, otherwise Undo would have
        // nothing to return to.
        b.SaveForUndo(record, field);
        modifiedRecordKey_ = b.CurrentRecordKey;
    }
    b.CopyFieldValue(from, record, field, false);
    record.close();
    from.close();
    const ItemPosition first{position.line - (item.row - 1), position.column};
    std::string value;
    if (store.StoreGet(BrowseItemsSecondChannel, first.StoreKey(), MaxValueLength, value)) {
        if (auto head = LayoutItem::Decode(value)) b.window.DrawField(first, *head);
    }
    b.FieldEditActive = true;
}

void RecordCommands::ShowIndexCommand(Browse& b) {
    KeyedStore& store = b.store;
    // Each way out below puts this topic back.
    const int previousTopic = b.keys.HelpTopic;
    b.keys.SetHelpTopic(ShowIndexHelp);
    ItemPosition position;
    LayoutItem item;
    const bool find = b.BrowseMode == BrowsingMode::Find;
    // FieldAtCursor must come first in the chain: the later tests read the item it fills in.
    // Calculations are accepted in Find mode, where they can be part of a pattern.
    const bool eligible =
        b.nav.FieldAtCursor(position, item) && !item.IsText() &&
        (EnterableTypes.contains(item.type) || (find && item.type == CalculationField)) &&
        ItemValueSize(item) <= 21 && IsFieldKey(item.Field());
    if (!eligible) {
        b.PendingMessage = std::string(ShowIndexPositionMessage);
        b.keys.SetHelpTopic(previousTopic);
        return;
    }
    const FieldKey field = item.Field();
    const std::string indexKey = Key().add(TopIndexes).append(FieldKeyPath(field)).bytes();
    // A missing index is passed to CheckFile as a failed check, while an index without entries
    // merely gets a message further down.
    if (!store.StoreExists(DatabaseChannel, indexKey)) {
        b.CheckFile(false);
        b.keys.SetHelpTopic(previousTopic);
        return;
    }
    ChannelGuard index(store);
    store.StoreOpenLevel(DatabaseChannel, indexKey, index);
    std::string first;
    store.StoreSeekFirst(index);
    if (!store.StoreNextKey(index, MaxKeyLength, first)) {
        b.PendingMessage = std::string(IndexEmptyMessage);
        b.keys.SetHelpTopic(previousTopic);
        return;
    }
    b.menus.ShowPrompt(SelectItemPrompt);
    FieldList list(b.screen, b.menus, b.keys, b.fields);
    list.IndexFieldType = item.type;
    std::string chosen;
    // The limit is one more than IndexEntryMax because an entry carries a leading byte, which is
    // cut off below before the term is used.
    const bool picked = list.PickFromList(index, false, IndexEntryMax + 1, false, chosen);
    index.close();
    // Cleared before the choice is examined, so cancelling the list leaves nothing to replay.
    b.ReplayBuffer.clear();
    // The test for an empty choice also protects substr(1), which throws on an empty string.
    if (picked && !chosen.empty()) {
        const std::string term = chosen.substr(1);
        std::string text;
        if (IndexNumberTypes.contains(item.type))
            text = TermToNumberText(term);
        else if (DateTypes.contains(item.type))
            text = TermToDateText(term);
        else
            text = term;
        text.push_back(' ');
        // The space counts towards the limit: a text of 125 characters becomes 126 with it and is
        // cut back to 125, losing the space again.
        if (static_cast<int>(text.size()) > ReplayMax) text.resize(ReplayMax);
        b.ReplayBuffer = text;
    }
    b.menus.ShowPrompt("");
    // The list covered the window from PickerFirstRow down, so just those rows are cleared and
    // redrawn.
    b.screen.ClearRows(PickerFirstRow, Screen::WindowLastRow, Screen::WorkAttr);
    b.window.DrawWindowLines(PickerFirstRow, Screen::WindowLastRow);
    b.keys.SetHelpTopic(previousTopic);
}

// ---------------------------------------------------------------------------
// Typing and re-wrapping

void RecordCommands::TypeKey(Browse& b) {
    Bind(b);
    if (b.BrowseMode == BrowsingMode::Modify) modifiedRecordKey_ = b.CurrentRecordKey;
    editor_.TypeKey(b);
}

// The placements are read from the layout once and kept while nothing in the
// store changes. A field needs re-wrapping only when it is stored as lines or
// a placement of several lines shows it; any other field is left as it is by
// RewrapFieldLines, so the record's own entries, read in one pass, say which
// fields to hand it. A record re-wrapped without a change is not re-wrapped
// again until something in the store changes.
void RecordCommands::RewrapRecord(Browse& b) {
    KeyedStore& store = b.store;
    ChannelGuard record(store);
    if (!b.OpenCurrentRecord(record)) return;
    const std::uint64_t before = store.StoreChangeCount();
    // The remembered placements hold for one layout and one change count; a change of either means
    // reading the layout again.
    if (!wrap_.known || wrap_.changes != before || wrap_.layout != b.CurrentLayoutKey) {
        wrap_ = WrapMemo{};
        ChannelGuard items(store);
        // The walk uses a channel of its own, so the position of BrowseItemsChannel is left alone.
        store.StoreDupChannel(BrowseItemsChannel, items);
        std::string key;
        std::string value;
        store.StoreSeekFirst(items);
        while (store.StoreNext(items, MaxKeyLength, key, MaxValueLength, value)) {
            const auto item = LayoutItem::Decode(value);
            // Just the first line of a text field counts as a placement, so a field shown on four
            // lines is listed once, with its width and the fact that it has several lines.
            if (!item || item->type != TextField || item->row != 1 || ItemValueSize(*item) >= 21)
                continue;
            wrap_.placements.push_back({item->Field(), item->width, item->height > 1});
        }
        wrap_.known = true;
        wrap_.changes = before;
        wrap_.layout = b.CurrentLayoutKey;
    } else if (wrap_.recordDone && wrap_.record == b.CurrentRecordKey) {
        return;
    }
    if (wrap_.placements.empty()) return;

    // The record's fields (a handful): those stored as lines, and those
    // present at all.
    std::vector<std::string> asLines;
    std::vector<std::string> present;
    std::vector<std::string> touched;
    auto has = [](const std::vector<std::string>& keys, const std::string& k) {
        return std::find(keys.begin(), keys.end(), k) != keys.end();
    };
    {
        std::string key;
        store.StoreSeekFirst(record);
        while (store.StoreNextKey(record, MaxKeyLength, key)) {
            if (store.CurrentKind(record) == EntryKind::Level) asLines.push_back(key);
            present.push_back(key);
        }
    }
    for (const Placement& p : wrap_.placements) {
        if (!IsFieldKey(p.field)) continue;
        const std::string path = FieldKeyPath(p.field);
        // The first byte of a path is the length of its first component. A path of 2 bytes
        // starting with 1 has a single component, since 1 + 1 is 2. A longer path lies deeper than
        // the keys gathered above, so it cannot be compared with them and is handed on regardless.
        const bool oneComponent =
            !path.empty() && static_cast<unsigned char>(path[0]) + 1u == path.size();
        // A field re-wrapped for one placement may have changed its shape
        // for the next.
        if (oneComponent && !has(asLines, path) && !(p.multiLine && has(present, path)) &&
            !has(touched, path))
            continue;
        RewrapFieldLines(store, record, p.field, p.width, p.multiLine);
        // Noted so that a second placement of the same field is handed on as well, even if the
        // field was not stored as lines when the lists were made.
        touched.push_back(path);
    }
    const std::uint64_t after = store.StoreChangeCount();
    // Only this record changed, if anything: the placements still hold.
    wrap_.changes = after;
    // The record counts as done just when this pass changed nothing. If it did write, the next
    // call goes over the record once more, but without reading the layout again.
    wrap_.recordDone = after == before;
    wrap_.record = b.CurrentRecordKey;
}

void RecordCommands::RewrapField(Browse& b, int recordChannel, const FieldKey& field, int width) {
    KeyedStore& store = b.store;
    // The shape comes from the field's placement of that width on the layout.
    ChannelGuard items(store);
    store.StoreDupChannel(BrowseItemsChannel, items);
    std::string key;
    std::string value;
    bool known = false;
    bool multiLine = false;
    store.StoreSeekFirst(items);
    while (store.StoreNext(items, MaxKeyLength, key, MaxValueLength, value)) {
        const auto item = LayoutItem::Decode(value);
        if (!item || item->IsText() || item->row != 1 || item->Field() != field) continue;
        // A placement of the wanted width decides. Until one turns up, the first placement found
        // stands in: with widths 30 and 20 on the layout, asking for 20 takes the second and
        // asking for 40 takes the first.
        if (!known || item->width == width) {
            multiLine = item->height > 1;
            known = true;
            if (item->width == width) break;
        }
    }
    // A field that is not on the layout has no shape to follow and stays as it is stored.
    if (!known) return;
    RewrapFieldLines(store, recordChannel, field, width, multiLine);
}

}  // namespace vellumar
