// A headless suite that links wx: its assertions are test failures too.

#include <wx/debug.h>
#include <wx/string.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

void AssertInLibraryCode() {
    wxString text("short");
    wxCHECK_RET(text.length() > 10, "text too short for the probe");
}

TEST(WxAssertions, FailTheHeadlessTestWithTheirMessage) {
    EXPECT_NONFATAL_FAILURE(AssertInLibraryCode(), "text too short for the probe");
    EXPECT_NONFATAL_FAILURE(AssertInLibraryCode(), "text.length() > 10");
}

}  // namespace
