// Whether an environment runs or cleans up, and asking it to stop. The
// environment helper holds run.lock for a whole run and its cleanup and
// names itself in the pid file.
#include "projects/application/environment_service.h"

#include "shared/core/private_files.h"
#include "shared/core/text_utils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace projects::application {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHelperName = "brisquel_environment_helper";

struct PidRecord {
    std::string number;  // as written, parsed strictly only where it is used
    std::string word;
    std::string run;  // the run's identity, when the helper wrote one
};

// "<number> <word> [<run>]\n"; nullopt when the file is missing or malformed.
std::optional<PidRecord> ReadPidFile(const std::string& dir) {
    std::string text;
    if (!shared::core::ReadSmallFile(fs::path(dir) / "pid", text, 4096)) return std::nullopt;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t i = 0;
    while (i < text.size() && space(text[i])) ++i;
    std::size_t number_start = i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == number_start || (i == number_start + 1 && !(text[number_start] >= '0' && text[number_start] <= '9')))
        return std::nullopt;
    PidRecord record;
    record.number = text.substr(number_start, i - number_start);
    while (i < text.size() && space(text[i])) ++i;
    std::size_t word_start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i == word_start) return std::nullopt;
    record.word = text.substr(word_start, i - word_start);
    while (i < text.size() && space(text[i])) ++i;
    std::size_t run_start = i;
    while (i < text.size() && !space(text[i])) ++i;
    record.run = text.substr(run_start, i - run_start);
    return record;
}

enum class ProcessCheck { Helper, Other, Gone };

// Only the environment helper may be signalled: a pid file can outlive its
// writer and the number can be reused by an unrelated process.
ProcessCheck CheckHelperProcess(int pid) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return ProcessCheck::Gone;
        return ProcessCheck::Other;
    }
    std::string name = exe.filename().string();
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    return name == kHelperName ? ProcessCheck::Helper : ProcessCheck::Other;
}

}  // namespace

bool EnvironmentService::Running(const projects::model::LocalEnvironment& environment) const {
    const std::string lock = RuntimeDir(environment) + "/run.lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool running = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return running;
}

bool EnvironmentService::CleaningUp(const projects::model::LocalEnvironment& environment) const {
    std::optional<PidRecord> record = ReadPidFile(RuntimeDir(environment));
    return record && record->word == "cleanup" && Running(environment);
}

std::string EnvironmentService::NewRun(const projects::model::LocalEnvironment& environment) {
    return startedRuns_[environment.checkout] = shared::core::RandomHexId();
}

std::string EnvironmentService::CurrentRun(const projects::model::LocalEnvironment& environment) const {
    if (Running(environment))
        if (std::optional<PidRecord> record = ReadPidFile(RuntimeDir(environment)); record && !record->run.empty())
            return record->run;
    auto started = startedRuns_.find(environment.checkout);
    return started == startedRuns_.end() ? std::string() : started->second;
}

bool EnvironmentService::RunServing(const projects::model::LocalEnvironment& environment) const {
    if (!Running(environment)) return false;
    std::optional<PidRecord> record = ReadPidFile(RuntimeDir(environment));
    if (!record || record->word != "run" || record->run.empty()) return false;
    auto started = startedRuns_.find(environment.checkout);
    if (started != startedRuns_.end() && started->second != record->run) return false;
    // A pid file whose helper is gone (killed before its cleanup rewrote
    // it) speaks for nobody, whoever holds the lock now.
    std::optional<int> pid = shared::core::ParseProcessId(record->number);
    return pid && CheckHelperProcess(*pid) == ProcessCheck::Helper;
}

EnvironmentService::Cleanup EnvironmentService::CleanupOf(const projects::model::LocalEnvironment& environment,
                                                          const std::string& run) const {
    // "<code>\nrun <run>\n"; a file of an earlier run, or of a helper that
    // named no run, says nothing about this one.
    std::string text;
    if (run.empty() || !shared::core::ReadSmallFile(fs::path(RuntimeDir(environment)) / "cleanup.status", text, 256))
        return Cleanup::None;
    const std::size_t line = text.find('\n');
    if (line == std::string::npos || text.substr(line + 1) != "run " + run + "\n") return Cleanup::None;
    return text.substr(0, line) == "0" ? Cleanup::Succeeded : Cleanup::Failed;
}

void EnvironmentService::Stop(const projects::model::LocalEnvironment& environment) const {
    if (!Running(environment)) return;
    std::optional<PidRecord> record = ReadPidFile(RuntimeDir(environment));
    std::optional<int> pid = record ? shared::core::ParseProcessId(record->number) : std::nullopt;
    if (!pid) throw std::runtime_error("Environment is starting; try stopping it again.");
    if (record->word == "cleanup")
        throw std::runtime_error("Cleanup is still running. Check cleanup.log in the environment data folder.");
    switch (CheckHelperProcess(*pid)) {
        case ProcessCheck::Gone: return;
        case ProcessCheck::Other: throw std::runtime_error("Could not stop the environment process.");
        case ProcessCheck::Helper: break;
    }
    if (::kill(*pid, SIGTERM) != 0 && errno != ESRCH)
        throw std::runtime_error("Could not stop the environment process.");
}

}  // namespace projects::application
