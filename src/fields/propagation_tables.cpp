// Change propagation: building the dependency tables under (15).
#include "fields/propagation_tables.h"

#include <set>

#include "store/channel_guard.h"
#include "store/catalogue.h"

namespace vellumar {

namespace {

// Item rows of a layout are keyed by a 3-byte position; the value starts with
// width, attribute, type code, row index (16 bits, low byte first), height,
// digits and shape, then the field key string at offset 10. Only the parts the
// placement table needs are read here.
constexpr std::size_t ItemTypeIndex = 2;
constexpr std::size_t ItemRowIndex = 3;
// The row index takes two bytes, 3 and 4.
constexpr std::size_t ItemStringIndex = 9;
// A position arrives from the store as a key string with a length byte in front, so PlacementMarks
// compares with 1 + ItemPositionSize.
constexpr std::size_t ItemPositionSize = 3;

std::string LevelKey(std::uint8_t a, std::uint8_t b) {
    return Key().add(a).add(b).level().bytes();
}

}  // namespace

// Steps over whole instructions, because an operand byte may have the same value as an opcode. For
// the bytes 5, 2, a, b, 0 it takes the three-byte key string at i = 1, moves to i = 4, passes the
// add and returns one reference.
std::vector<FieldKey> FormulaFieldReferences(std::string_view code) {
    std::vector<FieldKey> refs;
    std::size_t i = 0;
    // Length of the length-prefixed string at `at`, or 0 when it is cut.
    auto stringAt = [&](std::size_t at) -> std::size_t {
        if (at >= code.size()) return 0;
        // The length byte is counted in n, so a whole string gives at least 1, even when it is
        // empty, and 0 is free to mean a cut one.
        const std::size_t n = 1 + static_cast<unsigned char>(code[at]);
        return at + n <= code.size() ? n : 0;
    };
    while (i < code.size()) {
        const auto op = static_cast<unsigned char>(code[i]);
        if (op <= kOpDivide) {
            i += 1;
        } else if (op == kOpConstant) {
            // One opcode byte and the eight bytes of the double must all be there.
            if (code.size() - i < 9) break;
            i += 9;
        } else if (op == kOpField) {
            const std::size_t n = stringAt(i + 1);
            if (n == 0) break;
            refs.emplace_back(code.substr(i + 1, n));
            i += 1 + n;
        } else if (op == kOpForeignField) {
            const std::size_t s = stringAt(i + 1);
            // Both strings must be whole before the step. The key is not added to refs: this
            // instruction pushes 0 whatever the record holds, so no change of a field can alter
            // its result.
            const std::size_t n = s == 0 ? 0 : stringAt(i + 1 + s);
            if (n == 0) break;
            i += 1 + s + n;
        } else {
            break;
        }
    }
    return refs;
}

// Keeps references only, so the catalogue and its store must outlive this object.
PropagationTables::PropagationTables(FieldCatalogue& fields)
    : fields_(fields), store_(fields.store()) {}

std::string PropagationTables::TableKey(std::uint8_t table) const {
    return Key().add(PropagationKey::Level).add(table).bytes();
}

// Works in two passes: first the direct pairs (R)(C) read from the formulas, then the closure.
// With B = A + 1 and C = B * 2 the first pass marks (A)(B) and (B)(C), and the second adds (A)(C),
// so a change of A reaches C as well.
void PropagationTables::BuildFormulaTable() {
    const int db = fields_.database();
    // The put has to leave an empty level, since nothing below removes the marks of an earlier
    // build.
    store_.StorePut(db, LevelKey(PropagationKey::Level, PropagationKey::Formulas), {});
    ChannelGuard table(store_);
    store_.StoreOpenLevel(db, TableKey(PropagationKey::Formulas), table);

    // Direct dependencies.
    fields_.EachField([&](const FieldDefinition& def) {
        if (def.type != CalculationField || def.code.empty()) return;
        const std::string dependent = FieldKeyPath(def.key);
        std::vector<FieldKey> refs = FormulaFieldReferences(def.code);
        bool named = false;
        for (const FieldKey& r : refs) {
            if (!IsFieldKey(r)) continue;
            store_.StoreMark(table, Key().append(FieldKeyPath(r)).append(dependent));
            named = true;
        }
        // Also reached when the code has references but none of them is a field key, so every
        // calculation with code gets at least one entry.
        if (!named) store_.StoreMark(table, Key().add(PropagationKey::Constant).append(dependent));
    });

    // Closure: for each R, every calculation that depends on one in D(R) joins D(R).
    store_.StorePut(db, LevelKey(PropagationKey::Level, PropagationKey::Scratch), {});
    ChannelGuard scratch(store_);
    ChannelGuard lookup(store_);
    ChannelGuard members(store_);
    ChannelGuard others(store_);
    store_.StoreOpenLevel(db, TableKey(PropagationKey::Scratch), scratch);
    // A second channel on the same table: the closure looks up D(x) through it while `table` keeps
    // its place in the walk over R.
    store_.StoreDupChannel(table, lookup);

    std::string r, c, x, y, unused;
    store_.StoreSeekFirst(table);
    while (store_.StoreNextKey(table, MaxKeyLength, r)) {
        if (store_.CurrentKind(table) != EntryKind::Level) continue;
        // `members` is D(R) itself, open for reading and for adding. Its direct entries are copied
        // to the scratch level as the first work to do.
        store_.StoreOpenHere(table, members);
        store_.StoreSeekFirst(members);
        while (store_.StoreNextKey(members, MaxKeyLength, c)) store_.StoreMark(scratch, c);
        // Takes the first waiting calculation x, removes it, and adds what depends on x. Seeking
        // the first entry again each round is needed because the round before changed the list. An
        // empty list ends the work for this R and leaves the scratch level ready for the next.
        for (;;) {
            store_.StoreSeekFirst(scratch);
            if (!store_.StoreNextKey(scratch, MaxKeyLength, x)) break;
            store_.StoreDelete(scratch, x);
            // No level under x means that no formula names x, so it adds nothing to D(R).
            if (!store_.StoreGet(lookup, x, 0, unused) ||
                store_.CurrentKind(lookup) != EntryKind::Level) {
                continue;
            }
            store_.StoreOpenHere(lookup, others);
            store_.StoreSeekFirst(others);
            while (store_.StoreNextKey(others, MaxKeyLength, y)) {
                // This test makes the loop end: y goes on the work list only when it is new in
                // D(R), so calculations that depend on each other in a circle are still handled
                // once each.
                if (store_.StoreExists(members, y)) continue;
                store_.StoreMark(members, y);
                store_.StoreMark(scratch, y);
            }
            others.close();
        }
        members.close();
    }
    // The channel into the scratch level is closed before the level is deleted.
    scratch.close();
    store_.StoreDelete(db, TableKey(PropagationKey::Scratch));
}

void PropagationTables::BuildSummaryTable() {
    const int db = fields_.database();
    store_.StorePut(db, LevelKey(PropagationKey::Level, PropagationKey::Summaries), {});
    ChannelGuard table(store_);
    store_.StoreOpenLevel(db, TableKey(PropagationKey::Summaries), table);
    fields_.EachField([&](const FieldDefinition& def) {
        if (def.type != SummaryField) return;
        // A summary whose specification cannot be decoded gets no entry.
        std::optional<SummarySpec> summary = SummarySpec::Decode(def.formula);
        if (!summary) return;
        store_.StoreMark(table,
                         Key().append(FieldKeyPath(summary->field)).append(FieldKeyPath(def.key)));
    });
}

// The marks (field)(position) the placement table is to hold, in item order.
std::vector<std::string> PropagationTables::PlacementMarks() {
    // Each early return below gives an empty list, which BuildPlacementTable turns into an empty
    // table.
    std::vector<std::string> marks;
    const int db = fields_.database();
    std::string layoutKey;
    if (!store_.StoreGet(db, Key().add(TopSettings).add(SettingCurrentLayout), MaxIdentifierLength,
                         layoutKey) ||
        !IsValidKey(layoutKey)) {
        return marks;
    }
    ChannelGuard layouts(store_);
    ChannelGuard items(store_);
    store_.StoreOpenLevel(db, Key().add(TopLayouts).add(ItemsKey), layouts);
    std::string unused;
    if (!store_.StoreGet(layouts, Key(layoutKey).add(ItemsKey), 0, unused) ||
        store_.CurrentKind(layouts) != EntryKind::Level) {
        return marks;
    }
    store_.StoreOpenHere(layouts, items);
    store_.StoreSeekFirst(items);
    std::string position, item;
    while (store_.StoreNext(items, MaxKeyLength, position, MaxValueLength, item)) {
        // The size test comes first because the bytes up to ItemStringIndex are read without
        // further checks.
        if (position.size() != 1 + ItemPositionSize || item.size() <= ItemStringIndex) continue;
        const auto type = static_cast<unsigned char>(item[ItemTypeIndex]);
        const int row = static_cast<unsigned char>(item[ItemRowIndex]) |
                        static_cast<unsigned char>(item[ItemRowIndex + 1]) << 8;
        // Size of the key string with its length byte.
        const std::size_t keySize = 1 + static_cast<unsigned char>(item[ItemStringIndex]);
        // A further string at offset 21 makes the value longer than the field key needs.
        if (type != CalculationField || row != 1 || item.size() != ItemStringIndex + keySize) {
            continue;
        }
        const std::string_view fieldKey = std::string_view(item).substr(ItemStringIndex, keySize);
        if (!IsFieldKey(fieldKey)) continue;
        marks.push_back(Key().append(FieldKeyPath(fieldKey)).append(position));
    }
    return marks;
}

// True when (15)(5) exists and holds exactly these marks: levels of marks
// without values, nothing else.
bool PropagationTables::PlacementTableHolds(const std::vector<std::string>& marks) {
    // Any entry of another shape gives false, which makes the caller rebuild the table.
    const int db = fields_.database();
    std::string unused;
    if (!store_.StoreGet(db, TableKey(PropagationKey::Placements), 0, unused) ||
        store_.CurrentKind(db) != EntryKind::Level) {
        return false;
    }
    // Sets are compared because the marks come in item order while the table is read field by
    // field.
    std::set<std::string> want(marks.begin(), marks.end());
    std::set<std::string> have;
    ChannelGuard table(store_);
    store_.StoreOpenHere(db, table);
    std::string field, value;
    while (store_.StoreNext(table, MaxKeyLength, field, 0, value)) {
        if (store_.CurrentKind(table) != EntryKind::Level) return false;
        ChannelGuard positions(store_);
        store_.StoreOpenHere(table, positions);
        std::string position;
        // Room for one byte is asked for, as it only matters whether the value is empty.
        while (store_.StoreNext(positions, MaxKeyLength, position, 1, value)) {
            if (store_.CurrentKind(positions) != EntryKind::Key || !value.empty()) return false;
            // Field and position joined give the same bytes as the marks built by PlacementMarks.
            have.insert(field + position);
        }
    }
    return have == want;
}

// A table that already holds what it would be rebuilt with is left as it is:
// opening a file for browsing then writes nothing.
void PropagationTables::BuildPlacementTable() {
    const std::vector<std::string> marks = PlacementMarks();
    if (PlacementTableHolds(marks)) return;
    const int db = fields_.database();
    store_.StorePut(db, LevelKey(PropagationKey::Level, PropagationKey::Placements), {});
    ChannelGuard table(store_);
    store_.StoreOpenLevel(db, TableKey(PropagationKey::Placements), table);
    for (const std::string& mark : marks) store_.StoreMark(table, mark);
}

// The placement table is left out; it has to be built by its own call.
void PropagationTables::RebuildFieldTables() {
    BuildFormulaTable();
    BuildSummaryTable();
}

// Tests only that a table exists, not what it holds. A table built without any entries counts as
// existing, because the build puts its level first.
void PropagationTables::BuildMissingTables() {
    const int db = fields_.database();
    if (!store_.StoreExists(db, Key().add(PropagationKey::Level).add(PropagationKey::Formulas))) {
        BuildFormulaTable();
    }
    if (!store_.StoreExists(db, Key().add(PropagationKey::Level).add(PropagationKey::Summaries))) {
        BuildSummaryTable();
    }
}

}  // namespace vellumar
