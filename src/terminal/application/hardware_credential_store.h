#pragma once

#include "terminal/model/hardware_connection.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace terminal::application {

// Secret bytes that are wiped whenever a copy goes away or is overwritten.
class DeviceSecret {
public:
    DeviceSecret() = default;
    DeviceSecret(unsigned char const* data, std::size_t length) : bytes_(data, data + length) {}
    DeviceSecret(const DeviceSecret& other) : bytes_(other.bytes_) {}
    DeviceSecret(DeviceSecret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    DeviceSecret& operator=(const DeviceSecret& other);
    DeviceSecret& operator=(DeviceSecret&& other) noexcept;
    ~DeviceSecret() { Wipe(); }

    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    unsigned char const* data() const { return bytes_.data(); }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    void Wipe();

private:
    std::vector<unsigned char> bytes_;
};

// The UTF-8 bytes of typed text as a secret; `utf8` is wiped afterwards.
DeviceSecret SecretFromText(std::string& utf8);

// 0 done, 1 no stored password, 2 secret store unavailable, 3 failed or rejected.
struct CredentialResult {
    int status = 3;
    DeviceSecret secret;  // filled only by a successful load
};

enum CredentialStatus : int { kCredentialDone = 0, kCredentialNone = 1, kCredentialUnavailable = 2, kCredentialFailed = 3 };

// Device passwords in the system keyring. Implementations may be used from
// several threads at once and must never be called on the GUI thread.
class HardwareCredentialStore {
public:
    virtual ~HardwareCredentialStore() = default;
    virtual CredentialResult Load(terminal::model::HardwareConnection const& connection) = 0;
    virtual CredentialResult Save(terminal::model::HardwareConnection const& connection, DeviceSecret const& secret) = 0;
    virtual CredentialResult Delete(terminal::model::HardwareConnection const& connection) = 0;
};

// The keyring's service name of a device password:
// prefix + len(host) ":" host "/" port "/" len(user) ":" user, with the host
// lower-cased and one trailing dot removed. The account is the user name.
std::string HardwareCredentialKey(terminal::model::HardwareConnection const& connection);
extern const char kHardwareCredentialPrefix[];

// A password acceptable to the store: 1 to 1023 bytes, no NUL, LF or CR.
bool AcceptableDevicePassword(std::string_view bytes);

// The store over the Secret Service (libsecret). No service on the session
// bus, or a locked collection that would need a prompt: status 2.
std::shared_ptr<HardwareCredentialStore> NativeHardwareCredentials();

// One store operation on a detached worker thread; the GUI polls the result.
class CredentialTask {
public:
    enum Operation : int { Load = 0, Save = 1, Delete = 2 };  // any other value deletes

    // Starts the worker and returns at once. Throws std::system_error
    // ("thread constructor failed") when the thread cannot be created.
    static std::shared_ptr<CredentialTask> Start(std::shared_ptr<HardwareCredentialStore> store, Operation operation,
                                                 terminal::model::HardwareConnection connection, DeviceSecret secret);

    // Hands out a finished result once: true and `result` filled, else false.
    bool Poll(CredentialResult& result);

private:
    std::mutex mutex_;
    bool done_ = false;
    int status_ = kCredentialFailed;
    DeviceSecret secret_;
};

}  // namespace terminal::application
