#pragma once

// What the window and the environment helper share about one run of an
// environment: its identity, which the helper writes into pid and
// cleanup.status so that a result is read only for the run it belongs to.
namespace projects::application {

// Set by whoever starts a run and wants to know its result (the window for
// its environment terminal): up to 64 ASCII letters and digits. Without it,
// or with anything else in it, the helper makes up an identity of its own.
inline constexpr char kEnvironmentRunIdVariable[] = "BRISQUEL_ENV_RUN_ID";

}  // namespace projects::application
