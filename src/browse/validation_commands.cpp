// Validation and Override from the Add and Modify menus.
#include "browse/validation_commands.h"

#include <algorithm>

#include "browse/record_window.h"
#include "browse/word_wrap.h"
#include "store/channel_guard.h"
#include "validation/rule_editor.h"
#include "validation/rule_checker.h"

namespace vellumar {

namespace {

// Longest item value of a placement that Validation accepts.
constexpr std::size_t ValidationItemMax = 21;

// Header bytes and string together: with 10 header bytes a text of 11 bytes gives 21 and still
// passes ValidationItemMax, while 12 bytes give 22 and are refused.
std::size_t ItemValueSize(const LayoutItem& item) {
    return item.further ? 21 + item.further->size() : 10 + item.text.size();
}

}  // namespace

void BindValidationHooks(ValidationChecker& checker, Browse& b) {
    checker.hooks.pendingMessage = [&b](std::string_view text) {
        b.PendingMessage = std::string(text);
    };
    checker.hooks.beep = [&b] { b.screen.Beep(); };
    checker.hooks.recolourField = [&b](const PlacedItem& placed, bool invalid) {
        // The placed item keeps its normal attribute, so clearing the highlight is just painting
        // with that attribute again.
        const std::uint8_t attribute =
            invalid ? InvalidAttribute(placed.item.attribute, b.screen.ColourAdapter())
                    : placed.item.attribute;
        // A height of 0 is taken as one line, so the field's first line is recoloured in any case.
        for (int r = 0; r < std::max<int>(placed.item.height, 1); ++r)
            b.screen.SetAttributesInWindow(b.Origin(), attribute, placed.position.line + r,
                                           placed.position.column, placed.item.width);
    };
    checker.hooks.cursorToField = [&b](const PlacedItem& placed) {
        b.CursorRow = placed.position.line;
        b.CursorColumn = placed.position.column;
    };
}

ValidationCommands::ValidationCommands(ValidationRules& rules, ValidationChecker& checker,
                                       BrowseCommands* others)
    : ChainedCommands(others), rules_(rules), checker_(checker) {}

void ValidationCommands::ValidationCommand(Browse& b) {
    ItemPosition position;
    LayoutItem item;
    // FieldAtCursor fills position and item, so it has to come first; the later tests read them
    // only after it succeeded.
    const bool eligible = b.nav.FieldAtCursor(position, item) && !item.IsText() &&
                          item.type != CalculationField && item.type != SummaryField &&
                          ItemValueSize(item) <= ValidationItemMax && IsFieldKey(item.Field());
    if (!eligible) {
        b.PendingMessage = std::string(ValidationPositionMessage);
        return;
    }
    const FieldKey field = item.Field();
    ChannelGuard record(b.store);
    if (!b.OpenCurrentRecord(record)) return;
    const bool modify = b.BrowseMode == BrowsingMode::Modify;
    // The undo step is handed over as a callback because whether a value gets stored is not known
    // until one is picked. In Add mode the callback does nothing.
    const bool stored = rules_.ValidationCommand(b.CurrentRecordKey, field, [&] {
        if (modify) b.SaveForUndo(record, field);
    });
    if (!stored) return;
    // A field shown on several lines keeps its text as lines: the picked
    // value becomes its first line, wrapped to the placement.
    if (item.height > 1) RewrapFieldLines(b.store, record, field, item.width, true);
    record.close();
    const ItemPosition first{position.line - (item.row - 1), position.column};
    std::string value;
    // The placement of the first line is read again, as `item` describes the row under the cursor.
    // If it is missing or does not decode, the redraw is left out but the field is still marked as
    // being edited.
    if (b.store.StoreGet(BrowseItemsSecondChannel, first.StoreKey(), MaxValueLength, value)) {
        if (auto head = LayoutItem::Decode(value)) b.window.DrawField(first, *head);
    }
    b.FieldEditActive = true;
}

void ValidationCommands::OverrideCommand(Browse& b) {
    b.InvalidShown = false;
    // Copied before the checker's override runs, so that the propagation below names the failed
    // field whatever that call does to ValidationFailureField.
    const FieldKey field = checker_.ValidationFailureField;
    const std::string message = checker_.OverrideCommand(b.CurrentRecordKey);
    if (IsFieldKey(field)) b.propagation.FieldChanged(field);
    b.PendingMessage = message;
    b.FieldEditActive = false;
}

}  // namespace vellumar
