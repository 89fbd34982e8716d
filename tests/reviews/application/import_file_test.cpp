// Reading an imported patch or tracefile: the whole regular file, or why not.

#include "reviews/application/review_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

using reviews::application::ImportRead;
using reviews::application::ReadImportFile;

TEST(ImportFile, ReadsWholeRegularFilesAndSaysWhyNot) {
    testsupport::TempDir dir("import");
    std::string const big(5u << 20, 'd');  // spans large pages
    std::ofstream(dir / "big.diff", std::ios::binary) << big;
    std::ofstream(dir / "small.diff", std::ios::binary) << "--- a\n";
    std::ofstream(dir / "empty.diff", std::ios::binary);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    struct Case {
        std::string name;
        std::size_t limit;
        ImportRead result;
        std::string text;  // what `text` holds afterwards
    };
    std::vector<Case> const cases = {
        {"big.diff", 6u << 20, ImportRead::Ok, big},
        {"small.diff", 6, ImportRead::Ok, "--- a\n"},
        {"empty.diff", 6, ImportRead::Ok, ""},
        {"small.diff", 5, ImportRead::TooLarge, "kept"},
        {"missing.diff", 6, ImportRead::Unreadable, "kept"},
        // A FIFO would block the window forever; a folder is no file.
        {"pipe", 6, ImportRead::Unreadable, "kept"},
        {".", 6, ImportRead::Unreadable, "kept"},
    };
    for (Case const& c : cases) {
        std::string text = "kept";
        EXPECT_EQ(ReadImportFile((dir / c.name).string(), c.limit, text), c.result) << c.name;
        EXPECT_TRUE(text == c.text) << c.name;
    }
}

}  // namespace
