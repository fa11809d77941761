// What the benchmarks that load Rows into SQLite share: checking a result
// code and filling the table r, one index per column.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace vellumar::bench {

// Gives up (as BenchFail) unless rc is OK, DONE or ROW.
inline void SqliteCheck(const char* program, int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        BenchFail(program, std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
}

inline void SqliteExec(const char* program, sqlite3* db, const char* sql) {
    SqliteCheck(program, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// Creates the table r with `createTable`, an index i_<column> on each of its
// six columns, and inserts the rows (within the caller's transaction).
inline void SqliteFillRows(const char* program, sqlite3* db, const char* createTable,
                           const std::vector<Row>& rows) {
    SqliteExec(program, db, createTable);
    for (const char* col : {"first", "last", "city", "amount", "quantity", "date"}) {
        const std::string sql = std::string("CREATE INDEX i_") + col + " ON r(" + col + ")";
        SqliteExec(program, db, sql.c_str());
    }
    sqlite3_stmt* insert = nullptr;
    SqliteCheck(program,
                sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?,?,?,?,?,?)", -1, &insert, nullptr),
                db, "prepare");
    for (const Row& r : rows) {
        sqlite3_bind_text(insert, 1, r.first.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, r.last.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, r.city.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 4, std::atof(r.amount.c_str()));
        sqlite3_bind_int(insert, 5, std::atoi(r.quantity.c_str()));
        sqlite3_bind_text(insert, 6, r.date.c_str(), -1, SQLITE_STATIC);
        SqliteCheck(program, sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

}  // namespace vellumar::bench
