#pragma once

#include "terminal/application/ssh_password.h"
#include "terminal/model/hardware_connection.h"

#include <atomic>
#include <boost/json/object.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace terminal::application {

// The device-control transport of one SSH device terminal. The terminal's
// interactive ssh becomes the master of a private control socket; each
// request runs the device agent through that socket only (batch mode, no
// connection of its own), one at a time, on a worker thread. The GUI thread
// calls Start, TakeResult, Cancel and the destructor.
class DeviceControl {
public:
    // Makes the private folder of the control socket. Throws
    // std::runtime_error("Could not create a private SSH control directory.").
    explicit DeviceControl(terminal::model::HardwareConnection connection);
    // Cancels and joins a running request, then removes the private folder.
    ~DeviceControl();
    DeviceControl(const DeviceControl&) = delete;
    DeviceControl& operator=(const DeviceControl&) = delete;

    // Puts "-o ControlMaster=yes -o ControlPersist=no -S <socket>" in front of
    // the interactive ssh arguments.
    void ConfigureSession(std::vector<std::string>& arguments, SshPassword const* password) const;
    // The arguments after /usr/bin/ssh for one command through the master.
    std::vector<std::string> Arguments(std::string const& command, bool terminal) const;

    static std::string Quote(std::string const& text);
    // The program for "python3 -c": SOURCE=<agent source as JSON>;exec(SOURCE);main()
    static std::string Script();

    // Starts one request; false while one runs or a result waits to be taken.
    // Password fields of the request are wiped once it is serialised. Throws
    // std::system_error ("thread constructor failed") when no worker starts.
    bool Start(boost::json::object request);
    // The finished reply, once; empty while running or when there is none.
    std::optional<boost::json::object> TakeResult();
    // The running request stops waiting (within about 50 ms).
    void Cancel();
    // A request runs (its result is not ready yet).
    bool IsBusy() const { return busy_.load(); }
    // Runs one request line synchronously (the worker's job). The line is
    // zeroed before this returns.
    boost::json::object Execute(std::string line, int timeoutSeconds);

    std::string const& SocketPath() const { return socketPath_; }
    terminal::model::HardwareConnection const& Connection() const { return connection_; }
    // The ssh client to run (tests put a stand-in here); /usr/bin/ssh by default.
    void SetSshProgram(std::string program) { program_ = std::move(program); }

    static constexpr std::size_t kReplyLimit = 262144;
    static int TimeoutFor(boost::json::object const& request);

private:
    terminal::model::HardwareConnection connection_;
    std::string directory_;
    std::string socketPath_;
    std::string program_ = "/usr/bin/ssh";
    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_{false};
    std::thread worker_;
    std::mutex mutex_;
    std::optional<boost::json::object> result_;
};

// The device agent's Python source text, built into the program.
std::string const& DeviceAgentSource();

}  // namespace terminal::application
