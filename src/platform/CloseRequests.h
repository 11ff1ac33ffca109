// The window manager's requests to close a top-level window (its title bar's close button), heard
// before the toolkit decides what to do with them: the toolkit drops those that come while the
// window is disabled by an application-modal box, such as a progress box.
#pragma once

#include <functional>

class wxTopLevelWindow;

// `heard` runs for each such request to `window`, for as long as the window lives; the toolkit
// then handles the request as usual.
void HearCloseRequests(wxTopLevelWindow& window, std::function<void()> heard);
