/*
 * Walks a folder tree depth first and hands each kept entry to a callback, a folder before its
 * contents. The public scans build a Walk that fills a ScanResult: Start resolves the root, then
 * Visit reads, classifies, filters and sorts a whole folder before it reports the first entry and
 * recurses. The recursive calls share the resolved root, the set of folders on the current path,
 * the running entry count and the stop flag, so the limit holds for the whole tree and not for one
 * folder.
 */
#include "projects/application/file_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string_view>
#include <unordered_set>

namespace projects::application {
namespace {

// Holds one directory open while Visit works through its children, and releases it on every
// return. A failed fdopendir leaves dir null and the descriptor still owned here, which is why the
// destructor has a second branch.
struct Folder {
    int fd = -1;
    DIR* dir = nullptr;
    ~Folder() {
        if (dir) ::closedir(dir);  // closes fd too
        else if (fd >= 0) ::close(fd);
    }
};

// A link to a folder has both flags set, so it sorts and shows as a folder, yet Visit must resolve
// it before entering.
struct Candidate {
    std::string name;
    std::u32string key;  // case-folded name for sorting
    bool directory = false;
    bool link = false;
};

// Case-folded code points: ASCII by hand, the rest through the C library's
// wide-character tables (UTF-8 locale). Undecodable bytes keep their value.
std::u32string FoldedKey(const std::string& name) {
    std::u32string key;
    key.reserve(name.size());
    std::mbstate_t state{};
    const char* p = name.data();
    std::size_t left = name.size();
    while (left > 0) {
        unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 128) {
            // For example 'R' is 82 and becomes 114, 'r'; other ASCII bytes pass through
            // unchanged.
            key.push_back(static_cast<char32_t>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
            ++p;
            --left;
            continue;
        }
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, p, left, &state);
        // Invalid, cut-off and null sequences all fall back to one raw byte. The conversion state
        // is reset because it is not usable after an error, and stepping a single byte lets
        // decoding resume at the next valid character.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            key.push_back(static_cast<char32_t>(byte));
            state = {};
            ++p;
            --left;
            continue;
        }
        key.push_back(static_cast<char32_t>(std::towlower(static_cast<wint_t>(wc))));
        p += n;
        left -= n;
    }
    return key;
}

// An empty result means the path could not be resolved; callers test for that instead of errno.
// realpath allocates the buffer, so it is freed here after the copy.
std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// Avoids a double slash when the folder already ends in one: "/" and "etc" give "/etc".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Both paths must be resolved already, since this compares text only. The slash test keeps
// "/a/proj2" from counting as inside "/a/proj"; "/" needs its own case because the character after
// it is never a slash.
bool Inside(const std::string& canonical, const std::string& root) {
    if (canonical == root) return true;
    if (root == "/") return true;
    return canonical.size() > root.size() && canonical.compare(0, root.size(), root) == 0 &&
           canonical[root.size()] == '/';
}

class Walk {
public:
    Walk(const FileScanner::Callback& callback, std::size_t max_entries, ScanResult& result)
        : callback_(callback), max_entries_(max_entries), result_(result) {}

    void Start(const std::string& folder) {
        root_ = RealPath(folder);
        if (root_.empty()) {
            Unreadable(folder);
            return;
        }
        // The folder is passed as given for reporting, while root_ holds the resolved form used
        // for link checks. AT_FDCWD makes a relative folder open against the working directory.
        Visit(AT_FDCWD, folder, folder, root_, 0);
    }

private:
    void Unreadable(const std::string& folder) {
        result_.ok = false;
        result_.unreadable.push_back(folder);
    }

