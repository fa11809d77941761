// The browse loop (PERUSE): the browse state of an open database and the loop
// that shows one record at a time through the current layout, reads one
// command at a time and dispatches it: movement and page keys to navigation,
// typing to the field editor, F2 to the menu of the current mode.
//
// Promises. BrowseFile returns only when the user confirms closing; every
// abort raised while a command runs is caught at the loop's recovery point,
// after which all records are browsed unsorted with "Operation cancelled.".
// A sort order and a found set current at closing are kept in the file and
// taken up again at the next opening. The commands of the other browse
// modules are reached through BrowseCommands, whose defaults do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "browse/navigation.h"
#include "browse/change_propagation.h"
#include "browse/record_window.h"
#include "define/define_fields.h"
#include "fields/field_catalogue.h"
#include "fields/propagation_tables.h"
#include "layouts/layout_model.h"
#include "platform/source_location.h"
#include "screen/screen.h"
#include "store/channel_guard.h"
#include "store/keyed_store.h"
#include "store/sorted_cursor.h"
#include "store/store_events.h"
#include "ui/key_reader.h"
#include "ui/menus.h"

namespace vellumar {

class Browse;

enum class BrowsingMode : std::uint8_t {
    Browse = 0,
    Add = 1,
    Modify = 2,
    Find = 3,
    RemovePrompt = 4
};

// LastCommand when no command is pending.
inline constexpr int NoCommand = 0xFFFF;
// The one-component key (0): "no record".
inline const std::string NoRecordKey("\x01\x00", 2);
// Capacity of a record key (one component with its length byte).
inline constexpr int RecordKeyMax = 10;
// Longest field value read for display.
inline constexpr int DisplayValueMax = 240;

// Messages of the browse loop.
inline constexpr std::string_view AddRecordsMessage = "To add records, press F2, then select Add.";
inline constexpr std::string_view DefineFieldsMessage =
    "To define fields for this file, press F2, then select Define.";
inline constexpr std::string_view BlankLayoutMessage =
    "The layout is blank.  To include fields and text, press F2, then select Layout.";
inline constexpr std::string_view FoundOneMessage = "Now browsing the found record.";
inline constexpr std::string_view FoundManyMessage = "Now browsing the found records.";
inline constexpr std::string_view CancelledMessage = "Operation cancelled.";
inline constexpr std::string_view CloseQuestion =
    "To close this file, press \x11\xC4\xC4\xD9.  To continue, press Esc.";
inline constexpr std::string_view PleaseWait = "(Please wait)";

// The commands of the modules built on the browse loop. Each default does
// nothing; the record commands, Find, Sort, Output, Import, validation and
// the field editor override them. (Define Fields and the layout editor are
// called directly.)
class BrowseCommands {
  public:
    virtual ~BrowseCommands() = default;
    // Browse menu (0).
    virtual void StartFind(Browse&) {}
    virtual void Add(Browse&) {}
    virtual void Modify(Browse&) {}
    virtual void Remove(Browse&) {}
    // Sort Records; may change CurrentView, SortedFlag and PendingMessage.
    virtual void Sort(Browse&) {}
    virtual void Output(Browse&) {}
    // Find menu (1).
    virtual void ShowIndex(Browse&) {}
    virtual void FindAll(Browse&) {}
    virtual void ClearPattern(Browse&) {}
    virtual void AlsoFind(Browse&) {}
    virtual void InvalidRecords(Browse&) {}
    // Add and Modify menus (2, 3, 5, 6).
    virtual void Import(Browse&) {}
    // Marks the record's failing validation rules (a record finished after a
    // stop, which never went through the record-level check).
    virtual void MarkRecordRules(Browse&, const std::string& recordKey) { (void)recordKey; }
    virtual void Ditto(Browse&) {}
    virtual void Validation(Browse&) {}
    virtual void Override(Browse&) {}
    // Esc and F10 in Add, Modify and Find mode.
    virtual void LeaveMode(Browse&) {}
    virtual void FinishPage(Browse&) {}
    // The field editor: takes LastCommand and may replace it with the key
    // that left the field, or with NoCommand.
    virtual void TypeKey(Browse&) {}
    // Re-wraps the text fields of the current record to their placements.
    virtual void RewrapRecord(Browse&) {}
    // Re-wraps one field of the record open on the channel to the width.
    virtual void RewrapField(Browse&, int /*recordChannel*/, const FieldKey& /*field*/,
                             int /*width*/) {}
    // Frees the Unique-rule entries of the old values (a level of field values).
    virtual void ReleaseUnique(Browse&, int /*oldValuesChannel*/) {}
};

// One link of a chain of command sets: every command goes on to the next set
// (or nowhere at the end); a link overrides the commands it handles.
class ChainedCommands : public BrowseCommands {
  public:
    explicit ChainedCommands(BrowseCommands* others)
        : others_(others != nullptr ? *others : noOthers_) {}

