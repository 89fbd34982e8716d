#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include <wx/string.h>

class wxWebView;

namespace testsupport::webview {

// Points the terminal views at the built resources folder and makes WebKit
// paint without GPU paths, which a bare X server lacks. Call before the first
// web view is created.
void PrepareWebViewTests();

// Runs a script in the page and waits for its result; empty on error or time-out.
std::string EvaluateInPage(wxWebView* view, const wxString& script, int timeout_ms = 5000);

// A terminal page's text as last drawn; empty on error or time-out.
std::string DrawnText(wxWebView* view);
// The largest "#<n>" in `text` (agent_output.py numbers its lines so); -1 when none.
long LastNumberedLine(const std::string& text);
// The largest whole number on a line of its own in `text` (as `seq` prints); -1 when none.
long long LastNumberLine(const std::string& text);

// The WebKit web processes of this test process that are past their start:
// each has told WebKit its process id (through the socket named by its last
// argument, which it then closes). WebKit ends the whole application when
// one dies before that, so tests kill only these.
std::vector<pid_t> StartedWebProcesses();

}  // namespace testsupport::webview
