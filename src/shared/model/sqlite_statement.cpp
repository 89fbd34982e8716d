/*
 * Keeps one SQLite statement from compile to finalise, with failures held as state instead of
 * thrown. Callers bind, step with Step, Row or Done, read the current row's columns, and call
 * Reset before binding a new round. stmt_ is null after a failed prepare, a move away or Finish,
 * and the binds and column reads check for that. bound_ turns false on the first failed bind and
 * stays so until Reset, which is why a chain of binds needs no checks in between.
 */
#include "shared/model/sqlite_statement.h"

#include <sqlite3.h>

#include <utility>

namespace shared::model {

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) {
    if (!db) return;
    // The length is passed, so the view needs no terminating NUL. Text holding no statement, such
    // as a lone comment, compiles to a null handle and counts as unprepared.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), bound_(other.bound_) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    // Without this check a self-move would finalise the handle and then keep it.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        bound_ = other.bound_;
    }
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
    // The && short-circuits: after one failed bind the later ones are not attempted.
    if (stmt_)
        bound_ = bound_ && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                             SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
    if (stmt_) bound_ = bound_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
    return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, std::string_view bytes) {
    if (!stmt_) return *this;
    // An empty view may carry a null pointer, which sqlite3_bind_blob would bind as NULL, so empty
    // bytes take the zeroblob call.
    const int rc =
        bytes.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                      : sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    bound_ = bound_ && rc == SQLITE_OK;
    return *this;
}

int SqliteStatement::Step() { return stmt_ && bound_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }

bool SqliteStatement::Row() { return Step() == SQLITE_ROW; }

bool SqliteStatement::Done() { return Step() == SQLITE_DONE; }

void SqliteStatement::Reset() {
    if (!stmt_) return;
    // sqlite3_reset keeps the old bindings, so they are cleared separately; a parameter not bound
    // again then reads as NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bound_ = true;
}

bool SqliteStatement::Finish() {
    const int rc = sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return rc == SQLITE_OK;
}

bool SqliteStatement::IsNull(int column) const { return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string SqliteStatement::Text(int column) const { return OptionalText(column).value_or(std::string()); }

std::optional<std::string> SqliteStatement::OptionalText(int column) const {
    if (IsNull(column)) return std::nullopt;
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    // Asked after the text call, which may convert the value: an integer 42 becomes "42" and the
    // size is then 2.
    int size = sqlite3_column_bytes(stmt_, column);
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string SqliteStatement::Blob(int column) const {
    if (!stmt_) return {};
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back as
    // an empty string.
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

std::int64_t SqliteStatement::Int(int column) const { return stmt_ ? sqlite3_column_int64(stmt_, column) : 0; }

bool SqliteExec(sqlite3* db, const char* sql) {
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace shared::model
