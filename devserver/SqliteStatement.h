// A prepared SQLite statement of the devserver's stores, finalized when it goes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace devserver {

// Owns one prepared statement and finalizes it on destruction. Copying is deleted, so only one
// object ever finalizes a given handle.
class SqliteStatement {
public:
    // The -1 length makes SQLite read the SQL up to its terminating zero. When preparation fails,
    // m_s stays null and operator bool reports false, so callers test it before binding or
    // stepping.
    SqliteStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr); }
    ~SqliteStatement() { sqlite3_finalize(m_s); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    explicit operator bool() const { return m_s != nullptr; }
    SqliteStatement& Bind(int i, int64_t v) {
        sqlite3_bind_int64(m_s, i, v);
        return *this;
    }
    SqliteStatement& Bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the string may go away before Step
        // runs.
        sqlite3_bind_text(m_s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    SqliteStatement& BindBlob(int i, const std::string& v) {
        sqlite3_bind_blob(m_s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Returns SQLite's result code (SQLITE_ROW for each row, SQLITE_DONE at the end) rather than a
    // bool.
    int Step() { return sqlite3_step(m_s); }
    int64_t Int(int col) const { return sqlite3_column_int64(m_s, col); }
    int Type(int col) const { return sqlite3_column_type(m_s, col); }
    // A null column and a zero-length blob both come back empty. The byte count is read after the
    // pointer, the order SQLite documents.
    std::string Blob(int col) const {
        const void* b = sqlite3_column_blob(m_s, col);
        return b ? std::string(static_cast<const char*>(b),
                               static_cast<size_t>(sqlite3_column_bytes(m_s, col)))
                 : std::string();
    }
    std::string Text(int col) const {
        const unsigned char* t = sqlite3_column_text(m_s, col);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<size_t>(sqlite3_column_bytes(m_s, col)))
                 : std::string();
    }

private:
    sqlite3_stmt* m_s = nullptr;
};

}  // namespace devserver
