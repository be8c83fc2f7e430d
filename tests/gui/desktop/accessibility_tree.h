#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace tavenly::testing {

// Returns the entry names of the menu bars of the applications on the session bus at
// `sessionBusAddress`, read as a screen reader reads them (AT-SPI), in order; empty when no
// window has a menu bar. Only the upper levels of each window are read (a menu bar sits right
// below the window's box), so a page's content is never walked. Fails with the bus error.
Result<std::vector<std::string>> menuBarEntries(const std::string& sessionBusAddress);

}  // namespace tavenly::testing
