#pragma once

#include <string>

#include <wx/string.h>

class wxWebView;

namespace testsupport::webview {

// Points the terminal views at the built resources folder and makes WebKit
// paint without GPU paths, which a bare X server lacks. Call before the first
// web view is created.
void PrepareWebViewTests();

// Runs a script in the page and waits for its result; empty on error or time-out.
std::string EvaluateInPage(wxWebView* view, const wxString& script, int timeout_ms = 5000);

}  // namespace testsupport::webview
