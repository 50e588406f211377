#include "control/hardware_services.h"

#include "control/action_handler/hardware_actions.h"
#include "service/toolchain.h"
#include "service/toolchain_install.h"

namespace qv {

namespace {

// No driver for real probes yet: programming and identification report that no probe
// is connected.
class NoProbeBackend final : public ProbeBackend {
 public:
  std::vector<ProbeInfo> list_probes() override { return {}; }
  Result<std::unique_ptr<Probe>> open(const ProbeInfo& probe) override {
    return fail("probe " + probe.identifier + " is not connected");
  }
};

}  // namespace

HardwareServices installed_hardware_services() {
  HardwareServices services;
  services.dispatch_hardware_action = dispatch_hardware_action;
  services.toolchain_install_thread = toolchain_install_thread;
  services.check_toolchain = check_toolchain;
  services.probe_backend = std::make_shared<NoProbeBackend>();
  return services;
}

}  // namespace qv
