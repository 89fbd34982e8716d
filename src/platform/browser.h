#pragma once

#include <functional>

#include <wx/string.h>

namespace platform {

// Opens `url` in the desktop's web browser through xdg-open. False when the
// opener could not be started. `onFailure` runs later on the GUI thread when
// the opener reports that no browser opened (no browser set up, the browser
// could not start; an opener that found nothing to open with says so
// whenever it ends); it is not called for an opener that hands over and keeps
// running in the browser's place, nor once the application is going away
// (it is then destroyed on another thread: it may hold weak references to
// windows, which are gone by then, but no window itself).
bool OpenInBrowser(const wxString& url, std::function<void()> onFailure);

}  // namespace platform
