/*
 * Copies the field definitions and records of a keyed store into a new SQLite file. The column
 * list is settled first and drives the table definition, the insert statement and the binding of
 * values, so all three must keep its order. Everything is written in one transaction to a
 * temporary file, which takes the destination's name after commit and close. Each stored value
 * goes through FieldText and then BindValue, which picks number, date or text. The first SQLite
 * failure leaves its message in Database, and the export hands it back in the result.
 */
#include "tools/sqlite_export.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "store/catalogue.h"
#include "store/key.h"
#include "tools/text_encoding.h"

namespace vellumar {

namespace {

// Pairs a field with its column name, which differs from the field's own name when two names
// collide.
struct Column {
    FieldDefinition field;
    std::string name;  // in the records table, UTF-8
};

// Doubles the quotes inside a name, so that a"b becomes "a""b". Unquoted, a name with blanks or
// quotes would break the CREATE TABLE text.
std::string Quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    return out + "\"";
}

// The name as SQLite compares column names: ASCII letters without case.
std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string TypeName(int type) {
    // Indexed by type code, with an empty entry at 0, so the order here must match the numeric
    // values of the type constants.
    static const char* const names[] = {"",
                                        "Text",
                                        "Number",
                                        "Date",
                                        "Calculation",
                                        "Summary",
                                        "Linked Text",
                                        "Linked Number",
                                        "Linked Date",
                                        "Linked Calculation",
                                        "Linked Summary",
                                        "Copied Text",
                                        "Copied Number",
                                        "Copied Date",
                                        "Copied Calculation",
                                        "Copied Summary"};
    return type >= FirstFieldType && type <= LastFieldType ? names[type] : "Unknown";
}

std::string ValidationText(std::uint8_t flags) {
    std::string out;
    auto add = [&out](const char* word) {
        if (!out.empty()) out += ", ";
        out += word;
    };
    if (flags & ValidateUnique) add("Unique");
    if (flags & ValidateList) add("List");
    if (flags & ValidateRange) add("Range");
    if (flags & ValidateMustEnter) add("Must enter");
    return out;
}

// Decides both the REAL declaration and the way values are bound, which keeps the two in step.
bool NumberColumn(int type) {
    return DecimalValueTypes.contains(type) || type == CopiedSummary;
}

bool DateColumn(int type) {
    return DateKindTypes.contains(type);
}

// The whole text of a field in the record open on recordCh: the plain value,
// or the pieces (lines) of a level joined in key order. Nothing when none.
std::optional<std::string> FieldText(KeyedStore& store, int recordCh, const FieldKey& field) {
    std::string value;
    const std::string path = FieldKeyPath(field);
    if (!store.StoreGet(recordCh, path, MaxValueLength, value)) return std::nullopt;
    // The kind asked for is that of the entry StoreGet has just found, so no other call on this
    // channel may come between them.
    if (store.CurrentKind(recordCh) != EntryKind::Level) return value;
    int ch = 0;
    store.OpenLevelNew(recordCh, path, ch);
    std::string text, key, piece;
    store.StoreSeekFirst(ch);
    while (store.StoreNext(ch, MaxKeyLength, key, MaxValueLength, piece)) text += piece;
    store.CloseChannel(ch);
    return text;
}

// Owns one SQLite connection and the statements prepared on it. Statements are finalized before
// the connection is closed, because sqlite3_close refuses with SQLITE_BUSY while one is left.
// Failing methods return false, or null from prepare, and leave the text in error_.
class Database {
  public:
    ~Database() {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        if (db_) sqlite3_close(db_);
    }
    bool open(const std::string& path) {
        // SQLite usually hands back a handle even when the open fails; db_ then supplies the error
        // text, and the destructor closes it. NOMUTEX means that one thread at a time may use the
        // connection.
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            return fail();
        return true;
    }
    bool exec(const std::string& sql) {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK || fail();
    }
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            fail();
            return nullptr;
        }
        statements_.push_back(s);
        return s;
    }
    // Runs an insert once and readies the statement for the next row. A reset alone keeps the
    // bindings, so without clearing them a parameter left unbound for the next row would repeat
    // the old value instead of being NULL.
    bool step(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return rc == SQLITE_DONE || fail();
    }
    // Unlike the destructor, this reports whether closing worked. db_ is cleared on success so
    // that the destructor does not close the handle a second time.
    bool close() {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        statements_.clear();
        const int rc = sqlite3_close(db_);
        if (rc != SQLITE_OK) return fail();
        db_ = nullptr;
        return true;
    }
    const std::string& error() const { return error_; }

  private:
    // Keeps the text of the first failure, since later ones may only follow from it. The constant
    // false result lets callers write "succeeded || fail()".
    bool fail() {
        if (error_.empty()) {
            const int code = db_ ? sqlite3_errcode(db_) : SQLITE_CANTOPEN;
            error_ = code == SQLITE_FULL ? "the disk is full"
                                         : (db_ ? sqlite3_errmsg(db_) : "cannot be created");
        }
        return false;
    }
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
    std::string error_;
};

