#include "support/wx_assertions.h"

#include <wx/debug.h>
#include <wx/string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace testsupport {
namespace {

std::atomic<bool> suiteDone{false};
std::atomic<int> afterRun{0};

class SuiteEnd : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest&) override { suiteDone = true; }
};

void Fail(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    std::string text = "wx assertion \"" + cond.utf8_string() + "\" failed in " + func.utf8_string() + "()";
    if (!msg.empty()) text += ": " + msg.utf8_string();
    if (!suiteDone) {
        // Recorded on the running test, or on the whole run between tests;
        // the code goes on as it would in the application.
        ADD_FAILURE_AT(file.utf8_string().c_str(), line) << text;
        return;
    }
    std::fprintf(stderr, "%s:%d: %s\n", file.utf8_string().c_str(), line, text.c_str());
    ++afterRun;
}

}  // namespace

void FailTestsOnWxAssertions() {
    wxSetAssertHandler(&Fail);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteEnd);
}

int WxAssertionsAfterRun() { return afterRun; }

}  // namespace testsupport
