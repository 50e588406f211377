/*
 * Fills the table of hardware operations with this build's implementations and one new openocd
 * backend.
 */
#include "control/hardware_services.h"

#include "control/action_handler/hardware_actions.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "service/toolchain.h"
#include "service/toolchain_install.h"

namespace qv {

// Failing to get the probe claims does not fail the call: the table comes back with probe_claims
// null and the reason as text.
HardwareServices installed_hardware_services() {
  HardwareServices services;
  services.dispatch_hardware_action = dispatch_hardware_action;
  services.toolchain_install_thread = toolchain_install_thread;
  services.check_toolchain = [](ToolchainMode mode, const RustMinimum& minimum) { return check_toolchain(mode, minimum); };
  services.probe_backend = std::make_shared<OpenocdBackend>();
  // Named as the window's title names it, once it has one.
  if (auto claims = ProbeClaims::for_this_user("Quorvane")) services.probe_claims = std::move(*claims);
  else services.probe_claims_unavailable = claims.error();
  return services;
}

}  // namespace qv
