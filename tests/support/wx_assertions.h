#pragma once

// Every wx assertion in a test binary becomes a test failure carrying the
// assertion's message, instead of the toolkit's dialog that nobody answers.

namespace testsupport {

// Installs the handler. An assertion inside a test fails that test; one
// outside any test but while the suite runs fails the run; one after the
// suite is printed and counted (see WxAssertionsAfterRun).
void FailTestsOnWxAssertions();

// Assertions seen once RUN_ALL_TESTS had returned; a main adds them to its
// exit status.
int WxAssertionsAfterRun();

}  // namespace testsupport
