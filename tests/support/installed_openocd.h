// The openocd installed on this machine (Debian's), for tests that run it.
#pragma once

#include "base/platform.h"
#include "platforms/stm32/probe/openocd_backend.h"

namespace qv::test {

inline constexpr const char* k_openocd_scripts = "/usr/share/openocd/scripts";

// Tests that need it skip without it: scripts/setup installs it.
inline bool openocd_installed() { return platform::run_capturing_output({"openocd", "--version"}).ok(); }

// A free port and a new token, as a session's start of openocd takes them.
inline Result<OpenocdServer> new_server() {
  const auto port = free_loopback_port();
  if (!port) return fail(port.error());
  return OpenocdServer{*port, new_openocd_token()};
}

}  // namespace qv::test
