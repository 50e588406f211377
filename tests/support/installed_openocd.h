// The openocd installed on this machine (Debian's), for tests that run it.
#pragma once

#include "base/platform.h"

namespace qv::test {

inline constexpr const char* k_openocd_scripts = "/usr/share/openocd/scripts";

// Tests that need it skip without it: scripts/setup installs it.
inline bool openocd_installed() { return platform::run_capturing_output({"openocd", "--version"}).ok(); }

}  // namespace qv::test
