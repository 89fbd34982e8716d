#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace projects::model {

// One prepared statement, finalised when it goes out of scope. Text is bound
// as a transient copy. A statement that failed to prepare reports false from
// every Step, so callers can chain without checking each call.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool Prepared() const { return stmt_ != nullptr; }

    // Bind by 1-based index.
    SqliteStatement& Bind(int index, std::string_view text);
    SqliteStatement& Bind(int index, std::int64_t value);

    // Steps once; true when a row came back.
    bool Row();
    // Steps to completion; true on SQLITE_DONE.
    bool Done();
    // Resets for another round of binds and steps.
    void Reset();

    bool IsNull(int column) const;
    std::string Text(int column) const;
    std::optional<std::string> OptionalText(int column) const;  // nullopt for NULL
    std::int64_t Int(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs one or more statements without results; true when all completed.
bool SqliteExec(sqlite3* db, const char* sql);

}  // namespace projects::model
