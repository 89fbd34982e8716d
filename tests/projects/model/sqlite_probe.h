/*
 * Lets tests plant and read rows in a SQLite file without using the code under test. Exec() runs
 * one or more statements, Rows() turns a query's result into text and One() takes the first of
 * those rows. SQL that fails in Exec() or does not compile in Rows() throws, which makes the test
 * fail.
 */
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

// A second, plain connection on a test database: runs SQL and reads rows as
// text ("NULL" for NULL) so tests can see exactly what is stored.
class SqliteProbe {
public:
    explicit SqliteProbe(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("probe open failed");
    }
    ~SqliteProbe() { sqlite3_close(db_); }
    // A copy would close the same handle twice.
    SqliteProbe(const SqliteProbe&) = delete;
    SqliteProbe& operator=(const SqliteProbe&) = delete;

    void Exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // Copied first, because sqlite3_free() releases the buffer before the exception text
            // is built.
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error("probe exec failed: " + text + " in " + sql);
        }
    }

    // Each row's columns joined with '|'.
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("probe prepare failed: ") + sqlite3_errmsg(db_));
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i) row += '|';
                // SQLite returns a null pointer for a NULL column, which keeps it apart from empty
                // text.
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    std::string One(const std::string& sql) {
        auto rows = Rows(sql);
        return rows.empty() ? std::string("<none>") : rows.front();
    }

    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};
