// The formula dialog with its field picker, and the summary dialog.
#include "define/formula_dialog.h"

#include <algorithm>

#include "fields/formula.h"
#include "platform/keys.h"

namespace vellumar {

namespace {

// Runs two dialogs over the field list. The formula dialog alternates between editing a line and,
// on F2, picking a field from the shortened list; ending the line compiles it, and a failure
// returns to editing with a message and a caret. The summary dialog takes a kind from a menu, then
// a field from the list. Both choose rows through one key loop, where an empty optional means Esc
// and an empty field key means a row without a field. The line editor and the picker share the
// cursor column kept in the menus' edit settings.
constexpr int MenuSelectField = 39;
constexpr int MenuSummaryKind = 29;
constexpr int PickerRows = 7;
constexpr int FormulaRow = 17;
constexpr int CaretRow = 18;
constexpr int LastColumn = 79;
constexpr std::uint8_t WorkAttr = Screen::WorkAttr;

// Passes the keys read to the list until Esc (nothing) or Enter or F10, which
// give the field of the row at the cursor (empty on a row without one).
std::optional<FieldKey> ChosenRow(FieldList& list, KeyReader& keys) {
    for (;;) {
        const int code = keys.GetKey();
        if (code == key::Esc) return std::nullopt;
        if (code == key::Enter || code == key::F10) return list.CurrentField();
        list.ListKey(code);
        list.PendingText.clear();
    }
}

// Lets the user pick a field from the first seven rows of the list and puts
// its name and a blank into the formula at the cursor. Esc leaves the
// formula as it was.
void PickField(FieldList& list, std::string_view fieldName, std::string_view owner,
               std::string& text) {
    Menus& menus = list.menus();
    KeyReader& keys = list.keys();
    FieldCatalogue& fields = list.fields();
    const int rows = list.VisibleRows();
    list.SetVisibleRows(PickerRows);
    list.ListKey(RedrawCursorKey);
    menus.ShowMessage(PickerInstruction);
    while (const std::optional<FieldKey> chosen = ChosenRow(list, keys)) {
        const FieldKey& field = *chosen;
        std::string name;
        std::optional<FieldKey> found;
        if (!field.empty()) {
            name = fields.FieldName(field);
            found = fields.FindFieldByName(fields.database(), name, owner);
        }
        // The formula holds names, not keys, so the name must lead back to the very field picked.
        // If two fields share a name and the lookup gives the first, picking the second is
        // refused.
        if (!found || *found != field) {
            menus.ShowMessage("Select a number or calculation field above \"" +
                              std::string(fieldName) + "\".");
            continue;
        }
        const std::string insert = name + " ";
        const std::size_t at = static_cast<std::size_t>(std::max(menus.edit.EditLastCol, 0));
        // The change is made on a copy, so a name that doesn't fit leaves the formula intact and
        // another field can be picked.
        std::string changed = text;
        if (changed.size() < at) changed.resize(at, ' ');
        if (keys.InsertMode) {
            changed.insert(at, insert);
        } else {
            // Overwriting stops at the end of the text: in "AB+CD" with the cursor at 3, "Price "
            // replaces the two characters left and gives "AB+Price ".
            changed.replace(at, std::min(insert.size(), changed.size() - at), insert);
        }
        if (changed.size() > kFormulaTextCapacity) {
            menus.ShowMessage(NameTooLongMessage);
            continue;
        }
        text = changed;
        // The cursor goes behind the inserted blank, but stays on the row: 76 plus 4 would be 80
        // and becomes 79.
        menus.edit.EditLastCol =
            static_cast<int>(std::min<std::size_t>(at + insert.size(), LastColumn));
        break;
    }
    list.SetVisibleRows(rows);
}

}  // namespace

// `code` is set only by a successful compile, whereas `text` is edited in place and may already
// hold picked names when the dialog ends with false.
bool FormulaDialog(FieldList& list, std::string_view fieldName, std::string& text,
                   std::size_t codeCapacity, std::string_view owner, std::string& code) {
    Screen& screen = list.screen();
    Menus& menus = list.menus();
    KeyReader& keys = list.keys();
    CatalogueFormulaNames names(list.fields());

    keys.SetHelpTopic(FormulaHelp);
    screen.DrawRule(12);
    screen.ClearRows(13, 22, WorkAttr);
    screen.PutText(WorkAttr, 16, 0, "Formula for \"" + std::string(fieldName) + "\":");

    const EditSettings saved = menus.edit;
    menus.edit.EditFromStart = false;
    menus.edit.EditKeepField = true;
    menus.edit.EditF2Exits = true;
    // PickField inserts at this column, so a value from an earlier edit must not remain.
    menus.edit.EditLastCol = 0;
    std::string failure;
    bool accepted = false;
    for (;;) {
        // `failure` is not cleared by a visit to the picker, so the message stays until the next
        // compile.
        menus.ShowMessage(failure.empty() ? FormulaInstruction : std::string_view(failure));
        menus.ShowMenu(MenuSelectField);
        const bool ended = menus.EditLine(static_cast<int>(kFormulaTextCapacity), text, FormulaRow,
                                          0, WorkAttr, false);
        // The picker leaves a blank after each name; blanks at the end are cut before compiling,
        // and a line of blanks compiles as an empty text.
        if (ended) {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            CompiledFormula compiled = CompileFormula(text, codeCapacity, owner, names);
            screen.ClearRows(CaretRow, CaretRow, WorkAttr);
            if (compiled.ok) {
                code = compiled.code;
                accepted = true;
                break;
            }
            failure = compiled.message;
            const int column =
                static_cast<int>(std::min<std::size_t>(compiled.position, LastColumn));
            screen.PutText(WorkAttr, CaretRow, column, "^");
            continue;
        }
        if (menus.edit.EditLastKey != key::F2) break;
        if (menus.RunMenu(MenuSelectField) == 1) PickField(list, fieldName, owner, text);
        keys.SetHelpTopic(FormulaHelp);
    }
    menus.edit.EditFromStart = saved.EditFromStart;
    menus.edit.EditKeepField = saved.EditKeepField;
    menus.edit.EditF2Exits = saved.EditF2Exits;
    menus.ShowMessage({});
    return accepted;
}

std::optional<SummarySpec> SummaryDialog(FieldList& list) {
    Menus& menus = list.menus();
    KeyReader& keys = list.keys();
    FieldCatalogue& fields = list.fields();

    keys.SetHelpTopic(SummaryHelp);
    const int kind = menus.RunMenu(MenuSummaryKind);
    if (kind == 0) return std::nullopt;
    menus.ShowMessage(SummaryInstruction);
    if (list.CursorIndex() > 0) list.SetCursorIndex(list.CursorIndex() - 1);
    list.ListKey(RedrawCursorKey);
    std::optional<SummarySpec> result;
    while (const std::optional<FieldKey> chosen = ChosenRow(list, keys)) {
        const FieldKey& field = *chosen;
        const int type = field.empty() ? 0 : fields.FieldType(field);
        // Counting accepts a field of any type except a summary field; type 0 marks a row without
        // a field. The other kinds need a type from SummarizableTypes.
        if (kind == static_cast<int>(SummaryKind::Count) ? type == 0 || type == SummaryField
                                                         : !SummarizableTypes.contains(type)) {
            menus.ShowMessage(type == SummaryField && kind == static_cast<int>(SummaryKind::Count)
                                  ? SummaryNotCountedMessage
                                  : NotSummarizableMessage);
            continue;
        }
        // The menu entry is cast directly, so the values of SummaryKind must follow the order of
        // menu 29.
        result = SummarySpec{static_cast<SummaryKind>(kind), field};
        break;
    }
    menus.ShowMessage({});
    return result;
}

}  // namespace vellumar
