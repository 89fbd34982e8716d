// One claim per data folder: a later start finds it taken and reaches the
// first; the claim goes with its holder, a crash's leftovers included.

#include "shared/core/single_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using shared::core::SingleInstance;

TEST(SingleInstance, LaterStartsFindTheClaimTakenAndReachTheFirst) {
    testsupport::TempDir dir;
    const auto folder = dir.path() / "data";
    std::atomic<int> raised{0};
    {
        SingleInstance first(folder);
        ASSERT_EQ(first.TryClaim(), SingleInstance::Claim::First);
        ASSERT_TRUE(first.Listen([&] { ++raised; }));

        SingleInstance second(folder);
        EXPECT_EQ(second.TryClaim(), SingleInstance::Claim::Taken);
        EXPECT_TRUE(second.AskToRaise(5s));
        EXPECT_TRUE(second.AskToRaise(5s));
        EXPECT_EQ(raised.load(), 2);
    }
    // The holder is gone: the next start is the first again, even over the
    // socket file a crashed holder would have left.
    SingleInstance third(folder);
    ASSERT_EQ(third.TryClaim(), SingleInstance::Claim::First);
    EXPECT_FALSE(third.AskToRaise(200ms)) << "nobody listens yet";
    ASSERT_TRUE(third.Listen([&] { ++raised; }));
    SingleInstance fourth(folder);
    EXPECT_EQ(fourth.TryClaim(), SingleInstance::Claim::Taken);
    EXPECT_TRUE(fourth.AskToRaise(5s));
    EXPECT_EQ(raised.load(), 3);
}

TEST(SingleInstance, AskWaitsForAFirstThatIsStillStarting) {
    testsupport::TempDir dir;
    SingleInstance first(dir.path());
    ASSERT_EQ(first.TryClaim(), SingleInstance::Claim::First);
    std::atomic<bool> raised{false};
    std::thread late([&] {
        std::this_thread::sleep_for(500ms);
        first.Listen([&] { raised = true; });
    });
    SingleInstance second(dir.path());
    EXPECT_EQ(second.TryClaim(), SingleInstance::Claim::Taken);
    EXPECT_TRUE(second.AskToRaise(10s));
    late.join();
    EXPECT_TRUE(raised.load());
}

TEST(SingleInstance, AFolderThatCannotBeUsedIsReported) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.path() / "file", "x");
    SingleInstance instance(dir.path() / "file");
    std::string error;
    EXPECT_EQ(instance.TryClaim(&error), SingleInstance::Claim::Failed);
    EXPECT_FALSE(error.empty());
}
