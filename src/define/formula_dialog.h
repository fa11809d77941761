// The formula and summary dialogs of the Define Fields screen (NUM): typing
// the formula of a calculation field, with a picker that puts field names
// into it, and choosing what a summary field totals, averages or counts.
// Nothing is stored here: the caller stores what a dialog accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "define/define_fields.h"
#include "fields/field_catalogue.h"

namespace vellumar {

inline constexpr int FormulaHelp = 17;
inline constexpr int SummaryHelp = 18;

// Messages of the dialogs.
inline constexpr std::string_view FormulaInstruction =
    "Type a formula using field names, numbers, and + - * / ( ).  Then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view PickerInstruction =
    "To select a field, position the cursor, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view NameTooLongMessage =
    "This field cannot be selected because its name is too long.";
inline constexpr std::string_view SummaryInstruction =
    "Position the cursor on the field to be summarized, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view NotSummarizableMessage =
    "Only numbers and calculations can be totalled or averaged.";
inline constexpr std::string_view SummaryNotCountedMessage = "Summary fields cannot be counted.";

// The formula of a calculation field named `fieldName`, edited in `text` (at
// most 80 characters) on row 17 below the list's first seven rows. True when
// a formula compiled (text without trailing blanks, code set); false on Esc.
// A failing formula shows its message and a '^' on row 18 under the position
// where compiling stopped, and is edited again. F2 opens menu 39 ("Select
// field"), whose picker puts a field's name into the formula at the cursor.
bool FormulaDialog(FieldList& list, std::string_view fieldName, std::string& text,
                   std::size_t codeCapacity, std::string_view owner, std::string& code);

// The summary of a summary field: its kind from menu 29, then the field to
// summarize picked on the list. Nothing on Esc.
std::optional<SummarySpec> SummaryDialog(FieldList& list);

}  // namespace vellumar
