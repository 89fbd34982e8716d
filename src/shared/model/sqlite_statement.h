#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace shared::model {

// One prepared statement, finalised when it goes out of scope. Text and blobs
// are bound as transient copies. A statement that failed to prepare, or one
// whose last bind failed, reports an error from every Step, so callers can
// chain without checking each call.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool Prepared() const { return stmt_ != nullptr; }
    explicit operator bool() const { return Prepared(); }
    // For the column checks this wrapper does not offer; null when unprepared.
    sqlite3_stmt* Handle() const { return stmt_; }

    // Bind by 1-based index.
    SqliteStatement& Bind(int index, std::string_view text);
    SqliteStatement& Bind(int index, std::int64_t value);
    // A zero-length blob (never NULL) for empty bytes.
    SqliteStatement& BindBlob(int index, std::string_view bytes);

    // Steps once: SQLITE_ROW, SQLITE_DONE, or the error (SQLITE_ERROR when
    // unprepared or a bind failed).
    int Step();
    // Steps once; true when a row came back.
    bool Row();
    // Steps to completion; true on SQLITE_DONE.
    bool Done();
    // Resets for another round of binds and steps.
    void Reset();
    // Finalises now; true when the statement ended without error.
    bool Finish();

    bool IsNull(int column) const;
    std::string Text(int column) const;
    std::optional<std::string> OptionalText(int column) const;  // nullopt for NULL
    // The column's bytes as stored (text or blob); empty for NULL.
    std::string Blob(int column) const;
    std::int64_t Int(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool bound_ = true;
};

// Runs one or more statements without results; true when all completed.
bool SqliteExec(sqlite3* db, const char* sql);

}  // namespace shared::model
