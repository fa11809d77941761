// The record commands (PERCMDS): Add, Modify, Remove (one record, all
// records, the found records), Ditto and Show index, with the Esc and F10
// endings of Add and Modify mode; and the browse commands that wire them and
// the field editor into the browse loop.
//
// Promises. A record accepted with F10 or Esc is in the file with every term
// of its values in the field indexes; a blank new record is taken back with
// its count. A removed record is gone from the records, the field indexes,
// the found set, the sort order and the invalid set, and its Unique values
// are released. Every outcome is one message in PendingMessage; every
// removal is confirmed, removing many records twice.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "browse/browse_loop.h"
#include "browse/field_editor.h"

namespace vellumar {

class ValidationChecker;

inline constexpr std::string_view MustEnterOnLayoutMessage =
    "To add or modify, every field defined as \"Must Enter\" must be on the layout.";
inline constexpr std::string_view BlankRecordMessage =
    "Blank records cannot be added.  To stop adding records, press Esc.";
inline constexpr std::string_view RecordAddedMessage = "Record added.";
inline constexpr std::string_view RemoveOneQuestion =
    "To remove this record, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view RemoveAllQuestion =
    "To remove ALL RECORDS IN THIS FILE, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view RemoveAllConfirmQuestion =
    "To confirm the removal of ALL RECORDS, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view RemoveFoundQuestion =
    "To remove the found records, press \x11\xC4\xC4\xD9. To cancel, press Esc.";
inline constexpr std::string_view RemoveFoundOneConfirmQuestion =
    "To confirm the removal of this record, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view RecordRemovedMessage = "Record removed.";
inline constexpr std::string_view RemovedNowAllMessage =
    "Record removed.  Now browsing all records in the file.";
inline constexpr std::string_view FoundRemovedMessage =
    "Found records removed.  Now browsing all remaining records.";
inline constexpr std::string_view DittoPositionMessage =
    "Position the cursor within a field before selecting Ditto.";
inline constexpr std::string_view DittoTypeMessage =
    "Summary and calculation fields cannot be dittoed.";
inline constexpr std::string_view ShowIndexPositionMessage =
    "Position the cursor within a field before selecting Show index.";
inline constexpr std::string_view IndexEmptyMessage = "The index for this field is empty.  ";
inline constexpr std::string_view SelectItemPrompt =
    "To select an item, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";

// "To confirm removal of N records, press ◄──┘.  To cancel, press Esc."
std::string RemoveFoundManyConfirmQuestion(int count);

class RecordCommands : public ChainedCommands {
  public:
    // The checker is shared with the other validation commands (Override
    // reads the failure it records). Commands this module does not handle
    // (Find, Sort, Output, Validation, Override, the
    // Esc and F10 of Find mode) go to `others` when given.
    explicit RecordCommands(ValidationChecker& checker, BrowseCommands* others = nullptr);

    // Set only while Add mode is ended after an import: the record is then
    // accepted without the must-enter check.
    bool ImportAccept = false;
    // The Import from File screen with its run (plugged in by the shell):
    // true when an import ran, found no invalid record and was not cancelled.
    // Unset, "Import from file" does nothing.
    std::function<bool(Browse&)> importFromFile;

    // Browse menu entries.
    void AddCommand(Browse& b);
    void StartAdd(Browse& b);
    void ModifyCommand(Browse& b);
    void RemoveCommand(Browse& b);
    void RemoveOne(Browse& b);
    void RemoveMany(Browse& b);
    // F10 or PgDn in Add mode; Esc in Add mode; Esc in Modify mode.
    void FinishAddPage(Browse& b);
    void LeaveAdd(Browse& b);
    void FinishModify(Browse& b);
    // Add and Modify menus (Show index also on the Find menu).
    void DittoCommand(Browse& b);
    void ShowIndexCommand(Browse& b);
    // Add menu entry "Import from file": the new record is taken back when
    // blank (else kept), the import runs, and Add mode ends after a clean
    // import (the last imported record accepted as it is) or goes on.
    void ImportCommand(Browse& b);

    // BrowseCommands.
    void Add(Browse& b) override { AddCommand(b); }
    void Modify(Browse& b) override { ModifyCommand(b); }
    void Remove(Browse& b) override { RemoveCommand(b); }
    void ShowIndex(Browse& b) override { ShowIndexCommand(b); }
    void Import(Browse& b) override { ImportCommand(b); }
    void MarkRecordRules(Browse& b, const std::string& recordKey) override;
    void Ditto(Browse& b) override { DittoCommand(b); }
    void LeaveMode(Browse& b) override;
    void FinishPage(Browse& b) override;
    void TypeKey(Browse& b) override;
    void RewrapRecord(Browse& b) override;
    void RewrapField(Browse& b, int recordChannel, const FieldKey& field, int width) override;
    void ReleaseUnique(Browse& b, int oldValuesChannel) override;

  private:
    // Points the checker's screen hooks at this browse state.
    void Bind(Browse& b);
    // True when the record level open on the channel has no entry.
    bool Blank(Browse& b, int recordChannel);
    // Empties the found set (7) and its channel.
    void ResetFoundSet(Browse& b);

    ValidationChecker& checker_;
    FieldEditor editor_;
    // The record whose Modify copies EndModify is about to apply: EndModify
    // runs after a page key has already made the next record current.
    std::string modifiedRecordKey_;

    // What RewrapRecord learnt, valid while the store's change count stays:
    // the Text placements of row index 1 of the layout (field, width, more
    // than one line), and the record last re-wrapped without a change.
    struct Placement {
        FieldKey field;
        int width = 0;
        bool multiLine = false;
    };
    struct WrapMemo {
        bool known = false;
        std::uint64_t changes = 0;
        LayoutKey layout;
        std::vector<Placement> placements;
        bool recordDone = false;
        std::string record;
    };
    WrapMemo wrap_;
};

}  // namespace vellumar