    void StartFind(Browse& b) override { others_.StartFind(b); }
    void Add(Browse& b) override { others_.Add(b); }
    void Modify(Browse& b) override { others_.Modify(b); }
    void Remove(Browse& b) override { others_.Remove(b); }
    void Sort(Browse& b) override { others_.Sort(b); }
    void Output(Browse& b) override { others_.Output(b); }
    void ShowIndex(Browse& b) override { others_.ShowIndex(b); }
    void FindAll(Browse& b) override { others_.FindAll(b); }
    void ClearPattern(Browse& b) override { others_.ClearPattern(b); }
    void AlsoFind(Browse& b) override { others_.AlsoFind(b); }
    void InvalidRecords(Browse& b) override { others_.InvalidRecords(b); }
    void Import(Browse& b) override { others_.Import(b); }
    void MarkRecordRules(Browse& b, const std::string& recordKey) override {
        others_.MarkRecordRules(b, recordKey);
    }
    void Ditto(Browse& b) override { others_.Ditto(b); }
    void Validation(Browse& b) override { others_.Validation(b); }
    void Override(Browse& b) override { others_.Override(b); }
    void LeaveMode(Browse& b) override { others_.LeaveMode(b); }
    void FinishPage(Browse& b) override { others_.FinishPage(b); }
    void TypeKey(Browse& b) override { others_.TypeKey(b); }
    void RewrapRecord(Browse& b) override { others_.RewrapRecord(b); }
    void RewrapField(Browse& b, int recordChannel, const FieldKey& field, int width) override {
        others_.RewrapField(b, recordChannel, field, width);
    }
    void ReleaseUnique(Browse& b, int oldValuesChannel) override {
        others_.ReleaseUnique(b, oldValuesChannel);
    }

  protected:
    BrowseCommands noOthers_;
    BrowseCommands& others_;
};

// The browse state. Every browse module reads and changes it.
struct BrowseState {
    BrowsingMode BrowseMode = BrowsingMode::Browse;
    int CurrentView = AllRecordsChannel;
    int RecordsChannel = RecordsLevelChannel;
    std::string CurrentRecordKey = NoRecordKey;
    bool SortedFlag = false;
    std::int32_t RecordCount = 0;
    std::int32_t FoundCount = 0;
    int CursorRow = 1;
    int CursorColumn = 1;
    int WindowTopRow = 0;
    int WindowLeftColumn = 0;
    std::string PendingMessage;
    // Shown on the message line when browsing begins, before any other
    // message (set by the opener, e.g. after the file was rolled back).
    std::string OpeningMessage;
    std::string FileStateMessage;
    int LastCommand = NoCommand;
    bool InvalidShown = false;
    bool StatusDirty = false;
    std::string ReplayBuffer;
    bool FieldEditActive = false;
    bool RecordEdited = false;
    std::string DittoSourceKey;
    int UndoChannel = 0;
    int RedoChannel = 0;
    bool RecordModified = false;
    bool RecalcPending = false;
    bool SummaryComputed = false;
    LayoutKey CurrentLayoutKey;
    // Find mode: channels on (6), on the pattern pages (6)(5) (RecordsChannel)
    // and a second one on them (CurrentView); 0 when closed. The browse state
    // taken when Find started, which Esc brings back.
    int FindRoot = 0;
    int FindPages = 0;
    int FindCursor = 0;
    int SavedView = AllRecordsChannel;
    std::string SavedRecordKey = NoRecordKey;
    bool SavedSorted = false;
};

class Browse : public BrowseState {
    // Stands in when no commands are given (declared first: `commands` may refer to it).
    BrowseCommands noCommands_;

  public:
    // The store must have the database open on channel 1. With no commands
    // given, every command entry does nothing.
    Browse(KeyedStore& store, StoreEvents& events, Screen& screen, Menus& menus, KeyReader& keys,
           BrowseCommands* commands = nullptr);
    // Closes the fixed channels and the sorted-cursor slots still open.
    ~Browse();
    Browse(const Browse&) = delete;
    Browse& operator=(const Browse&) = delete;

