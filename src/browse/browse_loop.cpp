// The browse loop, its state and the Modify bracket.
#include "browse/browse_loop.h"

#include <vector>

#include "define/define_fields.h"
#include "define/sort_records.h"
#include "designer/layout_editor.h"
#include "fields/number_format.h"
#include "fields/formula.h"
#include "platform/keys.h"
#include "platform/recovery.h"
#include "store/channel_guard.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/key.h"

namespace vellumar {

namespace {

// Key bytes of a top-level entry, in the form this code uses for existence tests, opening and
// deletion. TopLevel gives the form used with StorePut to create the same entry as an empty level.
std::string Top(std::uint8_t k) {
    return Key().add(k).bytes();
}
std::string TopLevel(std::uint8_t k) {
    return Key().add(k).level().bytes();
}
// Settings lie one step down, under (TopSettings)(s). Besides the current layout and the record
// count, they hold the marks that let OpenBrowse finish a record after an interrupted run.
std::string Setting(std::uint8_t s) {
    return Key().add(TopSettings).add(s).bytes();
}

// The field values of a record open on a channel, as formulas read them.

// Reads a field's value from a record channel; missing reads as empty.
std::string ReadValue(KeyedStore& store, int channel, const std::string& path) {
    std::string value;
    store.StoreGet(channel, path, MaxValueLength, value);
    return value;
}

// Turns an Abort thrown anywhere inside the activity into a false result, on which BrowseFile
// calls RecoverFromAbort. Other exceptions pass through and end the loop.
bool DefaultRecovery(const std::function<void()>& activity) {
    try {
        activity();
        return true;
    } catch (const Abort&) {
        return false;
    }
}

}  // namespace

// A null commands_ selects the member noCommands_, so the loop can call commands without testing
// for null. DefaultRecovery is the starting value of runWithRecovery.
Browse::Browse(KeyedStore& store_, StoreEvents& events_, Screen& screen_, Menus& menus_,
               KeyReader& keys_, BrowseCommands* commands_)
    : runWithRecovery(DefaultRecovery),
      store(store_),
      events(events_),
      screen(screen_),
      console(screen_.console()),
      menus(menus_),
      keys(keys_),
      commands(commands_ != nullptr ? *commands_ : noCommands_),
      fields(store_, events_),
      layouts(fields),
      sorted(store_, events_),
      tables(fields),
      window(*this),
      nav(*this),
      propagation(*this) {}

Browse::~Browse() {
    CloseBrowseChannels();
}

// Zero means no channel. The number is reset even when the store has closed the channel already,
// so repeated calls do nothing; BeginModify, EndModify, RecoverFromAbort and CloseBrowseChannels
// all rely on that.
void Browse::CloseUndoChannels() {
    for (int* ch : {&UndoChannel, &RedoChannel}) {
        if (*ch != 0 && store.ChannelOpen(*ch)) store.CloseChannel(*ch);
        *ch = 0;
    }
}

void Browse::CloseFindChannels() {
    for (int* ch : {&FindCursor, &FindPages, &FindRoot}) {
        if (*ch != 0 && store.ChannelOpen(*ch)) store.CloseChannel(*ch);
        *ch = 0;
    }
}

// Runs at the end of BrowseFile and again from the destructor. The ChannelOpen test lets the
// second run, or one after an opening that failed halfway, pass over channels that are not open.
void Browse::CloseBrowseChannels() {
    for (int slot = 0; slot < CursorSlots; ++slot) sorted.SortedClose(slot);
    CloseUndoChannels();
    CloseFindChannels();
    for (int ch :
         {BrowseItemsChannel, BrowseItemsSecondChannel, BrowsePartitionsChannel,
          RecordsLevelChannel, AllRecordsChannel, FoundSetChannel, FieldDirectoryChannel}) {
        if (store.ChannelOpen(ch)) store.StoreClose(ch);
    }
}

// Reports a damaged file but returns no verdict, so callers deal with the failure themselves:
// OpenLayoutChannels throws Abort afterwards, RecalcField returns, and OpenBrowse goes on with the
// layout key it has.
void Browse::CheckFile(bool ok, SourceLocation where) {
    if (!ok) events.errorInFileAt(where);
}

// Besides answering, a successful look-up leaves the channel standing on the entry. Callers depend
// on this: they follow it at once with CurrentKind or StoreOpenHere, which act on the current
// entry, so no other access to the channel may come between. NoRecordKey and an empty key are
// refused without touching the store.
bool Browse::HasEntry(int channel, const std::string& key) {
    if (key == NoRecordKey || key.empty()) return false;
    std::string value;
    return store.StoreGet(channel, key, 0, value);
}

// Opens the current record on the caller's guard. It returns false, with the guard not opened
// here, when there is no current record, when its key is not on RecordsChannel, or when the entry
// is not a level.
bool Browse::OpenCurrentRecord(ChannelGuard& channel) {
    if (!HasEntry(RecordsChannel, CurrentRecordKey)) return false;
    if (store.CurrentKind(RecordsChannel) != EntryKind::Level) return false;
    store.StoreOpenHere(RecordsChannel, channel);
    return true;
}

// ---------------------------------------------------------------------------
// Opening and redisplay

void Browse::OpenBrowse() {
    // The order of the steps below matters. The record and field channels come first, then the
    // record count, because repairing an unfinished record uses both; the found set is counted
    // after the repair, and the first record is sought once the view and the sort flag are known.
    store.StoreOpenLevel(DatabaseChannel, Top(TopRecords), RecordsLevelChannel);
    store.StoreDupChannel(RecordsLevelChannel, AllRecordsChannel);
    store.StoreOpenLevel(DatabaseChannel, Key().add(TopFields).add(ItemsKey),
                         FieldDirectoryChannel);

    std::string value;
    CheckFile(store.StoreGet(DatabaseChannel, Setting(SettingCurrentLayout), MaxIdentifierLength,
                             CurrentLayoutKey));

    // The count lies in bytes 1 to 4, lowest byte first, and byte 0 is skipped. Bytes 00 02 01 00
    // 00 are read from index 4 down as 0, 0, 1 and then 1 * 256 + 2 = 258.
    if (store.StoreGet(DatabaseChannel, Setting(SettingRecordCount), MaxValueLength, value) &&
        value.size() >= 5) {
        std::uint32_t count = 0;
        for (int i = 4; i >= 1; --i) count = (count << 8) | static_cast<unsigned char>(value[i]);
        RecordCount = static_cast<std::int32_t>(count);
    } else {
        // A missing or short count is replaced by zero and written back in the five-byte form, so
        // the next opening finds a readable one.
        RecordCount = 0;
        StoreRecordCount();
    }

    // A non-empty mark names a record whose change was begun but never finished with its index
    // update. It is settled here, before any view of the records is chosen.
    if (store.StoreGet(DatabaseChannel, Setting(SettingStaleRecord), MaxIdentifierLength, value) &&
        !value.empty())
        RepairUnfinishedRecord(value);

    // The existence of the level is itself the saved state: BrowseFile deletes it on closing
    // unless a found set is in use. The level is created when absent because FoundSetChannel is
    // opened on it in either case.
    if (store.StoreExists(DatabaseChannel, Top(TopFoundSet))) {
        CurrentView = FoundSetChannel;
    } else {
        store.StorePut(DatabaseChannel, TopLevel(TopFoundSet), {});
        CurrentView = AllRecordsChannel;
    }
    store.StoreOpenLevel(DatabaseChannel, Top(TopFoundSet), FoundSetChannel);
    // The number of found records is not stored, so it is counted by walking the keys. A level
    // created just above gives 0.
    FoundCount = 0;
    store.StoreSeekFirst(FoundSetChannel);
    std::string key;
    while (store.StoreNextKey(FoundSetChannel, MaxKeyLength, key)) ++FoundCount;

    // As with the found set, the presence of the sort tree says that the last session ended
    // sorted, since BrowseFile deletes the tree otherwise.
    if (store.StoreExists(DatabaseChannel, Top(TopSortTree))) {
        SortedFlag = true;
    } else {
        store.StorePut(DatabaseChannel, TopLevel(TopSortTree), {});
        SortedFlag = false;
    }

    CurrentRecordKey = NoRecordKey;
    nav.FirstRecord();
    if (CurrentRecordKey == NoRecordKey && SortedFlag) {
        // A sort tree without records (left by a run that never closed the
        // file) orders nothing: the found set is still browsed, in key order.
        SortedFlag = false;
        nav.FirstRecord();
    }
    // Neither the sort tree nor the found set led to a record, so the view falls back to all
    // records. CurrentRecordKey stays NoRecordKey, which makes Redisplay look for the first record
    // again, this time in the whole file.
    if (CurrentRecordKey == NoRecordKey) {
        CurrentView = AllRecordsChannel;
        SortedFlag = false;
    }
    tables.BuildMissingTables();

    RecordsChannel = RecordsLevelChannel;
    BrowseMode = BrowsingMode::Browse;
    ReplayBuffer.clear();
    StatusDirty = true;
}

// Opens the items and partitions of the current layout on their fixed channels. The directory and
// layout channels are guards needed only on the way there, while the fixed channels stay open for
// the drawing and the cursor.
void Browse::OpenLayoutChannels() {
    ChannelGuard dir(store);
    store.StoreOpenLevel(DatabaseChannel, Key().add(TopLayouts).add(ItemsKey), dir);
    std::string value;
    // When found, this look-up also leaves dir standing on the layout for StoreOpenHere below.
    // When not found, the first layout takes its place and becomes the stored current layout.
    if (!HasEntry(dir, CurrentLayoutKey)) {
        std::string first;
        store.StoreSeekFirst(dir);
        if (!store.StoreNextKey(dir, MaxIdentifierLength, first)) {
            // A database always has a layout: without one there is nothing to browse.
            CheckFile(false);
            // The first Redisplay of BrowseFile runs outside runWithRecovery, so there this Abort
            // leaves BrowseFile altogether instead of returning to the loop.
            throw Abort{};
        }
        CurrentLayoutKey = first;
        store.StorePut(DatabaseChannel, Setting(SettingCurrentLayout), first);
        // The value is not wanted: the look-up puts dir on the replacement layout, so that
        // StoreOpenHere opens that one.
        store.StoreGet(dir, first, 0, value);
    }
    ChannelGuard layout(store);
    store.StoreOpenHere(dir, layout);
    store.StoreOpenLevel(layout, Top(LayoutCatKey::Items), BrowseItemsChannel);
    // Undo looks items up through the second channel, while Redisplay steps through the first.
    store.StoreDupChannel(BrowseItemsChannel, BrowseItemsSecondChannel);
    if (!store.StoreExists(layout, Top(LayoutCatKey::Partitions)))
        store.StorePut(layout, TopLevel(LayoutCatKey::Partitions), {});
    store.StoreOpenLevel(layout, Top(LayoutCatKey::Partitions), BrowsePartitionsChannel);
}

// Rebuilds the window from the stored layout and chooses the message for the state of the file: no
// fields defined, a layout without items, or neither, in which case the record is shown.
// PendingMessage is cleared on the way, so a caller with a message of its own must set it after
// this call, as BrowseFile and RecoverFromAbort do.
void Browse::Redisplay() {
    WindowTopRow = 0;
    WindowLeftColumn = 0;
    window.ClearFrame();
    OpenLayoutChannels();
    layouts.OpenCurrentItems();

    PendingMessage.clear();
    // This is the message for a file that has fields and items but no records. ShowFirstRecord
    // takes it from FileStateMessage when it finds no record; the two cases below replace it.
    FileStateMessage = AddRecordsMessage;
    bool show = true;
    std::string key;
    store.StoreSeekFirst(FieldDirectoryChannel);
    if (!store.StoreNextKey(FieldDirectoryChannel, MaxKeyLength, key)) {
        keys.SetHelpTopic(2);
        FileStateMessage = DefineFieldsMessage;
    } else {
        std::string value;
        // Neither the result nor the value is used; the look-up sets the place from which
        // StoreNextKey goes on.
        store.StoreGet(BrowseItemsChannel, NoRecordKey, 0, value);
        if (!store.StoreNextKey(BrowseItemsChannel, MaxKeyLength, key)) {
            FileStateMessage = BlankLayoutMessage;
        } else {
            show = false;
            // In key order the current record must still belong to the view, otherwise the first
            // one is shown; NoRecordKey fails the test too. In sorted order the current record is
            // kept without this test.
            if (!SortedFlag && !HasEntry(CurrentView, CurrentRecordKey)) {
                ShowFirstRecord();
            } else {
                commands.RewrapRecord(*this);
                ShowInvalidCount();
                window.DrawWindowLines(Screen::WindowFirstRow, Screen::WindowLastRow);
            }
        }
    }
    if (show) PendingMessage = FileStateMessage;

    tables.BuildPlacementTable();
    StatusDirty = true;
    nav.FirstField();
    nav.ShowCursor(CursorRow, CursorColumn);
}

// Used when the record on view may no longer be the right one, such as after a sort. The window is
// drawn even when there is no record, and the message and help topic then tell the user what to
// do.
void Browse::ShowFirstRecord() {
    if (!nav.FirstRecord()) {
        PendingMessage = FileStateMessage;
        keys.SetHelpTopic(3);
    } else {
        commands.RewrapRecord(*this);
    }
    ShowInvalidCount();
    window.DrawWindowLines(Screen::WindowFirstRow, Screen::WindowLastRow);
}

// ---------------------------------------------------------------------------
// The loop

void Browse::BrowseFile() {
    // Opens the file, runs commands until the user confirms closing, and then saves the view by
    // what it leaves in the database: a sort tree or found set that is not in use is deleted, and
    // OpenBrowse reads its absence as unsorted or as all records.
    InvalidShown = false;
    FieldEditActive = false;
    OpenBrowse();
    Redisplay();
    if (!OpeningMessage.empty()) PendingMessage = OpeningMessage;
    if (CurrentView == FoundSetChannel && PendingMessage.empty())
        PendingMessage = FoundCount == 1 ? FoundOneMessage : FoundManyMessage;

    for (;;) {
        ReadCommand();
        // An Abort ends just the command it was thrown in: the state is reset and the loop goes on
        // with the next key.
        if (!runWithRecovery([this] { DispatchKey(); })) RecoverFromAbort();
        // Esc is still here only when it was pressed in Browse mode, because LeaveMode replaces it
        // with NoCommand in the other modes. After a refusal it is replaced here, so that it does
        // not count as a command again.
        if (LastCommand == key::Esc) {
            if (menus.Confirm(CloseQuestion)) break;
            nav.ShowCursor(CursorRow, CursorColumn);
            LastCommand = NoCommand;
        }
    }

    menus.ShowMessage("");
    menus.ShowPrompt(PleaseWait);
    const bool keepSort = SortedFlag;
    const bool keepFound = CurrentView != AllRecordsChannel;
    // The channels on the sort tree and the found set are closed before the levels they stand on
    // are deleted.
    CloseBrowseChannels();
    if (!keepSort) store.StoreDelete(DatabaseChannel, Top(TopSortTree));
    if (!keepFound) store.StoreDelete(DatabaseChannel, Top(TopFoundSet));
}

void Browse::RecoverFromAbort() {
    // Whatever the aborted command held open for Modify or Find goes; its changes stay.
    CloseUndoChannels();
    CloseFindChannels();
    CurrentView = AllRecordsChannel;
    SortedFlag = false;
    RecordsChannel = RecordsLevelChannel;
    BrowseMode = BrowsingMode::Browse;
    ReplayBuffer.clear();
    FieldEditActive = false;
    InvalidShown = false;
    Redisplay();
    // This has to follow Redisplay, which clears PendingMessage and may set one of its own.
    PendingMessage = CancelledMessage;
    LastCommand = NoCommand;
}

// Delivers the next key in LastCommand, from ReplayBuffer while it holds something and otherwise
// from the keyboard. The screen is brought up to date just before waiting for the keyboard, so
// replayed keys cause no redrawing of the menu or message line.
void Browse::ReadCommand() {
    // A waiting message stops the replay, so the user sees it before more keys are acted on.
    if (!PendingMessage.empty()) ReplayBuffer.clear();
    if (!ReplayBuffer.empty()) {
        LastCommand = static_cast<unsigned char>(ReplayBuffer.front());
        ReplayBuffer.erase(0, 1);
        // The byte that empties the buffer is not delivered itself; Right takes its place. A
        // buffer of three bytes therefore gives its first two and then Right.
        if (ReplayBuffer.empty()) LastCommand = key::Right;
        return;
    }
    if (StatusDirty) {
        window.ShowModeMenu();
        StatusDirty = false;
    }
    const bool spilled = ShowPendingMessage();
    PendingMessage.clear();
    LastCommand = keys.GetKey();
    // The second part of a long message was written over the menu line, which is restored once a
    // key has been read.
    if (spilled) window.ShowModeMenu();
    // The report of an invalid field lasts until the next key. F2 keeps it, because RunAddMenu and
    // RunModifyMenu choose their menu by InvalidShown; DispatchMenu clears it afterwards.
    if (InvalidShown && LastCommand != key::F2) {
        InvalidShown = false;
        window.ShowModeMenu();
    }
}

bool Browse::ShowPendingMessage() {
    // The message line holds 80 characters; a part put on it by a break is
    // kept short enough to stand between the ends of the rule.
    constexpr std::size_t LineWidth = 80;
    // The last clause end before this limit wins. With "; " at index 40 and ". " at index 60 the
    // cut is 61: the first part keeps its full stop and the rest begins with the blank. With no
    // clause end and no blank to break at, the text is cut at 75 characters.
    constexpr std::size_t LineRoom = 75;
    if (PendingMessage.size() <= LineWidth) {
        menus.ShowMessage(PendingMessage);
        return false;
    }
    // A longer message goes on over the menu line until the next key: it is
    // broken after a clause ("; " or ". ") that fits, else at the last blank.
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i + 1 < PendingMessage.size() && i < LineRoom; ++i) {
        if ((PendingMessage[i] == ';' || PendingMessage[i] == '.') && PendingMessage[i + 1] == ' ')
            cut = i + 1;
    }
    if (cut == std::string::npos) cut = PendingMessage.rfind(' ', LineRoom);
    if (cut == std::string::npos || cut == 0) cut = LineRoom;
    menus.ShowMessage(std::string_view(PendingMessage).substr(0, cut));
    menus.ShowPrompt(std::string_view(PendingMessage).substr(cut));
    return true;
}

