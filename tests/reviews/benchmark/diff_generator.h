/*
 * Builds a synthetic git diff in memory and counts its added and removed lines while writing them,
 * so that a benchmark can set a parser's totals against known figures.
 */
#pragma once

// The generated git diff the review benchmarks share: files of 1 to 6 hunks
// with pseudo-random code lines, fixed seed, until the target size.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace reviewbench {

// Adds to both counters without resetting them, so the caller must start them at zero. The size is
// checked only between files, so the last file is complete and the text usually ends somewhat past
// the target.
inline std::string GenerateDiff(std::size_t targetBytes, std::size_t& added, std::size_t& removed) {
    std::mt19937 random(20240501);
    auto codeLine = [&](std::size_t length) {
        // The - 1 leaves out the terminating null, which would otherwise turn up in the code
        // lines.
        static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz_(){};=+ ";
        std::string line(4 * (random() % 4), ' ');
        for (std::size_t i = 0; i < length; ++i) line += kAlphabet[random() % (sizeof kAlphabet - 1)];
        return line;
    };
    std::string diff;
    diff.reserve(targetBytes + 4096);
    int file = 0;
    while (diff.size() < targetBytes) {
        std::string name = "src/module" + std::to_string(file / 20) + "/file" + std::to_string(file) + ".cpp";
        ++file;
        diff += "diff --git a/" + name + " b/" + name + "\nindex 1234567..89abcde 100644\n--- a/" + name +
                "\n+++ b/" + name + "\n";
        int start = 1;
        int hunks = 1 + static_cast<int>(random() % 6);
        for (int h = 0; h < hunks; ++h) {
            start += 10 + static_cast<int>(random() % 200);
            int context = 3;
            int minus = static_cast<int>(random() % 12);
            int plus = static_cast<int>(random() % 15);
            std::vector<std::string> body;
            for (int i = 0; i < context; ++i) body.push_back(" " + codeLine(20 + random() % 60));
            for (int i = 0; i < minus; ++i) body.push_back("-" + codeLine(20 + random() % 60));
            for (int i = 0; i < plus; ++i) body.push_back("+" + codeLine(20 + random() % 60));
            for (int i = 0; i < context; ++i) body.push_back(" " + codeLine(20 + random() % 60));
            // Context lines count on both sides: with 5 removed and 8 added lines the header
            // announces 6 + 5 = 11 old and 6 + 8 = 14 new lines.
            int oldCount = 2 * context + minus;
            int newCount = 2 * context + plus;
            diff += "@@ -" + std::to_string(start) + "," + std::to_string(oldCount) + " +" + std::to_string(start) +
                    "," + std::to_string(newCount) + " @@ void function" + std::to_string(h) + "()\n";
            for (auto const& line : body) diff += line + "\n";
            added += static_cast<std::size_t>(plus);
            removed += static_cast<std::size_t>(minus);
            // Moves past this hunk's old lines, so the next hunk starts at least 10 lines further
            // on.
            start += oldCount;
        }
    }
    return diff;
}

}  // namespace reviewbench
