/*
 * Turns benchmark figures into verdicts and collects them in one process-wide report. Judge
 * compares a figure with its goal, stores the outcome and returns the text for the figure's line;
 * PrintSummary later reads the stored verdicts, so it belongs after the last Judge call.
 */
#include "support/bench_goals.h"

#include <cstdio>

namespace testsupport {
namespace {

// %g keeps six significant digits and drops trailing zeros: 10.0 gives "10", 1234567 gives
// "1.23457e+06".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string WithUnit(const std::string& number, const std::string& unit) {
    if (unit.empty()) return number;
    return unit == "%" ? number + unit : number + " " + unit;
}

}  // namespace

std::string Goal::Text() const { return (inclusive_ ? "<= " : "< ") + Number(bound_); }

GoalReport& GoalReport::Get() {
    static GoalReport report;
    return report;
}

std::string GoalReport::Judge(const std::string& name, double figure, const std::string& unit, const Goal& goal) {
    const bool met = goal.MetBy(figure);
    verdicts_.push_back({name, unit, goal.Text(), figure, met});
    return "goal " + WithUnit(goal.Text(), unit) + ": " + (met ? "met" : "MISSED");
}

int GoalReport::Missed() const {
    int missed = 0;
    for (const Verdict& v : verdicts_) missed += !v.met;
    return missed;
}

void GoalReport::PrintSummary(std::FILE* out) const {
    if (verdicts_.empty()) return;
    const int missed = Missed();
    std::fprintf(out, "\nGoals: %zu of %zu met", verdicts_.size() - static_cast<std::size_t>(missed), verdicts_.size());
    // With nothing missed the format has no conversion, and printf ignores the spare argument.
    std::fprintf(out, missed ? ", %d MISSED:\n" : ".\n", missed);
    for (const Verdict& v : verdicts_)
        if (!v.met)
            std::fprintf(out, "  MISSED  %s: %s, goal %s\n", v.name.c_str(), WithUnit(Number(v.figure), v.unit).c_str(),
                         WithUnit(v.goal, v.unit).c_str());
    std::fflush(out);
}

}  // namespace testsupport
