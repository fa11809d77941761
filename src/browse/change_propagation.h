// Change propagation while a record is added or modified: after a field's
// value changed in the current record, its calculation placements are
// redrawn, the calculations that depend on it are computed again in creation
// order (each redrawn in turn), and the cached summaries over the changed
// fields are dropped. Reads the tables (15)(5), (15)(6) and (15)(9).
#pragma once

#include "fields/field_catalogue.h"

namespace vellumar {

class Browse;

// The field key that stands for "a new record" (formulas naming no field).
FieldKey NewRecordFieldKey();

class Propagation {
  public:
    explicit Propagation(Browse& browse) : b_(browse) {}

    // After R's value changed in the current record (R = NewRecordFieldKey()
    // when a new record is started).
    void FieldChanged(const FieldKey& fieldKey);

  private:
    void RedrawPlacements(const FieldKey& fieldKey);
    void DropSummaries(const FieldKey& fieldKey);

    Browse& b_;
};

}  // namespace vellumar
