/*
 * Fills every ssh field of an agent with a distinct value, converts it with HardwareSettings and
 * checks each result, so a swapped or dropped field shows up at once; a second, untouched agent
 * checks the defaults.
 */
#include "terminal/application/hardware_settings.h"

#include <gtest/gtest.h>

TEST(HardwareSettings, CopiesEverySshFieldAndNeverMarksAPi) {
    agents::domain::Agent agent;
    agent.name = "builder";
    agent.ssh_host = "pi.local";
    agent.ssh_user = "josé";
    agent.ssh_port = 2222;
    agent.ssh_identity = "/home/me/.ssh/id_ed25519";
    agent.ssh_password = true;
    agent.ssh_directory = "/srv/app dir";
    agent.ssh_command = "tmux attach";

    const auto connection = terminal::application::HardwareSettings(agent);
    EXPECT_EQ(connection.host, "pi.local");
    EXPECT_EQ(connection.username, "josé");  // UTF-8 kept byte for byte
    EXPECT_EQ(connection.port, 2222);
    EXPECT_EQ(connection.identity_file, "/home/me/.ssh/id_ed25519");
    EXPECT_TRUE(connection.password_auth);
    EXPECT_EQ(connection.remote_directory, "/srv/app dir");
    EXPECT_EQ(connection.remote_command, "tmux attach");
    EXPECT_FALSE(connection.raspberry_pi);

    // With no ssh field set, the host stays empty and the port comes out as 22.
    agents::domain::Agent local;
    EXPECT_EQ(terminal::application::HardwareSettings(local).port, 22);
    EXPECT_TRUE(terminal::application::HardwareSettings(local).host.empty());
}
