// The width the notebook's tab strip needs to show every tab whole, side by side. The toolkit
// scrolls tabs that do not fit instead of asking for room; this measures the room they would ask.
#pragma once

class wxNotebook;

// 0 when the toolkit cannot tell.
int TabStripWidth(wxNotebook& notebook);
