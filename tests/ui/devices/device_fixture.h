#pragma once

// Stand-ins for what the device views cannot use here: a credential store
// that keeps secrets in memory (and can hold an operation in flight or
// answer with a chosen status), and a made-up local network for discovery
// that opens no socket. Also the lookup of a dialog's control by its name.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "terminal/application/hardware_credential_store.h"
#include "terminal/application/network.h"

namespace devicetest {

// The control of `dialog` named by the English `name` in the current
// language, as a T (null when missing or of another type).
template <class T>
T* Named(wxWindow* dialog, const char* name) {
    return dynamic_cast<T*>(testsupport::gui::FindWindowByName(shared::Tr(name), dialog));
}

class FakeCredentials : public terminal::application::HardwareCredentialStore {
public:
    using Connection = terminal::model::HardwareConnection;
    using Result = terminal::application::CredentialResult;

    Result Load(Connection const& connection) override {
        const std::string key = Enter("load", connection);
        std::lock_guard<std::mutex> lock(mutex_);
        Result result;
        result.status = loadStatus >= 0 ? loadStatus : (secrets.count(key) ? 0 : 1);
        if (result.status == 0 && secrets.count(key)) {
            const std::string& s = secrets[key];
            result.secret =
                terminal::application::DeviceSecret(reinterpret_cast<const unsigned char*>(s.data()), s.size());
        }
        return result;
    }
    Result Save(Connection const& connection, terminal::application::DeviceSecret const& secret) override {
        const std::string key = Enter("save", connection);
        std::lock_guard<std::mutex> lock(mutex_);
        Result result;
        result.status = saveStatus;
        if (saveStatus == 0) secrets[key] = std::string(secret.view());
        return result;
    }
    Result Delete(Connection const& connection) override {
        const std::string key = Enter("delete", connection);
        std::lock_guard<std::mutex> lock(mutex_);
        Result result;
        result.status = deleteStatus;
        if (deleteStatus == 0) secrets.erase(key);
        return result;
    }

    void Put(Connection const& connection, const std::string& secret) {
        std::lock_guard<std::mutex> lock(mutex_);
        secrets[terminal::application::HardwareCredentialKey(connection)] = secret;
    }
    std::string Get(Connection const& connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = secrets.find(terminal::application::HardwareCredentialKey(connection));
        return found == secrets.end() ? std::string() : found->second;
    }
    // Operations wait while held.
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        cv_.notify_all();
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    // Operations that entered the store (held or not).
    std::size_t Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_.size();
    }

    int loadStatus = -1;  // -1: 0 when a secret is stored, else 1
    int saveStatus = 0;
    int deleteStatus = 0;
    std::map<std::string, std::string> secrets;

private:
    std::string Enter(const char* operation, Connection const& connection) {
        const std::string key = terminal::application::HardwareCredentialKey(connection);
        std::unique_lock<std::mutex> lock(mutex_);
        log_.push_back(std::string(operation) + " " + connection.username + "@" + connection.host + ":" +
                       std::to_string(connection.port));
        cv_.wait(lock, [this] { return !held_; });
        return key;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    std::vector<std::string> log_;
};

inline std::uint32_t Ip(int a, int b, int c, int d) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
           (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

// 10.5.5.0/24, seen from 10.5.5.1: a Raspberry Pi at .30 named "pi4", a plain
// SSH server at .9, an unnamed board at .40 whose SSH is closed; with
// `blocked`, every probe is refused as not permitted instead.
inline terminal::application::network::NetworkSource FakeNetwork(bool blocked = false) {
    using namespace terminal::application::network;
    NetworkSource source;
    source.interfaces = [] { return std::vector<Interface>{{Ip(10, 5, 5, 1), Ip(255, 255, 255, 0)}}; };
    source.neighbors = [blocked] {
        NeighborTable table;
        if (blocked) return table;
        table[Ip(10, 5, 5, 30)] = {0xDC, 0xA6, 0x32, 0x01, 0x02, 0x03};
        table[Ip(10, 5, 5, 40)] = {0xDC, 0xA6, 0x32, 0x01, 0x02, 0x04};
        return table;
    };
    source.probe = [blocked](std::uint32_t address, std::atomic<bool> const&) {
        if (blocked) return kProbeBlocked;
        const int last = static_cast<int>(address & 0xFF);
        return last == 30 || last == 9 ? kProbeSsh : 0;
    };
    source.host_name = [](std::uint32_t address, std::atomic<bool> const&) {
        return (address & 0xFF) == 30 ? std::string("pi4") : std::string();
    };
    return source;
}

}  // namespace devicetest
