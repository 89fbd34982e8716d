#pragma once

#include <functional>
#include <string>

#include <wx/string.h>

class wxWebView;

namespace testsupport::gui {

// Starts wx on the test display once per process (no-op afterwards).
bool StartWx();
// Runs the event loop until `done` is true or `timeout_ms` passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms);
// Runs the event loop for about `ms` milliseconds.
void PumpFor(int ms);
// Runs a script in the page and waits for its result; empty on error or time-out.
std::string EvaluateInPage(wxWebView* view, const wxString& script, int timeout_ms = 5000);

}  // namespace testsupport::gui
