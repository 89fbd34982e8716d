#include "support/bench_goals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// A figure's line says whether it met its goal, the bound itself counting
// only for "at most"; the summary names every goal missed with its figure.
TEST(BenchmarkGoals, EachFigureIsJudgedAndTheMissedOnesSummed) {
    using testsupport::Goal;
    struct Case {
        double figure;
        Goal goal;
        const char* verdict;
    };
    const Case cases[] = {
        {9.5, Goal::Below(10), "goal < 10 ms: met"},        {10, Goal::Below(10), "goal < 10 ms: MISSED"},
        {27, Goal::Below(10), "goal < 10 ms: MISSED"},      {25, Goal::AtMost(25), "goal <= 25 ms: met"},
        {25.01, Goal::AtMost(25), "goal <= 25 ms: MISSED"},
    };
    testsupport::GoalReport report;
    int i = 0;
    for (const Case& c : cases)
        EXPECT_EQ(report.Judge("figure " + std::to_string(++i), c.figure, "ms", c.goal), c.verdict) << c.figure;
    EXPECT_EQ(report.Missed(), 3);

    char buffer[1024] = {};
    std::FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
    report.PrintSummary(out);
    std::fclose(out);
    EXPECT_STREQ(buffer,
                 "\nGoals: 2 of 5 met, 3 MISSED:\n"
                 "  MISSED  figure 2: 10 ms, goal < 10 ms\n"
                 "  MISSED  figure 3: 27 ms, goal < 10 ms\n"
                 "  MISSED  figure 5: 25.01 ms, goal <= 25 ms\n");
}
