#include "control/hardware_services.h"

#include "service/toolchain.h"
#include "service/toolchain_install.h"

namespace qv {

HardwareServices installed_hardware_services() {
  HardwareServices services;
  services.toolchain_install_thread = toolchain_install_thread;
  services.check_toolchain = check_toolchain;
  return services;
}

}  // namespace qv
