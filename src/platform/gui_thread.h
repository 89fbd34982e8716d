#pragma once

// Handing work from other threads to the GUI thread, and ending that when
// the application goes away: a thread that finishes late (a probe of a
// stopped daemon, a browser opener) must not reach into an application whose
// teardown has begun.

#include <functional>

namespace platform {

// Queues `call` to run on the GUI thread; callable from any thread. False
// when the application is going away (or gone): nothing was queued, and
// `call` is destroyed on the calling thread, so it must not own objects of
// the GUI thread.
bool CallOnGuiThread(std::function<void()> call);

// From now on CallOnGuiThread queues nothing; returns once no call is being
// queued. The application calls it as its teardown begins.
void EndGuiThreadCalls();

}  // namespace platform