    // Runs the activity under a recovery point: true when it ended, false when
    // it was aborted. The shell sets its own (ErrorReporting::RunWithRecovery);
    // the default catches Abort.
    std::function<bool(const std::function<void()>&)> runWithRecovery;
    // The validation panel of Define Fields (its "Validate" entry); empty: the
    // entry does nothing.
    std::function<void(FieldList&)> defineValidation;

    // The main loop; returns when the user confirms closing the file.
    void BrowseFile();

    // Opens the browse channels and takes up the state the file was left in.
    void OpenBrowse();
    // Opens channels 12, 13, 14 on the current layout (the first layout
    // when (2)(1) names none, which then becomes current).
    void OpenLayoutChannels();
    // Window to the top left, frame and status line, layout channels, the
    // file-state message or the current record, cursor on the first field.
    void Redisplay();
    // Shows the view's first record, or the file-state message when there is none.
    void ShowFirstRecord();

    // One command into LastCommand: from the replay buffer, else from the keyboard.
    void ReadCommand();
    // Shows PendingMessage on the message line; one too long for it goes on
    // over the menu line. True when the menu line was covered.
    bool ShowPendingMessage();
    // Acts on LastCommand.
    void DispatchKey();
    // Runs the menu of the current mode and calls the chosen command.
    void DispatchMenu();
    // The menus of each mode (0; 1; 2 or 3; 5 or 6) and what follows their commands.
    void RunBrowseMenu();
    void RunFindMenu();
    void RunAddMenu();
    void RunModifyMenu();
    // After the layout editor: the find-pattern levels exist again, the pages kept.
    void KeepFindPatternLevels();
    // Define Fields, then the cached summaries dropped and the screen redrawn.
    void RunDefineFields();
    // Esc and F10 by mode.
    void LeaveMode();
    void FinishPage();

    // The Modify bracket around one record page.
    void BeginModify();
    void EndModify(const std::string& recordKey);
    void SaveForUndo(int recordChannel, const FieldKey& fieldKey);
    void CopyFieldValue(int fromChannel, int toChannel, const FieldKey& fieldKey,
                        bool createIfMissing);
    // Modify menu entry Undo: toggles the field at the cursor between its
    // value on entering the record and its latest value.
    void Undo();

    // Recomputes and indexes the record; clears (2)(3).
    void FinishRecord(const std::string& recordKey);
    // Names the record in (2)(3) as one whose changes are not finished: a
    // stop before they are leaves it for OpenBrowse to finish.
    void MarkUnfinished(const std::string& recordKey);
    // Finishes the record (2)(3) names after a stop: a blank new record is
    // dropped and uncounted; any other is recalculated, its index entries
    // brought up to date (from the Modify copy (2)(7) when it was being
    // modified, else made) and its failing rules marked.
    void RepairUnfinishedRecord(const std::string& recordKey);
    // Recomputes every calculation of the record open on the channel.
    void RecalcRecord(int recordChannel);
    // Recomputes one calculation of the current record.
    void RecalcField(const FieldKey& fieldKey);
    // Modify mode: the invalid-field count of the current record as the pending message.
    void ShowInvalidCount();
    // Writes RecordCount to (2)(4).
    void StoreRecordCount();
    // Closes the Find mode channels where open; all become 0.
    void CloseFindChannels();

    // "Error in file" (naming the caller's place) unless ok; returns when the
    // user continues.
    void CheckFile(bool ok, SourceLocation where = SourceLocation::current());
    // The window origin for the screen's window drawing.
    WindowOrigin Origin() const { return {WindowTopRow, WindowLeftColumn}; }
    // True when the key is an entry of the channel's level (and not (0)).
    bool HasEntry(int channel, const std::string& key);
    // Opens the held channel on the current record of RecordsChannel; false
    // when the record is not there.
    bool OpenCurrentRecord(ChannelGuard& channel);

    KeyedStore& store;
    StoreEvents& events;
    Screen& screen;
    Console& console;
    Menus& menus;
    KeyReader& keys;
    BrowseCommands& commands;
    FieldCatalogue fields;
    LayoutModel layouts;
    MetaTree sorted;
    PropagationTables tables;
    RecordWindow window;
    Navigation nav;
    Propagation propagation;

  private:
    // Closes the Modify bracket's undo and redo channels where open; both become 0.
    void CloseUndoChannels();
    void CloseBrowseChannels();
    void RecoverFromAbort();
    void DispatchMovement(int key);
};

}  // namespace vellumar
