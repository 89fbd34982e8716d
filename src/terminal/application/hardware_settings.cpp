/*
 * Copies an agent's ssh_ fields one by one into the connection that device code works with.
 * Nothing is checked here, so an empty host or a port out of range passes through unchanged.
 */
#include "terminal/application/hardware_settings.h"

namespace terminal::application {

terminal::model::HardwareConnection HardwareSettings(agents::domain::Agent const& agent) {
    terminal::model::HardwareConnection connection;
    connection.host = agent.ssh_host;
    connection.username = agent.ssh_user;
    connection.port = agent.ssh_port;
    connection.identity_file = agent.ssh_identity;
    connection.password_auth = agent.ssh_password;
    connection.remote_directory = agent.ssh_directory;
    connection.remote_command = agent.ssh_command;
    connection.raspberry_pi = false;
    return connection;
}

}  // namespace terminal::application