// Works in two stages: keys that edit go to TypeKey, then DispatchMovement acts on LastCommand. It
// is read again for the second stage because a command may have changed it, so a handler can pass
// on a movement or cancel one with NoCommand.
void Browse::DispatchKey() {
    const int k = LastCommand;
    // During a field edit each key goes to TypeKey first, function keys and Esc included.
    if (FieldEditActive) {
        commands.TypeKey(*this);
        // Codes below 256 are typed characters, apart from Tab and Esc, which are commands; Del
        // and Ctrl-Del lie outside that test and are named for themselves.
        RecordEdited = true;
    } else if ((k < 256 && k != key::Tab && k != key::Esc) || k == key::Del || k == key::CtrlDel) {
        ItemPosition position;
        LayoutItem item;
        const bool multiLine =
            nav.FieldAtCursor(position, item) && !item.IsText() && item.height > 1;
        // Enter is text only inside a field of more than one line. Elsewhere it moves to the next
        // line and does not mark the record as edited.
        if (k == key::Enter && !multiLine) {
            nav.NextLine();
        } else {
            commands.TypeKey(*this);
            RecordEdited = true;
        }
    }
    DispatchMovement(LastCommand);
    nav.ShowCursor(CursorRow, CursorColumn);
}

// Carries out movement and mode keys. The arrow keys change just the cursor position, within 1 and
// the layout's limits; DispatchKey calls ShowCursor afterwards to bring it into view.
void Browse::DispatchMovement(int k) {
    switch (k) {
        case key::Tab:
            nav.FieldStart();
            nav.NextField(true);
            break;
        case key::ShiftTab:
            // Shift-Tab goes on to another field only when FieldStart returns false, whereas Tab
            // goes on regardless of its result.
            if (!nav.FieldStart()) nav.NextField(false);
            break;
        case key::Esc:
            LeaveMode();
            StatusDirty = true;
            break;
        case key::F2:
            DispatchMenu();
            // The command from the menu has been carried out by now. Clearing the key keeps the
            // loop from acting on a value the command left behind, such as Esc.
            LastCommand = NoCommand;
            StatusDirty = true;
            break;
        case key::F10:
            // F10 turns the page in Modify and finishes the page in the other modes; in Browse
            // mode FinishPage does nothing. PgDn finishes the page in Add alone.
            if (BrowseMode == BrowsingMode::Modify) {
                nav.KeyPgDn();
            } else {
                FinishPage();
                StatusDirty = true;
            }
            break;
        case key::PgDn:
            if (BrowseMode == BrowsingMode::Add) {
                FinishPage();
                StatusDirty = true;
            } else {
                nav.KeyPgDn();
            }
            break;
        case key::PgUp:
            nav.KeyPgUp();
            break;
        case key::CtrlPgUp:
            nav.KeyFirstPage();
            break;
        case key::CtrlPgDn:
            nav.KeyLastPage();
            break;
        case key::Home:
            nav.KeyHome();
            break;
        case key::End:
            nav.KeyEnd();
            break;
        case key::CtrlHome:
            nav.FirstField();
            break;
        case key::CtrlEnd:
            nav.LastField();
            break;
        case key::Up:
            if (CursorRow > 1) --CursorRow;
            break;
        case key::Down:
            if (CursorRow < MaxLayoutLine) ++CursorRow;
            break;
        case key::Left:
            if (CursorColumn > 1) --CursorColumn;
            break;
        case key::Right:
            if (CursorColumn < MaxLayoutColumn) ++CursorColumn;
            break;
        case key::CtrlLeft:
            nav.CtrlLeft();
            break;
        case key::CtrlRight:
            nav.CtrlRight();
            break;
        case key::CtrlUp:
            nav.CtrlUp();
            break;
        case key::CtrlDown:
            nav.CtrlDown();
            break;
        default:
            // Codes below 256 reach this point after TypeKey or NextLine has dealt with them, and
            // so do Del and Ctrl-Del, so they must not beep. The beep is for other special keys
            // without a meaning here.
            if (k >= 256 && k != NoCommand && k != key::Del && k != key::CtrlDel) screen.Beep();
            break;
    }
}

