// Times the project file scanner against `find <root> -printf ''` on one
// generated tree of 100,000 entries (folders and files, six levels at most,
// no junk or hidden names, so both walk the same entries). Not a test:
//   build/benchmarks/file_scanner_benchmark [entries] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <algorithm>

#include "projects/application/file_scanner.h"
#include "shared/core/process_runner.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fan-out of 10 folders per level down to depth 4 (11,110 folders), files
// spread over the folders until the entry count is reached.
std::size_t Generate(const fs::path& root, std::size_t wanted) {
    // Doubles as the work queue and as the result: folders made in the loop join its end and get
    // their own children later, one level at a time. The root is in it too, so files also land
    // directly in the root.
    std::vector<fs::path> folders{root};
    std::size_t entries = 0;
    for (std::size_t i = 0; i < folders.size() && entries < wanted; ++i) {
        // Compares path lengths in components to stop at depth 4. A root such as /tmp/x/tree has 4
        // components, so a folder with 8 gets no children, while one with 7 still gets ten.
        if (std::distance(root.begin(), root.end()) + 4 <= std::distance(folders[i].begin(), folders[i].end()))
            continue;
        for (int f = 0; f < 10 && entries < wanted; ++f) {
            fs::path child = folders[i] / ("Folder" + std::to_string(f));
            fs::create_directory(child);
            folders.push_back(child);
            ++entries;
        }
    }
    // The remaining count becomes files, dealt out round-robin. For 100,000 entries that is 88,890
    // files over 11,111 folders, root included: eight each, and a ninth for the first two. The
    // running number keeps the names unique.
    for (std::size_t i = 0; entries < wanted; ++i) {
        std::ofstream(folders[i % folders.size()] / ("file_" + std::to_string(i) + ".txt"));
        ++entries;
    }
    return entries;
}

// Takes a copy, so sorting leaves the caller's samples in round order. Seven values give index 3,
// the fourth smallest; an even count gives the upper of the two middle values.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t wanted = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    // Must be a writable array, because mkdtemp fills in the X characters in place. Afterwards it
    // holds the real folder name, which the final cleanup uses.
    char pattern[] = "/tmp/brisquel-scan-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = fs::path(pattern) / "tree";
    fs::create_directory(root);
    std::size_t generated = Generate(root, wanted);

    std::vector<double> find_ms, scan_ms;
    std::size_t reported = 0;
    bool partial = false;
    for (int round = 0; round < rounds; ++round) {
        auto t0 = Clock::now();
        // The measured time includes starting the find process, whereas the scanner runs inside
        // this process.
        auto find = shared::core::RunProcess({"find", root.string(), "-printf", ""});
        auto t1 = Clock::now();
        if (!find.Succeeded()) {
            std::fprintf(stderr, "find failed: %s\n", find.err.c_str());
            return 1;
        }
        reported = 0;
        // The limit is one above the requested count, so a complete walk of the generated tree
        // stays below it and is not cut short.
        auto result = projects::application::FileScanner::ScanWithLimit(
            root.string(), [&](const projects::application::ScannedEntry&) { ++reported; }, wanted + 1);
        auto t2 = Clock::now();
        partial = result.partial;
        find_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        scan_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    double find_median = Median(find_ms), scan_median = Median(scan_ms);
    std::printf("entries generated: %zu, reported by scanner: %zu%s\n", generated, reported,
                partial ? " (partial)" : "");
    std::printf("find -printf '': median %.1f ms over %d rounds\n", find_median, rounds);
    std::printf("FileScanner:     median %.1f ms over %d rounds\n", scan_median, rounds);
    std::printf("ratio scanner/find: %.2f\n", scan_median / find_median);
    fs::remove_all(pattern);
    return 0;
}
