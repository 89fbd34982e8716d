/*
 * Sets the process up before gtest reads its arguments, then adds the private-home listener and
 * runs the tests.
 */
#include "support/test_environment.h"

#ifdef BRISQUEL_TEST_WX
#include "support/wx_assertions.h"
#endif

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testsupport::InitTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::InstallPrivateHomePerTest(::testing::UnitTest::GetInstance()->listeners());
#ifdef BRISQUEL_TEST_WX
    testsupport::FailTestsOnWxAssertions();
    const int result = RUN_ALL_TESTS();
    // A run that passed still exits with 1 when WxAssertionsAfterRun returns nonzero.
    return result != 0 ? result : testsupport::WxAssertionsAfterRun() != 0;
#else
    return RUN_ALL_TESTS();
#endif
}
