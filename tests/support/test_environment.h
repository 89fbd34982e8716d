#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// Process set-up every test binary shares: SIGPIPE ignored, SIGCHLD default
// and nothing blocked, a UTF-8 LC_CTYPE with LC_NUMERIC "C", the process kept
// away from the user's desktop (IsolateFromTheDesktop), and a listener that
// gives every test its own empty HOME (so ~/.tamberlode is private to the
// test) and removes it afterwards.
void InitTestProcess();
void InstallPrivateHomePerTest(::testing::TestEventListeners& listeners);

// This test binary once more, running only `test` ("Suite.Name"; the test
// that runs now when empty), with `changes` to its environment ("NAME=value"
// sets, "NAME" alone removes): for what a process sets up once and keeps
// (its desktop connection). Stopped after two minutes.
struct TestRun {
    int status = -1;  // exit status; -1 when it did not run or was stopped
    std::string output;
    bool Passed() const { return status == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos; }
};
TestRun RunTestAlone(const std::vector<std::string>& changes, const std::string& test = {});

}  // namespace testsupport