    // `open_name` is opened relative to `parent_fd`; `canonical` is the
    // folder's resolved path, or empty to resolve it here.
    void Visit(int parent_fd, const std::string& folder, const std::string& open_name, std::string canonical,
               int depth) {
        if (depth > FileScanner::kMaxDepth || stopped_) return;
        if (canonical.empty()) {
            canonical = RealPath(folder);
            if (canonical.empty()) {
                Unreadable(folder);
                return;
            }
        }
        if (visiting_.count(canonical)) return;  // a link back to a folder on the current path

        Folder handle;
        // Opening relative to the parent's descriptor needs only the entry's own name for a child,
        // not its full path.
        handle.fd = ::openat(parent_fd, open_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle.fd < 0 || !(handle.dir = ::fdopendir(handle.fd))) {
            Unreadable(folder);
            return;
        }
        // Added only once the folder is open, so the early returns above leave nothing behind; the
        // erase at the end pairs with it. A folder reached by two sibling links is therefore
        // walked twice, but never inside itself.
        visiting_.insert(canonical);

        std::vector<Candidate> kept;
        while (dirent* entry = ::readdir(handle.dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            Candidate candidate;
            candidate.name.assign(name);
            Classify(handle.fd, entry->d_type, candidate);
            // Applies to files as well as folders. Dropped names do not count towards the entry
            // limit.
            if (FileScanner::IsJunkName(candidate.name)) continue;
            // Hidden files stay in the list; hidden folders, and hidden links to folders, do not.
            if (candidate.directory && candidate.name.front() == '.') continue;
            candidate.key = FoldedKey(candidate.name);
            kept.push_back(std::move(candidate));
        }
        // The raw name settles equal keys, so "README" comes before "Readme" whatever order
        // readdir returned them in.
        std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
            if (a.directory != b.directory) return a.directory;
            if (a.key != b.key) return a.key < b.key;
            return a.name < b.name;
        });

        ScannedEntry reported;
        for (const Candidate& candidate : kept) {
            // Checked before reporting, so partial is set only when a kept entry is really left
            // over: three entries under a limit of 3 end as a complete scan.
            if (reported_ >= max_entries_) {
                result_.partial = true;
                stopped_ = true;
                break;
            }
            reported.path = JoinPath(folder, candidate.name);
            reported.name = candidate.name;
            reported.directory = candidate.directory;
            callback_(reported);
            ++reported_;
            // The root is depth 0, so a folder found while visiting depth 6 is reported but not
            // opened.
            if (!candidate.directory || depth + 1 > FileScanner::kMaxDepth) continue;
            std::string child_canonical;
            if (candidate.link) {
                child_canonical = RealPath(reported.path);
                // A link that leads out of the project is listed, not entered:
                // it may point at "/" or at a huge tree.
                if (!child_canonical.empty() && !Inside(child_canonical, root_)) continue;
            } else {
                // A real folder inside a resolved folder is resolved too, which saves a realpath
                // call for each one.
                child_canonical = JoinPath(canonical, candidate.name);
            }
            Visit(handle.fd, reported.path, candidate.name, std::move(child_canonical), depth + 1);
            // Leaves the loop rather than the method, so that the erase below still runs at each
            // level.
            if (stopped_) break;
        }
        visiting_.erase(canonical);
    }

    // Uses the type readdir supplied and calls fstatat only for links and for filesystems that
    // give no type. Anything that cannot be examined keeps both flags false and is listed as a
    // file.
    static void Classify(int dir_fd, unsigned char type, Candidate& candidate) {
        struct stat st;
        if (type == DT_DIR) {
            candidate.directory = true;
            return;
        }
        if (type == DT_UNKNOWN) {
            if (::fstatat(dir_fd, candidate.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            if (S_ISDIR(st.st_mode)) {
                candidate.directory = true;
                return;
            }
            if (!S_ISLNK(st.st_mode)) return;
        } else if (type != DT_LNK) {
            return;
        }
        candidate.link = true;
        // This call follows the link, so a dangling one fails here and counts as a file.
        candidate.directory = ::fstatat(dir_fd, candidate.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    }

    const FileScanner::Callback& callback_;
    std::size_t max_entries_;
    ScanResult& result_;
    std::string root_;
    std::unordered_set<std::string> visiting_;
    std::size_t reported_ = 0;
    bool stopped_ = false;
};

}  // namespace

// Matches the whole name and its case: "build" is left out, "Build" and "build2" are not.
bool FileScanner::IsJunkName(const std::string& name) {
    static const std::array<std::string, 15> kJunk = {
        ".git", ".DS_Store", "node_modules", "build", "dist", "target", ".next", ".venv",
        "__pycache__", ".idea", ".vscode", ".cache", "out", ".gradle", ".parcel-cache",
    };
    return std::find(kJunk.begin(), kJunk.end(), name) != kJunk.end();
}

ScanResult FileScanner::Scan(const std::string& folder, Callback callback) {
    return ScanWithLimit(folder, callback, kDefaultMaxEntries);
}

ScanResult FileScanner::ScanWithLimit(const std::string& folder, const Callback& callback,
                                      std::size_t max_entries) {
    ScanResult result;
    // Walk keeps references to the callback and the result, so it lives only for this statement,
    // while both still exist.
    Walk(callback, max_entries, result).Start(folder);
    return result;
}

}  // namespace projects::application
