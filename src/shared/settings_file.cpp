#include "shared/settings_file.h"

#include "shared/core/private_files.h"
#include "shared/core/text_utils.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sstream.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace shared {
namespace {

// Says once per file and process that an oversized file was not read.
void ReportOversized(const wxString& path) {
    static std::mutex lock;
    static std::set<wxString> told;
    std::lock_guard<std::mutex> guard(lock);
    if (!told.insert(path).second) return;
    std::fprintf(stderr, "Brisquel: settings file %s is larger than 1 MiB and was not read; defaults apply.\n",
                 path.utf8_string().c_str());
}

std::string ReadSettingsBytes(const wxString& path) {
    const std::string name = path.utf8_string();
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (static_cast<std::size_t>(st.st_size) > kMaxSettingsFileBytes) {
        ReportOversized(path);
        return {};
    }
    std::string bytes;
    if (!shared::core::ReadSmallFile(name, bytes, kMaxSettingsFileBytes)) return {};
    return bytes;
}

}  // namespace

wxString FontSettingsPath() { return wxGetHomeDir() + "/.tamberlode/settings.ini"; }

wxString ResolveSettingsPath(const wxString& path) {
    if (path.empty()) return FontSettingsPath();
    // A relative path names a file below the working folder.
    wxFileName name(path);
    if (!name.IsAbsolute()) name.MakeAbsolute();
    return name.GetFullPath();
}

SettingsFile::SettingsFile(wxInputStream& cleaned, const wxString& path)
    : wxFileConfig(cleaned, wxConvUTF8), path_(path) {}

namespace {

// Where the INI reader starts reading a line: after the blanks it skips,
// which are wide-character spaces of the process locale.
wxString::const_iterator ReadStart(const wxString& line) {
    auto at = line.begin();
    while (at != line.end() && wxIsspace(*at)) ++at;
    return at;
}

// The group a line names when it is a group header as the INI reader sees
// one: "[", the name up to the first unescaped "]", its escapes removed.
std::optional<wxString> HeaderName(const wxString& line) {
    auto at = ReadStart(line);
    if (at == line.end() || *at != '[') return std::nullopt;
    wxString name;
    for (++at; at != line.end(); ++at) {
        if (*at == ']') return name;
        if (*at == '\\' && ++at == line.end()) break;
        name += *at;
    }
    return std::nullopt;  // no end: the reader skips the line
}

// A key line whose key the INI reader reads as empty (the text up to the
// first unescaped "=", trailing blanks and escapes removed): it asserts on
// such a line.
bool EmptyKey(const wxString& line) {
    auto at = ReadStart(line);
    if (at == line.end() || *at == ';' || *at == '#' || *at == '[') return false;
    wxString key;
    for (; at != line.end() && *at != '='; ++at) {
        key += *at;
        if (*at == '\\' && at + 1 != line.end()) key += *++at;
    }
    key.Trim();
    return key.empty() || key == "\\";
}

std::string MergeRepeatedGroups(const std::string& text) {
    // The reader asserts on a second header of a group it already has, and
    // one group has many spellings ("a/./b", "x/../a/b"): the reader itself
    // tells which group a header names.
    wxStringInputStream nothing(wxEmptyString);
    wxFileConfig groups(nothing, wxConvUTF8);
    std::map<wxString, std::size_t> index{{wxString("/"), 0}};
    std::vector<std::string> sections(1);
    std::size_t current = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (const std::optional<wxString> name = HeaderName(wxString::FromUTF8(line.data(), line.size()))) {
            groups.SetPath("/" + *name);
            const auto [at, added] =
                index.emplace(groups.GetPath().empty() ? wxString("/") : groups.GetPath(), sections.size());
            current = at->second;
            if (!added) continue;
            sections.emplace_back();
        }
        sections[current].append(line);
        sections[current].push_back('\n');
    }
    std::string out;
    for (const std::string& section : sections) out += section;
    return out;
}

}  // namespace

std::string CleanSettingsText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string_view line(bytes.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\0') == std::string_view::npos && line.find('\r') == std::string_view::npos &&
            shared::core::IsValidUtf8(line) && !EmptyKey(wxString::FromUTF8(line.data(), line.size()))) {
            out.append(line);
            out.push_back('\n');
        }
        start = end + 1;
    }
    return MergeRepeatedGroups(out);
}

std::unique_ptr<SettingsFile> OpenSettings(const wxString& path) {
    wxLogNull quiet;
    const wxString resolved = ResolveSettingsPath(path);
    const std::string text = CleanSettingsText(ReadSettingsBytes(resolved));
    wxStringInputStream stream(wxString::FromUTF8(text.data(), text.size()));
    return std::make_unique<SettingsFile>(stream, resolved);
}

bool PrepareSettingsFolder(const wxString& path) {
    wxFileName file(ResolveSettingsPath(path));
    wxString folder = file.GetPath();
    if (folder.empty()) return true;
    return shared::core::EnsurePrivateDir(std::filesystem::path(folder.utf8_string()));
}

bool FlushSettings(SettingsFile& config) {
    wxLogNull quiet;
    wxString text;
    wxStringOutputStream out(&text, wxConvUTF8);
    if (!config.Save(out, wxConvUTF8)) return false;
    return shared::core::WriteFileAtomically(std::filesystem::path(config.Path().utf8_string()),
                                             text.utf8_string());
}

long ReadSettingsInteger(wxFileConfig& config, const wxString& key, long fallback) {
    wxString text;
    if (!config.Read(key, &text)) return fallback;
    long value = 0;
    if (!text.ToLong(&value)) return fallback;
    return value;
}

}  // namespace shared