// SQLITE_TRANSIENT makes SQLite copy the bytes at once; callers pass temporaries that are gone
// before the statement is stepped.
void BindText(sqlite3_stmt* s, int i, const std::string& utf8) {
    sqlite3_bind_text(s, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void BindOptional(sqlite3_stmt* s, int i, const std::string& utf8) {
    if (utf8.empty())
        sqlite3_bind_null(s, i);
    else
        BindText(s, i, utf8);
}

// The UTF-8 form of a stored text; the hard return ends a line.
std::string TextForSqlite(std::string text) {
    for (char& c : text)
        if (c == '\x11') c = '\n';
    return Cp437ToUtf8(text);
}

// A value that does not parse as its column's kind falls through to the text binding, which SQLite
// accepts even in a REAL column: "12.5" in a number field is bound as 12.5, "abc" as text.
void BindValue(sqlite3_stmt* s, int i, int type, const std::string& value) {
    if (NumberColumn(type)) {
        if (auto n = StoredNumber(value)) {
            sqlite3_bind_double(s, i, *n);
            return;
        }
    } else if (DateColumn(type)) {
        if (auto iso = IsoDate(value)) {
            BindText(s, i, *iso);
            return;
        }
    }
    BindText(s, i, TextForSqlite(value));
}

// Fills `all` with every definition, summaries included, for the fields table, and returns columns
// just for the types with stored values.
std::vector<Column> RecordColumns(FieldCatalogue& fields, std::vector<FieldDefinition>& all) {
    std::vector<Column> columns;
    std::set<std::string> taken;
    fields.EachField([&](const FieldDefinition& f) { all.push_back(f); });
    for (const FieldDefinition& f : all) {
        if (!StoredValueTypes.contains(f.type)) continue;
        const std::string base = Cp437ToUtf8(f.name);
        std::string name = base;
        // SQLite refuses two columns whose names differ only in ASCII case. Fields Name, NAME and
        // name become Name, NAME_2 and name_3, because the folded form of each candidate is tried
        // until one is new.
        for (int n = 2; !taken.insert(Folded(name)).second; ++n) name = base + "_" + std::to_string(n);
        columns.push_back({f, name});
    }
    return columns;
}

// Staying in the destination's directory keeps the later rename within one file system, and the
// process id keeps two simultaneous runs apart.
std::string TempPathBeside(const std::string& path) {
    return path + ".tmp" + std::to_string(static_cast<long>(::getpid()));
}

}  // namespace

// Collects the runs of digits as month, day and year, then checks them against the calendar.
// "2/29/2024" gives "2024-02-29", but "2/29/2023" gives nothing; "3/4/95" gives "0095-03-04", as
// no century is added.
std::optional<std::string> IsoDate(std::string_view typed) {
    std::vector<long> parts;
    std::size_t i = 0;
    while (i < typed.size()) {
        if (typed[i] >= '0' && typed[i] <= '9') {
            long n = 0;
            std::size_t digits = 0;
            while (i < typed.size() && typed[i] >= '0' && typed[i] <= '9') {
                // The limit counts leading zeros too, and keeps n far from overflow.
                if (++digits > 4) return std::nullopt;
                n = n * 10 + (typed[i] - '0');
                ++i;
            }
            parts.push_back(n);
        } else {
            // Separators may be any characters but a range's "..", which is
            // not one date.
            if (typed.substr(i, 2) == "..") return std::nullopt;
            ++i;
        }
    }
    if (parts.size() != 3) return std::nullopt;
    const long month = parts[0], day = parts[1], year = parts[2];
    if (month < 1 || month > 12 || day < 1 || year < 1) return std::nullopt;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const long last = days[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > last) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", year, month, day);
    return std::string(text);
}

std::optional<double> StoredNumber(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    // Only decimal text: no blanks, exponents, hexadecimal or infinities.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return std::nullopt;
    // strtod needs a terminating NUL, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double n = std::strtod(copy.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1-2" and "1.2.3" end early and are
    // refused; for a lone "-" the end pointer stays at the start.
    if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(n))
        return std::nullopt;
    return n;
}

