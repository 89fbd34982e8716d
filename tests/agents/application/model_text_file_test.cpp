/*
 * Checks how bytes of unknown encoding become UTF-8 text, and that reading a file yields an empty
 * string when it is missing, too big or a directory.
 */
#include "agents/application/model_text_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using agents::application::DecodeAutoText;

TEST(ModelTextFile, DecodesByByteOrderMarkOrAsUtf8) {
    struct Case {
        std::string bytes;
        std::optional<std::string> text;
    };
    // Inputs with zero bytes need an explicit length, or the string would stop at the first zero.
    // The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer one has to win.
    const Case cases[] = {
        {"plain caf\xC3\xA9", "plain caf\xC3\xA9"},
        {"\xEF\xBB\xBF{}", "{}"},
        {std::string("\xFF\xFE{\0\xE9\0", 6), "{\xC3\xA9"},
        {std::string("\xFE\xFF\0{\xD8\x3D\xDE\x00", 8), "{\xF0\x9F\x98\x80"},
        {std::string("\xFF\xFE\0\0{\0\0\0", 8), "{"},
        {std::string("\0\0\xFE\xFF\0\0\0{", 8), "{"},
        {"caf\xE9", "caf\xC3\xA9"},  // not UTF-8: read as Latin-1
        {std::string("\xFF\xFE\x00\xD8", 4), std::nullopt},  // lone surrogate
        {"\xEF\xBB\xBF\xFF", std::nullopt},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeAutoText(c.bytes), c.text);
}

TEST(ModelTextFile, ReadsOnlyExistingFilesUpToTheLimit) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "small", "text");
    // One byte more than 16 MiB (16 * 1024 * 1024 = 16777216).
    testsupport::WriteFile(dir / "big", std::string(16777217, 'x'));
    EXPECT_EQ(agents::application::ReadTextFile((dir / "small").string()), "text");
    EXPECT_EQ(agents::application::ReadTextFile((dir / "big").string()), "");
    EXPECT_EQ(agents::application::ReadTextFile((dir / "missing").string()), "");
    EXPECT_EQ(agents::application::ReadTextFile(dir.str()), "");
}
