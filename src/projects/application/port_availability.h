#pragma once

namespace projects::application {

// Whether the block port .. port + 9 is free right now for TCP and UDP on
// 127.0.0.1 and ::1: nothing answers a connect and every port can be bound.
// Ports outside 1025 .. 65526 are refused without touching the network. A
// machine without IPv6 (no socket, or ::1 not bindable) is judged on IPv4.
bool EnvironmentPortsAvailable(int port);

}  // namespace projects::application
