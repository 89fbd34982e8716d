/*
 * Checks how the text of a link becomes an absolute path with an optional line and column, or is
 * refused. One table drives the test: every row is resolved against the same two folders and
 * compared field by field.
 */
#include "editor/domain/file_link.h"

#include <gtest/gtest.h>

namespace {

using editor::domain::ResolveFileLink;

TEST(FileLinks, ResolveWithAndWithoutPosition) {
    struct Case {
        const char* reference;
        const char* path;  // null: refused
        int line, column;
    } cases[] = {
        {"notes.txt", "/work/notes.txt", 0, 0},
        {"README.md:3", "/work/README.md", 3, 0},
        {"src/a.cpp:12", "/work/src/a.cpp", 12, 0},
        {"src/a.cpp:12:4", "/work/src/a.cpp", 12, 4},
        {"./src/../b.h:7:1", "/work/b.h", 7, 1},
        {"../up.txt", "/up.txt", 0, 0},
        {"../../../../etc/hosts", "/etc/hosts", 0, 0},
        {"~/todo.md:2", "/home/me/todo.md", 2, 0},
        {"~", "/home/me", 0, 0},
        {"/abs/x.py:0", "/abs/x.py", 1, 0},
        {"file:///tmp/n.md", "/tmp/n.md", 0, 0},
        {"file:///tmp/n.md:9:2", "/tmp/n.md", 9, 2},
        {"file://localhost/tmp/n.md", "/tmp/n.md", 0, 0},
        {"FILE://LOCALHOST/tmp/n.md", "/tmp/n.md", 0, 0},
        {"file:/tmp/n.md", "/tmp/n.md", 0, 0},
        {"notes%2Etxt", "/work/notes.txt", 0, 0},
        {"with%20space.txt:5", "/work/with space.txt", 5, 0},
        // More digits than a line number has: no position, and "a.txt:" reads as a scheme.
        {"a.txt:1234567890", nullptr, 0, 0},
        {"file://otherhost/tmp/n.md", nullptr, 0, 0},
        {"https://example.invalid/n.md", nullptr, 0, 0},
        {"mailto:me@example.invalid", nullptr, 0, 0},
        {"file://", nullptr, 0, 0},
        {"nul%00byte.txt", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        // Relative references start at /work and "~" at /home/me. Climbing stops at the root, so
        // "../../../../etc/hosts" gives /etc/hosts.
        auto link = ResolveFileLink(c.reference, "/work", "/home/me");
        if (!c.path) {
            EXPECT_FALSE(link.has_value());
            continue;
        }
        // Ends the test on an empty result, since the checks below read through the optional.
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->path, c.path);
        EXPECT_EQ(link->line, c.line);
        EXPECT_EQ(link->column, c.column);
    }
}

}  // namespace
