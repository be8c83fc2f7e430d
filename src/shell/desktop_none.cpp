#include "shell/desktop.h"

namespace tavenly {

// Built when GTK 3, WebKitGTK 4.1 or ayatana-appindicator3 was missing at configure time.
Result<int> runDesktop(const WindowSelection&) { return fail(kNoDesktopShellError); }

}  // namespace tavenly
