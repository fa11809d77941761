// The validation commands of the Add and Modify menus (USEVALID, DEFVALID at
// data entry): Validation picks a value for the field at the cursor from the
// field's validation list, Override accepts the failure being reported; and
// the hooks through which the checks reach the browse screen.
//
// Promises. Validation stores a value only when one was picked, after the
// field's first value was saved for Undo in Modify mode, and leaves the field
// open so that it is checked like a typed one when the cursor leaves it.
// Override records the reported failure in the invalid set (20), so the
// record can be found again and an overridden must-enter field is not
// reported again. Every other command goes to the further commands, when
// given.
#pragma once

#include <string_view>

#include "browse/browse_loop.h"

namespace vellumar {

class ValidationChecker;
class ValidationRules;

inline constexpr std::string_view ValidationPositionMessage =
    "Position the cursor within a modifiable field before selecting Validation.";

// Points the checker's hooks at the browse state and screen: the pending
// message, the beep, the recolouring of a field's lines (inverted when
// invalid) and the cursor on a field's first line and column. The hooks refer
// to the browse, which must outlive their use.
void BindValidationHooks(ValidationChecker& checker, Browse& b);

class ValidationCommands : public ChainedCommands {
  public:
    // The checker is the one the field editor and the record commands use
    // (Override reads the failure it recorded). `others`, when given, takes
    // every command other than Validation and Override.
    ValidationCommands(ValidationRules& rules, ValidationChecker& checker,
                       BrowseCommands* others = nullptr);

    // Add menu entry 4, Modify menu entry 3. The item at the cursor must
    // place a field of a type other than Calculation and Summary with an item
    // value of at most 21 bytes, else the position message. A value picked
    // from the list is stored (saved for Undo first in Modify mode), the
    // field is redrawn from its first line and FieldEditActive is set.
    void ValidationCommand(Browse& b);
    // The last entry of menus 3 and 6: InvalidShown cleared, the reported
    // failure marked in (20), the change propagated from the failed field,
    // "Validation overridden." pending and FieldEditActive cleared.
    void OverrideCommand(Browse& b);

    // BrowseCommands.
    void Validation(Browse& b) override { ValidationCommand(b); }
    void Override(Browse& b) override { OverrideCommand(b); }

  private:
    ValidationRules& rules_;
    ValidationChecker& checker_;
};

}  // namespace vellumar
