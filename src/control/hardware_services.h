// The services the Run actions hand their work to, as a table of operations held by
// the application (AppState::hardware_services). An empty operation is a service this
// build lacks: the actions that need it only report that they are not available.
// Tests install fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/channel.h"
#include "base/result.h"  // Unit
#include "control/action.h"
#include "platforms/stm32/probe/probe_backend.h"
#include "platforms/stm32/probe/probe_claims.h"
#include "platforms/stm32/probe/rtt_telemetry.h"  // TelemetryFrame
#include "service/app_settings.h"                 // ToolchainMode
#include "service/toolchain_status.h"

namespace qv {

struct AppState;
struct Project;

struct HardwareServices {
  // Performs a hardware action: the toolchain check, validation, the program request
  // and the commands to the hardware-service thread. Each call gets its own clones of
  // the terminal output sender and of the telemetry sender.
  using Dispatcher =
      std::function<void(AppState&, Project&, const HardwareAction&, Sender<std::string>, Sender<TelemetryFrame>)>;
  // The body of a toolchain installation thread: progress on the output sender, then
  // one signal on the completion sender, whether the installation succeeded or not.
  using InstallThread = std::function<void(ToolchainMode, RustMinimum, Sender<std::string>, Sender<Unit>)>;
  // A synchronous toolchain check for a firmware that needs at least the given Rust; it
  // runs child processes while the caller waits.
  using ToolchainCheck = std::function<ToolchainStatus(ToolchainMode, const RustMinimum&)>;

  Dispatcher dispatch_hardware_action;
  InstallThread toolchain_install_thread;
  ToolchainCheck check_toolchain;
  // The debug probes the hardware-service thread works with; every thread it starts
  // shares this backend.
  std::shared_ptr<ProbeBackend> probe_backend;
  // Which probes the windows of this user hold; null where they cannot be kept (each
  // window then opens probes without looking).
  std::shared_ptr<ProbeClaims> probe_claims;
  // Why the claims cannot be kept, when they were looked for and could not be: said
  // as the first hardware action starts the service, since this window then cannot
  // see a board another window halted.
  std::string probe_claims_unavailable;
};

// The services of this build: the hardware dispatcher, the toolchain installation and
// check of the toolchain service, and the openocd backend for probes on USB.
HardwareServices installed_hardware_services();

}  // namespace qv
