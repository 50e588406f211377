#include "control/hardware_services.h"

#include "control/action_handler/hardware_actions.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "service/toolchain.h"
#include "service/toolchain_install.h"

namespace qv {

HardwareServices installed_hardware_services() {
  HardwareServices services;
  services.dispatch_hardware_action = dispatch_hardware_action;
  services.toolchain_install_thread = toolchain_install_thread;
  services.check_toolchain = [](ToolchainMode mode, const RustMinimum& minimum) { return check_toolchain(mode, minimum); };
  services.probe_backend = std::make_shared<OpenocdBackend>();
  return services;
}

}  // namespace qv