void Browse::LeaveMode() {
    if (BrowseMode == BrowsingMode::Browse) return;  // Esc stays: the loop asks to close
    commands.LeaveMode(*this);
    LastCommand = NoCommand;
}

void Browse::FinishPage() {
    if (BrowseMode == BrowsingMode::Browse) return;
    commands.FinishPage(*this);
    LastCommand = NoCommand;
}

void Browse::DispatchMenu() {
    switch (BrowseMode) {
        case BrowsingMode::Browse:
            RunBrowseMenu();
            break;
        case BrowsingMode::Find:
            RunFindMenu();
            break;
        case BrowsingMode::Add:
            RunAddMenu();
            break;
        case BrowsingMode::Modify:
            RunModifyMenu();
            break;
        case BrowsingMode::RemovePrompt:
            break;
    }
    // A menu shown while a failed field was reported takes the report down.
    if (InvalidShown) {
        InvalidShown = false;
        window.ShowModeMenu();
    }
}

void Browse::RunBrowseMenu() {
    switch (menus.RunMenu(0)) {
        case 1:
            commands.StartFind(*this);
            break;
        case 2:
            commands.Add(*this);
            break;
        case 3:
            commands.Modify(*this);
            break;
        case 4:
            commands.Remove(*this);
            break;
        case 5:
            commands.Sort(*this);
            window.ClearFrame();
            ShowFirstRecord();
            break;
        case 6:
            commands.Output(*this);
            window.ClearFrame();
            commands.RewrapRecord(*this);
            window.DrawWindowLines(Screen::WindowFirstRow, Screen::WindowLastRow);
            break;
        case 7: {
            EditorPosition at{CursorRow, CursorColumn, WindowTopRow, WindowLeftColumn};
            RunLayoutEditor({store, screen, menus, keys, fields, layouts}, at);
            // The editor stored the layout it ended on in (2)(1); browsing goes on through it.
            CurrentLayoutKey = layouts.CurrentLayoutKey();
            KeepFindPatternLevels();
            Redisplay();
            break;
        }
        case 8:
            RunDefineFields();
            break;
        default:
            break;
    }
}

