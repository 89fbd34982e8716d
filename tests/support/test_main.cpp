#include "support/test_environment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testsupport::InitTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::InstallPrivateHomePerTest(::testing::UnitTest::GetInstance()->listeners());
    return RUN_ALL_TESTS();
}
