#pragma once

namespace platform {

// Whether the display composites windows, so that a transparent window
// background shows what lies behind it. False under a bare X server.
bool WebViewCanBeTransparent();

}  // namespace platform
