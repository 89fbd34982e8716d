// What a user pays to load a large diff: a fresh process that reads and
// parses a generated 20 MiB git diff (reviews_diff_parse), next to
// `diffstat -s` on the same file in the same run. The two take turns, the
// first alternating by round; wall time and peak resident size (from
// wait4) are reported as minimum, median and maximum, with their ratios.
// Usage: reviews_diff_benchmark [rounds [parser]]   (parser: another build of
// reviews_diff_parse to time, e.g. an earlier one)

#include "diff_generator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    bool ok = false;
    double milliseconds = 0;
    double peakMiB = 0;
};

// Runs `args` with standard output to `outputFile`; its wall time and peak
// resident size.
Run Measure(std::vector<std::string> args, std::string const& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Run run;
    pid_t pid = 0;
    auto const start = Clock::now();
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string FirstLine(std::string const& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t const n = values.size();
    double const median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    char folder[] = "/tmp/brisquel-diff-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::string const path = std::string(folder) + "/generated.diff";
    std::string const ourOutput = std::string(folder) + "/ours.txt";
    std::string const theirOutput = std::string(folder) + "/diffstat.txt";
    // A spawned child's peak resident size counts from the peak of the
    // process it was spawned from (they share memory until the exec), so the
    // 20 MiB text is made in a child of its own and this process stays small.
    std::size_t added = 0;
    std::size_t removed = 0;
    std::size_t bytes = 0;
    int counts[2];
    if (pipe(counts) != 0) return 1;
    pid_t const generator = fork();
    if (generator == 0) {
        std::size_t figures[3] = {0, 0, 0};
        std::string const diff = reviewbench::GenerateDiff(20u * 1024 * 1024, figures[0], figures[1]);
        figures[2] = diff.size();
        std::ofstream(path, std::ios::binary) << diff;
        _exit(write(counts[1], figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    close(counts[1]);
    std::size_t figures[3] = {0, 0, 0};
    bool const generated = read(counts[0], figures, sizeof figures) == sizeof figures;
    close(counts[0]);
    waitpid(generator, nullptr, 0);
    if (!generated) return 1;
    added = figures[0];
    removed = figures[1];
    bytes = figures[2];
    double const inputMiB = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::string const parser = argc > 2 ? argv[2] : std::string(BRISQUEL_BENCH_DIR) + "/reviews_diff_parse";

    std::vector<double> ourTimes, theirTimes, ourPeaks, theirPeaks, ratios;
    bool haveDiffstat = true;
    for (int round = 0; round < rounds; ++round) {
        Run ours, theirs;
        auto runOurs = [&] { ours = Measure({parser, path}, ourOutput); };
        auto runTheirs = [&] { theirs = Measure({"diffstat", "-s", path}, theirOutput); };
        if (round % 2 == 0) {
            runOurs();
            if (haveDiffstat) runTheirs();
        } else {
            if (haveDiffstat) runTheirs();
            runOurs();
        }
        if (!ours.ok) {
            std::printf("reviews_diff_parse failed\n");
            return 1;
        }
        if (round == 0) {
            std::printf("input: %.1f MiB; generated %zu insertions, %zu deletions\n", inputMiB, added, removed);
            std::printf("ours:     %s\n", FirstLine(ourOutput).c_str());
            haveDiffstat = theirs.ok;
            if (haveDiffstat)
                std::printf("diffstat: %s\n", FirstLine(theirOutput).c_str());
            else
                std::printf("diffstat: not available (install the diffstat package)\n");
            std::printf("\nround  ours ms  diffstat -s ms  ratio  ours peak MiB  diffstat peak MiB\n");
        }
        ourTimes.push_back(ours.milliseconds);
        ourPeaks.push_back(ours.peakMiB);
        if (haveDiffstat) {
            theirTimes.push_back(theirs.milliseconds);
            theirPeaks.push_back(theirs.peakMiB);
            ratios.push_back(ours.milliseconds / theirs.milliseconds);
        }
        std::printf("%5d  %7.1f  %14.1f  %5.2f  %13.1f  %17.1f\n", round, ours.milliseconds,
                    haveDiffstat ? theirs.milliseconds : 0.0, haveDiffstat ? ratios.back() : 0.0, ours.peakMiB,
                    haveDiffstat ? theirs.peakMiB : 0.0);
    }

    std::printf("\n%-34s %9s %9s %9s\n", "figure", "min", "median", "max");
    auto row = [](char const* name, std::vector<double> const& values) {
        if (values.empty()) return;
        Spread const s = SpreadOf(values);
        std::printf("%-34s %9.2f %9.2f %9.2f\n", name, s.min, s.median, s.max);
    };
    row("whole-process parse ms", ourTimes);
    row("diffstat -s ms", theirTimes);
    row("ratio (ours / diffstat -s)", ratios);
    row("parse peak MiB", ourPeaks);
    row("diffstat -s peak MiB", theirPeaks);
    std::vector<double> peakOverInput;
    for (double peak : ourPeaks) peakOverInput.push_back(peak / inputMiB);
    row("parse peak / input size", peakOverInput);

    std::remove(path.c_str());
    std::remove(ourOutput.c_str());
    std::remove(theirOutput.c_str());
    rmdir(folder);
    return 0;
}
