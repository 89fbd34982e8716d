/*
 * Holds device passwords in memory that is zeroed on release, names them for the keyring and runs
 * keyring calls off the calling thread. CredentialTask::Start moves connection and secret into a
 * detached worker, which publishes its outcome under the task's mutex for Poll to pick up. Worker
 * and caller share ownership of the task, so the caller may drop it while the operation still
 * runs.
 */
#include "terminal/application/hardware_credential_store.h"


#include <cctype>
#include <cstring>
#include <system_error>
#include <thread>

namespace terminal::application {

const char kHardwareCredentialPrefix[] = "dev.brisquel.device-ssh/";

DeviceSecret& DeviceSecret::operator=(const DeviceSecret& other) {
    if (this != &other) {
        // Wiped first, since assignment may free or shrink the old buffer with its bytes intact.
        Wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

DeviceSecret& DeviceSecret::operator=(DeviceSecret&& other) noexcept {
    if (this != &other) {
        Wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void DeviceSecret::Wipe() {
    if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

DeviceSecret SecretFromText(std::string& utf8) {
    DeviceSecret secret(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
    if (!utf8.empty()) ::explicit_bzero(utf8.data(), utf8.size());
    utf8.clear();
    return secret;
}

std::string HardwareCredentialKey(terminal::model::HardwareConnection const& connection) {
    std::string host = connection.host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!host.empty() && host.back() == '.') host.pop_back();
    // Host "Pi.Local.", port 22 and user "me" give the prefix followed by "8:pi.local/22/2:me".
    // The lengths keep different host and user pairs from forming the same key. Changing this
    // format would orphan stored passwords.
    return std::string(kHardwareCredentialPrefix) + std::to_string(host.size()) + ":" + host + "/" +
           std::to_string(connection.port) + "/" + std::to_string(connection.username.size()) + ":" +
           connection.username;
}

bool AcceptableDevicePassword(std::string_view bytes) {
    if (bytes.empty() || bytes.size() >= 1024) return false;
    // The explicit length 3 is needed because the set begins with a NUL.
    return bytes.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

std::shared_ptr<CredentialTask> CredentialTask::Start(std::shared_ptr<HardwareCredentialStore> store,
                                                      Operation operation,
                                                      terminal::model::HardwareConnection connection,
                                                      DeviceSecret secret) {
    auto task = std::make_shared<CredentialTask>();
    try {
        std::thread([task, store, operation, connection = std::move(connection), secret = std::move(secret)]() mutable {
            CredentialResult result;
            try {
                if (operation == Load)
                    result = store->Load(connection);
                else if (operation == Save)
                    result = store->Save(connection, secret);
                else
                    result = store->Delete(connection);
            } catch (...) {
                // An exception must not leave a detached thread, as that would end the program.
                // The default result reports failure.
                result = CredentialResult{};
            }
            secret.Wipe();
            std::lock_guard<std::mutex> lock(task->mutex_);
            task->status_ = result.status;
            task->secret_ = result.status == kCredentialDone && operation == Load ? std::move(result.secret)
                                                                                  : DeviceSecret();
            task->done_ = true;
        }).detach();
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
    return task;
}

bool CredentialTask::Poll(CredentialResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_) return false;
    result.status = status_;
    result.secret = secret_;
    secret_.Wipe();
    // Clearing the flag makes later polls return false, so the wiped secret is not handed out as a
    // result.
    done_ = false;
    return true;
}

}  // namespace terminal::application
