// Times ParseUnifiedDiff on a generated 20 MiB git diff and, in the same run,
// the diffstat tool on the same file; prints both medians and their ratio.

#include "diff_generator.h"
#include "reviews/application/review_service.h"
#include "shared/core/private_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using reviewbench::GenerateDiff;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs diffstat on the file, output to `outputFile` (or /dev/null); exit status or -1.
int RunDiffstat(std::vector<std::string> args, std::string const& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "diffstat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::size_t added = 0;
    std::size_t removed = 0;
    std::string diff = GenerateDiff(20u * 1024 * 1024, added, removed);
    char folder[] = "/tmp/brisquel-diff-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::string path = std::string(folder) + "/generated.diff";
    std::string statPath = std::string(folder) + "/diffstat.txt";
    std::ofstream(path, std::ios::binary) << diff;

    std::vector<double> parseTimes;
    std::vector<double> readParseTimes;
    std::size_t files = 0;
    std::size_t parsedAdded = 0;
    std::size_t parsedRemoved = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        std::string text;
        if (!shared::core::ReadSmallFile(path, text, 64u * 1024 * 1024)) return 1;
        auto read = Clock::now();
        auto parsed = reviews::application::ParseUnifiedDiff(text);
        auto done = Clock::now();
        parseTimes.push_back(Milliseconds(done - read));
        readParseTimes.push_back(Milliseconds(done - start));
        files = parsed.size();
        parsedAdded = parsedRemoved = 0;
        for (auto const& file : parsed)
            for (auto const& line : file.lines) {
                parsedAdded += line.kind == '+';
                parsedRemoved += line.kind == '-';
            }
    }

    std::printf("input: %zu bytes, %zu files, %zu insertions, %zu deletions\n", diff.size(), files, parsedAdded,
                parsedRemoved);
    if (parsedAdded != added || parsedRemoved != removed) {
        std::printf("parser counts differ from the generator (%zu/%zu)\n", added, removed);
        return 1;
    }
    std::printf("ParseUnifiedDiff: median %.1f ms (read + parse %.1f ms) over %d runs\n", Median(parseTimes),
                Median(readParseTimes), runs);

    if (RunDiffstat({"diffstat", "-s", path}, statPath) != 0) {
        std::printf("diffstat: not available (install the diffstat package)\n");
        return 0;
    }
    std::ifstream summary(statPath);
    std::string line;
    std::getline(summary, line);
    std::printf("diffstat -s says:%s\n", line.c_str());
    std::vector<double> diffstatTimes;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        RunDiffstat({"diffstat", path}, "/dev/null");
        diffstatTimes.push_back(Milliseconds(Clock::now() - start));
    }
    double ours = Median(readParseTimes);
    double theirs = Median(diffstatTimes);
    std::printf("diffstat: median %.1f ms over %d runs\n", theirs, runs);
    std::printf("ratio (read + parse / diffstat): %.2f\n", ours / theirs);
    std::remove(path.c_str());
    std::remove(statPath.c_str());
    rmdir(folder);
    return 0;
}