void Browse::KeepFindPatternLevels() {
    // The pattern pages the layout editor pruned are kept: the levels are
    // created only when missing.
    if (!store.StoreExists(DatabaseChannel, Top(TopFindPatterns)))
        store.StorePut(DatabaseChannel, TopLevel(TopFindPatterns), {});
    // This level lies inside the patterns level, so the outer one is made sure of first.
    const std::string pages = Key().add(TopFindPatterns).add(ItemsKey).bytes();
    if (!store.StoreExists(DatabaseChannel, pages))
        store.StorePut(DatabaseChannel, Key(pages).level().bytes(), {});
}

void Browse::RunDefineFields() {
    DefineFieldsContext context{store, screen, menus, keys, console, events, defineValidation};
    DefineFields(context);
    // Field changes can change every summary: the cached results go.
    store.StoreDelete(DatabaseChannel, Top(TopSummaries));
    // Deleting a sort field empties the sort tree: the records are not sorted.
    if (SortedFlag && !SortTreeHasRecords(store, DatabaseChannel)) SortedFlag = false;
    Redisplay();
}

void Browse::RunFindMenu() {
    switch (menus.RunMenu(1)) {
        case 1:
            commands.ShowIndex(*this);
            break;
        case 2:
            commands.FindAll(*this);
            break;
        case 3:
            commands.ClearPattern(*this);
            break;
        case 4:
            commands.AlsoFind(*this);
            break;
        case 5:
            commands.InvalidRecords(*this);
            break;
        default:
            break;
    }
}