// Returns at the first failure with ok still false and leaves the cleanup to destructors. They run
// in reverse order of declaration: `out` closes the database first, then removeTemp deletes the
// file.
SqliteExportResult ExportToSqlite(
    FieldCatalogue& fields, const std::string& hostPath,
    const std::function<void(std::uint32_t done, std::uint32_t total)>& progress) {
    SqliteExportResult result;
    KeyedStore& store = fields.store();
    const int db = fields.database();

    std::vector<FieldDefinition> all;
    const std::vector<Column> columns = RecordColumns(fields, all);

    // A leftover of the same name is deleted first, because SQLite would open it and CREATE TABLE
    // would fail on the tables already there.
    const std::string temp = TempPathBeside(hostPath);
    ::unlink(temp.c_str());
    struct RemoveTemp {
        const std::string& path;
        bool keep = false;
        ~RemoveTemp() {
            if (!keep) ::unlink(path.c_str());
        }
    } removeTemp{temp};

    Database out;
    // An unfinished file is thrown away, so no rollback journal is needed. The single transaction
    // avoids a commit for each inserted row.
    if (!out.open(temp) || !out.exec("PRAGMA journal_mode=OFF") || !out.exec("BEGIN")) {
        result.message = out.error();
        return result;
    }

    std::string create = "CREATE TABLE records (";
    std::string insert = "INSERT INTO records VALUES (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int type = columns[i].field.type;
        create += (i ? ", " : "") + Quoted(columns[i].name) + (NumberColumn(type) ? " REAL" : " TEXT");
        insert += i ? ", ?" : "?";
    }
    if (columns.empty()) {
        // A table needs a column; a database without fields still keeps its records' count.
        create += "\"record\" INTEGER";
        insert += "NULL";
    }
    create += ")";
    insert += ")";
    const std::string createFields =
        "CREATE TABLE fields (position INTEGER, name TEXT, type TEXT, type_code INTEGER, "
        "formula TEXT, sort_position INTEGER, sort_direction TEXT, validation TEXT, "
        "records_column TEXT)";
    if (!out.exec(create) || !out.exec(createFields)) {
        result.message = out.error();
        return result;
    }

    // SQLite resolves table names when a statement is prepared, so both tables must exist by now.
    sqlite3_stmt* fieldRow = out.prepare("INSERT INTO fields VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* recordRow = out.prepare(insert);
    if (!fieldRow || !recordRow) {
        result.message = out.error();
        return result;
    }
    int position = 0;
    for (const FieldDefinition& f : all) {
        sqlite3_bind_int(fieldRow, 1, ++position);
        BindText(fieldRow, 2, Cp437ToUtf8(f.name));
        BindText(fieldRow, 3, TypeName(f.type));
        sqlite3_bind_int(fieldRow, 4, f.type);
        std::string formula;
        if (SummaryTypes.contains(f.type)) {
            // A summary is stored in encoded form and exported as a description; if it does not
            // decode, the formula stays empty and becomes NULL.
            if (auto summary = SummarySpec::Decode(f.formula)) formula = fields.SummaryDescription(*summary);
        } else {
            formula = f.formula;
        }
        BindOptional(fieldRow, 5, Cp437ToUtf8(formula));
        // Parameters left unbound become NULL: 6 and 7 for an unsorted field, 9 for a field
        // without a column in records.
        if (f.sort) {
            sqlite3_bind_int(fieldRow, 6, f.sort->position);
            BindText(fieldRow, 7, f.sort->descending ? "descending" : "ascending");
        }
        BindOptional(fieldRow, 8, ValidationText(f.validation));
        for (const Column& c : columns)
            if (c.field.key == f.key) BindText(fieldRow, 9, c.name);
        if (!out.step(fieldRow)) {
            result.message = out.error();
            return result;
        }
    }

    // Records in key order.
    const std::string recordsKey = Key().add(TopRecords);
    std::uint32_t total = 0;
    std::string countValue;
    if (store.StoreGet(db, Key().add(TopSettings).add(SettingRecordCount), MaxValueLength,
                       countValue) &&
        countValue.size() == 5) {
        // Bytes 1 to 4 hold the count, lowest byte first; byte 0 is not used. Bytes 2C 01 00 00
        // give 0x12C, which is 300.
        for (int b = 4; b >= 1; --b) total = (total << 8) | static_cast<std::uint8_t>(countValue[b]);
    }
    // Without a level of records the loop is skipped, and the export still succeeds with an empty
    // records table.
    if (store.StoreExists(db, recordsKey) && store.CurrentKind(db) == EntryKind::Level) {
        int recordsCh = 0;
        store.OpenLevelNew(db, recordsKey, recordsCh);
        store.StoreSeekFirst(recordsCh);
        std::string recordKey;
        int recordCh = 0;
        bool ok = true;
        while (ok && store.StoreNextKey(recordsCh, MaxKeyLength, recordKey)) {
            if (store.CurrentKind(recordsCh) != EntryKind::Level) continue;
            store.OpenHereNew(recordsCh, recordCh);
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // SQLite numbers parameters from 1, the column list from 0.
                const int at = static_cast<int>(i) + 1;
                if (auto text = FieldText(store, recordCh, columns[i].field.key)) {
                    BindValue(recordRow, at, columns[i].field.type, *text);
                } else {
                    sqlite3_bind_null(recordRow, at);
                }
            }
            // Closed before the insert is stepped, so a failing insert leaves no record channel
            // open.
            store.CloseChannel(recordCh);
            ok = out.step(recordRow);
            if (ok) {
                ++result.records;
                // The stored count serves only the progress display. Taking the larger number
                // keeps the total from falling below the records done when that count is missing
                // or too low.
                if (progress) progress(result.records, std::max(total, result.records));
            }
        }
        store.CloseChannel(recordsCh);
        if (!ok) {
            result.message = out.error();
            return result;
        }
    }
    // The file must be committed and closed before it takes the destination's name; a failure in
    // either leaves an earlier export in place.
    if (!out.exec("COMMIT") || !out.close()) {
        result.message = out.error();
        return result;
    }
    if (std::rename(temp.c_str(), hostPath.c_str()) != 0) {
        result.message = std::strerror(errno);
        return result;
    }
    // The temporary name no longer exists after the rename, so the guard has nothing left to
    // delete.
    removeTemp.keep = true;
    result.ok = true;
    return result;
}

}  // namespace vellumar
