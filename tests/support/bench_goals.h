#pragma once

// Goals of the benchmarks' figures: each figure with a goal says on its line
// whether it met it, and a summary at the end lists the goals missed.
// Benchmarks run by hand on whatever machine is at hand, so a missed goal
// is reported, not turned into a failure.

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// A bound a figure must keep to: below it, or at most it.
class Goal {
public:
    static Goal Below(double bound) { return Goal(false, bound); }
    static Goal AtMost(double bound) { return Goal(true, bound); }
    bool MetBy(double figure) const { return inclusive_ ? figure <= bound_ : figure < bound_; }
    // "< 10", "<= 1.3".
    std::string Text() const;

private:
    Goal(bool inclusive, double bound) : inclusive_(inclusive), bound_(bound) {}
    bool inclusive_;
    double bound_;
};

// Every figure judged against its goal in this process.
class GoalReport {
public:
    static GoalReport& Get();
    // Judges `figure` (`name`, in `unit`) and keeps the verdict; returns the
    // text for the figure's line: "goal < 10 ms: met" or "goal < 10 ms: MISSED".
    std::string Judge(const std::string& name, double figure, const std::string& unit, const Goal& goal);
    // Prints how many goals were met and each missed one with its figure;
    // nothing when no figure was judged.
    void PrintSummary(std::FILE* out) const;
    int Missed() const;

private:
    struct Verdict {
        std::string name, unit, goal;
        double figure;
        bool met;
    };
    std::vector<Verdict> verdicts_;
};

}  // namespace testsupport