void Browse::RunAddMenu() {
    // While an invalid field is reported another menu is shown, but the choices keep their
    // numbers, so one switch serves both. RunModifyMenu does the same with menus 5 and 6.
    switch (menus.RunMenu(InvalidShown ? 3 : 2)) {
        case 1:
            commands.ShowIndex(*this);
            break;
        case 2:
            commands.Import(*this);
            break;
        case 3:
            commands.Ditto(*this);
            break;
        case 4:
            commands.Validation(*this);
            break;
        case 5:
            commands.Override(*this);
            break;
        default:
            break;
    }
}

void Browse::RunModifyMenu() {
    switch (menus.RunMenu(InvalidShown ? 6 : 5)) {
        case 1:
            commands.ShowIndex(*this);
            break;
        case 2:
            commands.Ditto(*this);
            break;
        case 3:
            commands.Validation(*this);
            break;
        case 4:
            Undo();
            break;
        case 5:
            commands.Override(*this);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// The Modify bracket

void Browse::BeginModify() {
    // Opens the bracket that EndModify closes. In between, UndoChannel collects the first value of
    // each field that changes, which serves both Undo and the index update, and RedoChannel holds
    // values that Undo has taken back.
    CloseUndoChannels();
    const std::string undo = Setting(SettingUndoA);
    const std::string redo = Setting(SettingUndoB);
    store.StorePut(DatabaseChannel, Key(undo).level().bytes(), {});
    store.StorePut(DatabaseChannel, Key(redo).level().bytes(), {});
    store.OpenLevelNew(DatabaseChannel, undo, UndoChannel);
    store.OpenLevelNew(DatabaseChannel, redo, RedoChannel);
    RecalcPending = false;
    RecordModified = false;
    RecordEdited = false;
}

// The index update needs the old values, so it runs while UndoChannel is open. Recalculation comes
// before it, since RecalcRecord adds the old results of changed calculations to the same channel.
// A bracket without changes skips all this and just clears up.
void Browse::EndModify(const std::string& recordKey) {
    const bool open = UndoChannel != 0 && store.ChannelOpen(UndoChannel);
    if (open && RecordModified) {
        menus.ShowPrompt(PleaseWait);
        if (RecalcPending && HasEntry(RecordsLevelChannel, recordKey)) {
            ChannelGuard record(store);
            store.StoreOpenHere(RecordsLevelChannel, record);
            RecalcRecord(record);
        }
        commands.ReleaseUnique(*this, UndoChannel);
        UpdateRecordIndex(store, events, DatabaseChannel, UndoChannel, recordKey);
        StatusDirty = true;
    }
    CloseUndoChannels();
    // The mark goes after the index is up to date, so an interruption before this point is
    // repaired at the next opening. It also goes before the undo levels: RepairUnfinishedRecord
    // takes a marked record without a SettingUndoA level for a new one.
    store.StoreDelete(DatabaseChannel, Setting(SettingStaleRecord));
    store.StoreDelete(DatabaseChannel, Setting(SettingUndoA));
    store.StoreDelete(DatabaseChannel, Setting(SettingUndoB));
}

// Must be called before the field is changed. The first call for a field keeps its value and later
// calls leave it alone: for 5 changed to 7 and then to 8, the copy stays 5, the value the index
// holds. The first change in the bracket also marks the record as unfinished, before anything is
// copied.
void Browse::SaveForUndo(int recordChannel, const FieldKey& fieldKey) {
    if (UndoChannel == 0 || !IsFieldKey(fieldKey)) return;
    const std::string path = FieldKeyPath(fieldKey);
    if (store.StoreExists(UndoChannel, path)) return;
    if (!RecordModified) MarkUnfinished(CurrentRecordKey);
    RecordModified = true;
    CopyFieldValue(recordChannel, UndoChannel, fieldKey, true);
    // A new change makes the value that an earlier Undo put aside obsolete, so it can no longer be
    // brought back.
    store.StoreDelete(RedoChannel, path);
}

// Copies a single value, or a level line by line. An empty value counts as missing, and then
// createIfMissing decides: true leaves a mark, so the copy remembers that the field was empty;
// false deletes the target. Copying such a mark back with false thus empties the field in the
// record.
void Browse::CopyFieldValue(int fromChannel, int toChannel, const FieldKey& fieldKey,
                            bool createIfMissing) {
    const std::string path = FieldKeyPath(fieldKey);
    std::string value;
    if (store.StoreGet(fromChannel, path, MaxValueLength, value)) {
        if (store.CurrentKind(fromChannel) == EntryKind::Level) {
            ChannelGuard from(store);
            store.StoreOpenHere(fromChannel, from);
            ChannelGuard to(store);
            store.StoreCreateLevel(toChannel, path, to);
            std::string line;
            store.StoreSeekFirst(from);
            while (store.StoreNext(from, MaxKeyLength, line, MaxValueLength, value))
                store.StorePut(to, line, value);
            return;
        }
        if (!value.empty()) {
            store.StorePut(toChannel, path, value);
            return;
        }
    }
    if (createIfMissing)
        store.StoreMark(toChannel, path);
    else
        store.StoreDelete(toChannel, path);
}

// Switches the field at the cursor between its two values. With 5 changed to 8, the undo copy
// holds 5; the first call stores 8 in the redo copy, puts 5 in the record and deletes the undo
// entry. The second call finds 8 in the redo copy and reverses this. After an undo the field
// matches the index again, so having no undo entry for it is right.
void Browse::Undo() {
    ItemPosition position;
    LayoutItem item;
    if (!nav.FieldAtCursor(position, item) || !EnterableTypes.contains(item.type)) {
        PendingMessage = "Position the cursor within a modifiable field before selecting Undo.";
        return;
    }
    if (UndoChannel == 0) return;
    const FieldKey field = item.Field();
    const std::string path = FieldKeyPath(field);
    ChannelGuard record(store);
    if (!OpenCurrentRecord(record)) return;
    if (store.StoreExists(RedoChannel, path)) {
        CopyFieldValue(record, UndoChannel, field, true);
        CopyFieldValue(RedoChannel, record, field, false);
        store.StoreDelete(RedoChannel, path);
    } else if (store.StoreExists(UndoChannel, path)) {
        CopyFieldValue(record, RedoChannel, field, true);
        CopyFieldValue(UndoChannel, record, field, false);
        store.StoreDelete(UndoChannel, path);
    } else {
        PendingMessage = "There is nothing to Undo.";
        return;
    }
    record.close();
    // Redraw from the field's first line.
    ItemPosition first{position.line - (item.row - 1), position.column};
    std::string value;
    if (store.StoreGet(BrowseItemsSecondChannel, first.StoreKey(), MaxValueLength, value)) {
        if (auto head = LayoutItem::Decode(value)) window.DrawField(first, *head);
    }
    // The next key therefore goes to TypeKey first, whatever it is.
    FieldEditActive = true;
}

// ---------------------------------------------------------------------------
// Records

void Browse::FinishRecord(const std::string& recordKey) {
    // The calculations are brought up to date before indexing, so that their new results are
    // indexed too. The unfinished mark is deleted last, which leaves an interrupted run to be
    // repaired by OpenBrowse.
    const bool exists = HasEntry(RecordsLevelChannel, recordKey) &&
                        store.CurrentKind(RecordsLevelChannel) == EntryKind::Level;
    if (exists) {
        ChannelGuard record(store);
        store.StoreOpenHere(RecordsLevelChannel, record);
        RecalcRecord(record);
    }
    menus.ShowPrompt(PleaseWait);
    // A record that is gone has nothing to index.
    if (exists) IndexRecord(store, events, DatabaseChannel, recordKey);
    store.StoreDelete(DatabaseChannel, Setting(SettingStaleRecord));
    StatusDirty = true;
}

// OpenBrowse looks for this mark. It is removed by FinishRecord, EndModify or
// RepairUnfinishedRecord, each after its index work.
void Browse::MarkUnfinished(const std::string& recordKey) {
    store.StorePut(DatabaseChannel, Setting(SettingStaleRecord), recordKey);
}

void Browse::RepairUnfinishedRecord(const std::string& recordKey) {
    // Finishes what an interrupted run began. An undo level in the database tells that an existing
    // record was being modified; without one the record was new. A record that no longer exists
    // needs nothing but the clearing of the marks.
    const bool exists = HasEntry(RecordsLevelChannel, recordKey) &&
                        store.CurrentKind(RecordsLevelChannel) == EntryKind::Level;
    const std::string undo = Setting(SettingUndoA);
    const bool modifying = store.StoreExists(DatabaseChannel, undo) &&
                           store.CurrentKind(DatabaseChannel) == EntryKind::Level;
    if (exists) {
        ChannelGuard record(store);
        store.StoreOpenHere(RecordsLevelChannel, record);
        std::string key;
        store.StoreSeekFirst(record);
        // No first key means that the record has no fields. This counts as never added only for a
        // new record; one that was being modified may have been emptied on purpose and is kept.
        const bool blank = !store.StoreNextKey(record, MaxKeyLength, key);
        if (blank && !modifying) {
            // A new record left blank was never added.
            record.close();
            store.StoreDelete(RecordsLevelChannel, recordKey);
            // The list of the record's invalid fields is kept outside the record, so it has to be
            // deleted separately.
            store.StoreDelete(DatabaseChannel, Key().add(TopInvalid).append(recordKey).bytes());
            if (RecordCount > 0) --RecordCount;
            StoreRecordCount();
        } else {
            RecalcRecord(record);
            record.close();
            menus.ShowPrompt(PleaseWait);
            if (modifying) {
                // The copy holds the first values of the fields that changed:
                // their index entries go, the present ones come.
                ChannelGuard old(store);
                store.StoreOpenLevel(DatabaseChannel, undo, old);
                UpdateRecordIndex(store, events, DatabaseChannel, old, recordKey);
            } else {
                IndexRecord(store, events, DatabaseChannel, recordKey);
            }
            commands.MarkRecordRules(*this, recordKey);
        }
    }
    store.StoreDelete(DatabaseChannel, Setting(SettingStaleRecord));
    store.StoreDelete(DatabaseChannel, undo);
    store.StoreDelete(DatabaseChannel, Setting(SettingUndoB));
    StatusDirty = true;
}

// The calculations are gathered first, so that no record entry is written while EachField is still
// going through the definitions. A formula that yields no result counts as empty, and an empty
// result is stored as no entry at all.
void Browse::RecalcRecord(int recordChannel) {
    std::vector<std::pair<FieldKey, std::string>> calculations;
    fields.EachField([&](const FieldDefinition& def) {
        if (def.type == CalculationField) calculations.emplace_back(def.key, def.code);
    });
    const ChannelRecord record(store, recordChannel);
    const bool modify = BrowseMode == BrowsingMode::Modify && UndoChannel != 0;
    for (const auto& [field, code] : calculations) {
        const std::string result = EvaluateFormula(code, record, kNumberCapacity).value_or("");
        const std::string path = FieldKeyPath(field);
        if (modify) {
            const std::string old = ReadValue(store, recordChannel, path);
            // An unchanged result is neither written nor saved, so it causes no index work for
            // that field.
            if (old == result) continue;
            // The first value is what the index holds: keep it when it was saved already.
            if (!store.StoreExists(UndoChannel, path)) {
                if (old.empty())
                    store.StoreMark(UndoChannel, path);
                else
                    store.StorePut(UndoChannel, path, old);
                RecordModified = true;
            }
        }
        if (result.empty())
            store.StoreDelete(recordChannel, path);
        else
            store.StorePut(recordChannel, path, result);
    }
}

// Recalculates one field of the current record. In Modify the present value is saved before it is
// overwritten, as for a typed change. A definition without a formula entry is reported and leaves
// the field as it was.
void Browse::RecalcField(const FieldKey& fieldKey) {
    if (!IsFieldKey(fieldKey)) return;
    ChannelGuard record(store);
    if (!OpenCurrentRecord(record)) return;
    if (BrowseMode == BrowsingMode::Modify) SaveForUndo(record, fieldKey);
    const std::string path = FieldKeyPath(fieldKey);
    std::string code;
    const bool found = store.StoreGet(
        FieldDirectoryChannel, Key(path).add(FieldDefKey::Code).bytes(), MaxValueLength, code);
    CheckFile(found);
    if (!found) return;
    const std::string result =
        EvaluateFormula(code, ChannelRecord(store, record), kNumberCapacity).value_or("");
    if (result.empty())
        store.StoreDelete(record, path);
    else
        store.StorePut(record, path, result);
}

// Counts the entries in the record's list of invalid fields and leaves a message for the next
// ReadCommand. With no list, or an empty one, PendingMessage stays as it is.
void Browse::ShowInvalidCount() {
    if (BrowseMode != BrowsingMode::Modify) return;
    std::string value;
    const std::string key = Key().add(TopInvalid).append(CurrentRecordKey).bytes();
    if (!store.StoreGet(DatabaseChannel, key, 0, value) ||
        store.CurrentKind(DatabaseChannel) != EntryKind::Level)
        return;
    ChannelGuard list(store);
    store.StoreOpenHere(DatabaseChannel, list);
    int count = 0;
    std::string field;
    store.StoreSeekFirst(list);
    while (store.StoreNextKey(list, MaxKeyLength, field)) ++count;
    if (count == 0) return;
    if (count == 1) {
        PendingMessage = "There is 1 invalid field in this record.";
    } else {
        std::string number = std::to_string(count);
        // The number is set right-aligned in six columns: 3 becomes five blanks and the digit.
        if (number.size() < 6) number.insert(0, 6 - number.size(), ' ');
        PendingMessage = "There are " + number + " invalid fields in this record.";
    }
}

// Writes the form that OpenBrowse reads: a zero byte, then the count in four bytes, lowest first.
// A count of 258 gives 00 02 01 00 00.
void Browse::StoreRecordCount() {
    std::string value(5, '\0');
    const auto count = static_cast<std::uint32_t>(RecordCount);
    for (int i = 0; i < 4; ++i) value[1 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    store.StorePut(DatabaseChannel, Setting(SettingRecordCount), value);
}

}  // namespace vellumar
