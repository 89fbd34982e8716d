/*
 * Turns the reviewer's own work on a review into a JSON draft on disk and merges it back into a
 * loaded review. Saving and restoring both find the file through DraftPath, so the review's url
 * and head must be set before either runs. A save writes a temporary sibling, flushes it and
 * renames it over the old draft. A restore checks that the draft names the same url and head, then
 * fills a copy that replaces the review at the end. The diff is not stored, so reviewed marks are
 * matched by path against files already parsed.
 */
#include "reviews/model/review_store.h"

#include "shared/core/private_files.h"

#include <boost/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace reviews::model {
namespace {

using reviews::domain::Review;
namespace json = boost::json;

// RestoreDraft fails on a draft above 64 MiB instead of loading it into memory.
constexpr std::size_t kMaxDraftBytes = 64 * 1024 * 1024;

// The product wraps modulo 2^64, which unsigned arithmetic defines and the hash relies on. Draft
// file names come from this value, so any change here leaves existing drafts unfound.
std::uint64_t Fnv1a(std::string const& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    // Unsigned, so that bytes above 127 are not sign-extended into the upper bits of the hash.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// A non-object, a missing key and a value of another type all give an empty string, so callers
// cannot tell these from a stored empty text.
std::string Text(json::value const& value, std::string_view key) {
    auto const* object = value.if_object();
    auto const* member = object ? object->if_contains(key) : nullptr;
    auto const* text = member ? member->if_string() : nullptr;
    return text ? std::string(text->data(), text->size()) : std::string();
}

bool Flag(json::value const& value, std::string_view key) {
    auto const* object = value.if_object();
    auto const* member = object ? object->if_contains(key) : nullptr;
    return member && member->is_bool() && member->get_bool();
}

std::string DraftJson(Review const& review) {
    json::object draft;
    draft["url"] = review.ref.url;
    draft["head"] = review.head;
    draft["decision"] = review.decision;
    draft["summary"] = review.summary;
    json::array reviewed;
    for (auto const& file : review.files) {
        // Only marked files are listed; absence from the list is what "not reviewed" looks like in
        // a draft.
        if (file.reviewed) reviewed.emplace_back(file.path);
    }
    draft["reviewed"] = std::move(reviewed);
    json::array comments;
    for (auto const& comment : review.comments) {
        json::object item;
        item["path"] = comment.path;
        item["body"] = comment.body;
        item["line"] = comment.line;
        item["old"] = comment.old;
        item["resolved"] = comment.resolved;
        comments.push_back(std::move(item));
    }
    draft["comments"] = std::move(comments);
    return json::serialize(draft);
}

// Writes `content` to `path` with mode 0600 from the start; false on any
// open, write, flush or close failure (the partial file is removed).
bool WritePrivateFile(std::string const& path, std::string const& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // The mode given to open counts only when the file is created, so a leftover temporary file
    // would keep its old permissions without this.
    bool ok = ::fchmod(fd, 0600) == 0;
    char const* p = content.data();
    std::size_t left = content.size();
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The flush comes before the caller's rename, so that after a crash the final name does not
    // stand for content that never reached the disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

}  // namespace

std::string DraftPath(Review const& review, std::string const& folder) {
    char name[32];
    // At most 16 hex digits, ".json" and the terminator make 22 bytes, which fits the buffer. The
    // line end between the parts keeps "ab" + "c" apart from "a" + "bc".
    std::snprintf(name, sizeof name, "%llx.json",
                  static_cast<unsigned long long>(Fnv1a(review.ref.url + "\n" + review.head)));
    return (std::filesystem::path(folder) / name).string();
}

bool SaveReview(Review const& review, std::string const& folder, std::string& error) {
    std::string folderError;
    if (!shared::core::EnsurePrivateDir(folder, &folderError)) {
        error = folderError;
        return false;
    }
    std::string const path = DraftPath(review, folder);
    // In the same folder as the target, because rename replaces a file atomically only within one
    // file system.
    std::string const temporary = path + ".tmp";
    if (!WritePrivateFile(temporary, DraftJson(review))) {
        error = "Could not write review draft";
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool RestoreDraft(Review& review, std::string const& folder, std::string& error) {
    std::string const path = DraftPath(review, folder);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        error = std::strerror(errno);
        return false;
    }
    std::string content;
    if (!shared::core::ReadSmallFile(path, content, kMaxDraftBytes)) {
        error = "Could not read saved review draft";
        return false;
    }
    json::parse_options options;
    options.allow_invalid_utf8 = true;  // the draft holds what the diff held
    boost::system::error_code ec;
    json::value draft = json::parse(content, ec, {}, options);
    if (ec || !draft.is_object()) {
        error = "Saved review draft is malformed";
        return false;
    }
    // The file name is only a hash, so two revisions could share it; the stored address and head
    // settle whose draft this is.
    if (Text(draft, "url") != review.ref.url || Text(draft, "head") != review.head) {
        error = "Saved draft belongs to a different revision";
        return false;
    }

    Review restored = review;
    restored.decision = Text(draft, "decision");
    restored.summary = Text(draft, "summary");
    if (auto const* reviewed = draft.get_object().if_contains("reviewed"); reviewed && reviewed->is_array()) {
        for (auto const& entry : reviewed->get_array()) {
            auto const* text = entry.if_string();
            if (!text) continue;
            // No stop at the first match: every file with this path is marked. A path that is no
            // longer in the diff is ignored.
            for (auto& file : restored.files) {
                if (file.path == std::string_view(text->data(), text->size())) file.reviewed = true;
            }
        }
    }
    restored.comments.clear();
    if (auto const* comments = draft.get_object().if_contains("comments"); comments && comments->is_array()) {
        for (auto const& entry : comments->get_array()) {
            auto const* object = entry.if_object();
            auto const* line = object ? object->if_contains("line") : nullptr;
            if (!line) continue;
            // Stays -1 unless the draft holds a usable integer, and the entry is then skipped
            // while the others are kept. For example 12 is accepted, but -3, 12.5 and 3000000000
            // are not.
            std::int64_t number = -1;
            if (auto const* i = line->if_int64()) number = *i;
            else if (auto const* u = line->if_uint64(); u && *u <= INT32_MAX) number = static_cast<std::int64_t>(*u);
            if (number < 0 || number > INT32_MAX) continue;
            reviews::domain::ReviewComment comment;
            comment.path = Text(entry, "path");
            comment.body = Text(entry, "body");
            comment.line = static_cast<std::int32_t>(number);
            comment.old = Flag(entry, "old");
            comment.resolved = Flag(entry, "resolved");
            restored.comments.push_back(std::move(comment));
        }
    }
    review = std::move(restored);
    return true;
}

}  // namespace reviews::model
