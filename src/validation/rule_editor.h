// Validation rule definition (DEFVALID): how a field's rules are stored, the
// validation panel beside the Define Fields list, the validation menu with
// the list and range dialogs, and the data-entry panel that shows the rules a
// value breaks and offers the field's list.
//
// Storage, in the field's definition (3)(5)(field):
//   (7)  the flags byte (0x01 Unique, 0x02 List, 0x04 Range, 0x08 Must
//        enter), removed when it becomes 0;
//   (9)  the list: key = the item's normalised value (at most 39
//        characters) as one component, value = the item as typed (at most 30
//        characters), so items keep the order of their terms and two items
//        with one normalised value are one item;
//   (10)(1), (10)(2)  the smallest and largest limit as terms;
//   (10)(3), (10)(4)  the same limits as typed (at most 24 characters).
// The catalogue lists (3)(6) (Must enter set) and (3)(7) (List active and
// non-empty) hold one empty entry per field and are removed when empty.
// List and range data stay while their flag is off; only the flags decide.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fields/field_catalogue.h"
#include "screen/screen.h"
#include "store/keyed_store.h"
#include "store/store_events.h"
#include "ui/key_reader.h"
#include "ui/menus.h"
#include "ui/selection_list.h"
#include "validation/rule_checker.h"

namespace vellumar {

// Menus of the rules: the validation menu, the list dialog, the removal
// choice and the range dialog.
inline constexpr int ValidationMenuNumber = 35;
inline constexpr int ListMenuNumber = 36;
inline constexpr int ListRemoveMenuNumber = 37;
inline constexpr int RangeMenuNumber = 38;

// One list item: its normalised value (the store key's text) and the text as typed.
struct ListItem {
    std::string code;
    std::string typed;
};

class ValidationRules {
  public:
    ValidationRules(KeyedStore& store, StoreEvents& events, Screen& screen, KeyReader& keys,
                    Menus& menus, ValidationChecker& checker, int database = DatabaseChannel);

    // --- Stored rules ---
    // The field's flags, 0 when (7) is absent.
    std::uint8_t Flags(const FieldKey& field);
    // Stores the flags, removing (7) when they are 0.
    void StoreFlags(const FieldKey& field, std::uint8_t flags);
    // Stores a list item under its normalised value; false (nothing stored)
    // when the normalised value is empty. The later text replaces an earlier
    // item with the same normalised value.
    bool AddListItem(const FieldKey& field, const std::string& typed);
    // The items in key order.
    std::vector<ListItem> ListItems(const FieldKey& field);
    // Stores a range limit (1 smallest, 2 largest) from its typed form: the
    // first term and the text, or removes both forms when the text has no
    // term. True when the stored term changed.
    bool SetRangeLimit(const FieldKey& field, int which, const std::string& typed);
    // The text the panel shows for an item code or limit term of the field's
    // type: a number or date term as text, other terms as they are.
    std::string TermText(const FieldKey& field, const std::string& term);

    // --- The panel ---
    // Validation mode starts: '║' in column 42 of rows 2 to 22 and
    // "Validation Type: " at row 3, column 46 (attribute 6), columns 43 to 79
    // cleared.
    void DrawValidationFrame();
    // Draws the panel contents for the field (rows 4 to 22 of columns 43 to
    // 79) and returns its flags.
    std::uint8_t ShowValidationPanel(const FieldKey& field);

    // --- Commands ---
    // Runs menu 35 on the field and the chosen command; true when the flags,
    // the list or a range term changed (Define Fields then has the records
    // checked again with RevalidateAll). Esc changes nothing. The panel and
    // menu 35 are shown again at the end.
    bool ValidationMenu(const FieldKey& field);
    // The list dialog; true when the List rule is to stay active. An empty
    // list is removed and gives false.
    bool EditList(const FieldKey& field);
    // The range dialog; true when the Range rule is to stay active (at least
    // one limit exists). A largest limit below the smallest is refused.
    bool EditRange(const FieldKey& field);

    // The data-entry panel for the record's field: the rules the record's
    // mark names in reverse on row 4, and, when List is on, the list to pick
    // from. True and the chosen item's text (trailing blanks removed) when an
    // item was chosen. The screen area it uses is put back.
    bool PickFromValidationList(const std::string& recordKey, const FieldKey& field,
                                std::string& text);
    // Validation from the Add or Modify menu, after the caller checked the
    // item at the cursor: picks a value, and when one was chosen calls
    // saveForUndo (when set) and stores it as the field's value of the
    // record. True when a value was stored.
    bool ValidationCommand(const std::string& recordKey, const FieldKey& field,
                           const std::function<void()>& saveForUndo);

  private:
    std::string Def(const FieldKey& field, std::uint8_t item) const;
    int FieldTypeOf(const FieldKey& field);
    bool ListEmpty(const FieldKey& field);
    void SetCatalogueEntry(std::uint8_t list, const FieldKey& field, bool present);
    int ListTop(std::uint8_t flags) const;
    // Edits an item on the row until it is accepted or abandoned (Esc or
    // empty); true with the trimmed text when accepted.
    bool EditItem(const FieldKey& field, std::string& text, int row);
    bool DateOk(const FieldKey& field, const std::string& text);
    void CreateItems(const FieldKey& field, ListWindow& window, ListPage& page);

    KeyedStore& store_;
    StoreEvents& events_;
    Screen& screen_;
    KeyReader& keys_;
    Menus& menus_;
    ValidationChecker& checker_;
    SelectionList list_;
    int db_;
    bool changed_ = false;  // set by the dialogs when a rule's data changed
};

}  // namespace vellumar
