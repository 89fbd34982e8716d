#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// Process set-up every test binary shares: SIGPIPE ignored, a UTF-8 LC_CTYPE
// with LC_NUMERIC "C", and a listener that gives every test its own empty
// HOME (so ~/.tamberlode is private to the test) and removes it afterwards.
void InitTestProcess();
void InstallPrivateHomePerTest(::testing::TestEventListeners& listeners);

}  // namespace testsupport
