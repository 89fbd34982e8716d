#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace projects::application {

// One folder or file found by a scan.
struct ScannedEntry {
    std::string path;  // the scanned folder as passed in, '/', then the entry's name
    std::string name;  // the entry's name within its folder
    bool directory = false;  // an existing directory (a link to one counts; a dangling link does not)

    bool operator==(const ScannedEntry&) const = default;
};

struct ScanResult {
    bool ok = true;  // false when some folder could not be resolved or opened
    std::vector<std::string> unreadable;  // those folders, as met
    bool partial = false;  // the scan stopped at its entry limit
};

// Walks a project folder and reports its folders and files in display order
// (folders first, then files, each sorted without regard to case; pre-order).
// Leaves out dependency, build and tool folders by name and hidden folders,
// stops six levels below the project, never loops on links, lists links to
// folders outside the project without entering them, and stops after a
// bounded number of entries. Runs wholly on the calling thread.
class FileScanner {
public:
    static constexpr int kMaxDepth = 6;
    static constexpr std::size_t kDefaultMaxEntries = 100000;

    using Callback = std::function<void(const ScannedEntry&)>;

    static bool IsJunkName(const std::string& name);

    // Scans with the default entry limit.
    static ScanResult Scan(const std::string& folder, Callback callback);
    // Reports at most `max_entries` entries; the result is marked partial
    // when more were left.
    static ScanResult ScanWithLimit(const std::string& folder, const Callback& callback,
                                    std::size_t max_entries);
};

}  // namespace projects::application
