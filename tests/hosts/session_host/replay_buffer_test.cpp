/*
 * Checks how the replay buffer trims old output and that the byte queue gives bytes back in order.
 * The replay tests use the default limit of 4 MiB with worked sizes, then small random limits
 * against a literal model; the queue test mirrors appends and removals in a plain string.
 */
#include "hosts/session_host/byte_queue.h"

#include <gtest/gtest.h>

#include <random>

using session_host::ByteQueue;
using session_host::ReplayBuffer;

namespace {

// The rule applied literally after every append.
struct NaiveReplay {
    std::size_t limit;
    std::string bytes;
    void Append(const std::string& data) {
        bytes += data;
        if (bytes.size() > limit) {
            // With limit 4, "ab\ncde" is searched from index 2, finds the line feed there and
            // keeps "cde"; "abcdef" has none and keeps "cdef".
            auto lf = bytes.find('\n', bytes.size() - limit);
            bytes.erase(0, lf == std::string::npos ? bytes.size() - limit : lf + 1);
        }
    }
};

}  // namespace

TEST(ReplayBuffer, FiveMebibytesWithoutLineFeedsKeepTheLastFour) {
    ReplayBuffer replay;
    std::string chunk(32768, 'a');
    for (int i = 0; i < 160; ++i) {
        // Marks each chunk: 128 of the 160 fit, so the view must start with chunk 32, marked 'G'.
        chunk[0] = static_cast<char>('A' + i % 26);
        replay.Append(chunk);
    }
    EXPECT_EQ(replay.View().size(), 4194304u);
    EXPECT_EQ(replay.View()[0], static_cast<char>('A' + (160 - 128) % 26));
}

TEST(ReplayBuffer, CutsAfterTheFirstLineFeedInTheLastFourMebibytes) {
    ReplayBuffer replay;
    std::string head(1048576, 'h');
    std::string body(4194304 - 10, 'b');
    body[100] = '\n';
    replay.Append(head);
    // After this append the last 4 MiB begin ten bytes before body, so the cut falls after its
    // line feed at 100; the 20 bytes added next still fit.
    replay.Append(body);
    replay.Append(std::string(20, 't'));
    ASSERT_LE(replay.View().size(), 4194304u);
    EXPECT_EQ(replay.View().substr(0, 3), "bbb");
    EXPECT_EQ(replay.View().size(), body.size() - 101 + 20);
}

TEST(ReplayBuffer, MatchesTheLiteralRuleOnRandomOutput) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        const std::size_t limit = 64 + random() % 200;
        ReplayBuffer replay(limit);
        NaiveReplay naive{limit, {}};
        for (int step = 0; step < 400; ++step) {
            std::string data(random() % 90, 'x');
            for (char& c : data) c = random() % 23 == 0 ? '\n' : static_cast<char>('a' + random() % 26);
            replay.Append(data);
            naive.Append(data);
            ASSERT_EQ(replay.View(), naive.bytes) << "round " << round << " step " << step;
        }
    }
}

TEST(ByteQueue, ConsumesFromTheFrontInOrder) {
    ByteQueue queue;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        std::string piece = std::to_string(i) + ",";
        queue.Append(piece);
        expected += piece;
        // At i = 5 the queue holds only "5,", so 2 bytes are taken, not 5.
        std::size_t take = std::min<std::size_t>(queue.Size(), i % 7);
        ASSERT_EQ(std::string(queue.Data(), take), expected.substr(0, take));
        queue.Consume(take);
        expected.erase(0, take);
    }
    EXPECT_EQ(std::string(queue.Data(), queue.Size()), expected);
}
