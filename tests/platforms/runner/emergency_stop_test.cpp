// The emergency stop reports a halt only when the target confirmed it: over a board
// that halts, one whose core cannot be had, and an openocd session whose link is gone.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/probe/simulated_target.h"
#include "platforms/stm32/runner/hardware_service.h"
#include "support/drain.h"
#include "support/fake_tcl_server.h"

namespace qv {
namespace {

const ProbeInfo k_probe{"STLink V2-1", 0x0483, 0x374B, "066DFF", "ST-LINK"};

// A probe whose sessions talk to a fake Tcl server, as an openocd session talks to
// openocd; the server goes with drop_link().
class TclBoard final : public ProbeBackend {
 public:
  TclBoard() : server_(std::in_place, [](std::string_view) { return test::TclReply{}; }) {}
  void drop_link() { server_.reset(); }

  std::vector<ProbeInfo> list_probes() override { return {k_probe}; }
  Result<std::unique_ptr<Probe>> open(const ProbeInfo&) override {
    return std::unique_ptr<Probe>(std::make_unique<Attacher>(server_->port()));
  }

 private:
  class Attacher final : public Probe {
   public:
    explicit Attacher(std::uint16_t port) : port_(port) {}
    Result<std::unique_ptr<ProbeSession>> attach(std::string_view chip, AttachMode) override {
      auto client = TclClient::connect(port_);
      if (!client) return fail(client.error());
      return make_openocd_session(std::make_unique<test::ClientConnection>(std::move(*client)), std::string(chip));
    }
    Result<std::unique_ptr<DebugPort>> attach_debug_port() override { return fail("not used"); }

   private:
    std::uint16_t port_;
  };

  std::optional<test::FakeTclServer> server_;
};

TEST(EmergencyStop, ReportsOnlyAConfirmedHalt) {
  const struct {
    const char* label;
    std::function<std::unique_ptr<ProbeBackend>()> board;
    std::function<void(ProbeBackend&)> before_stop;
    std::string verdict;  // how the line after "# Attempting Emergency Reset & Halt..." begins
    bool halted;
  } cases[] = {
      {"the target halts", [] { return std::make_unique<SimulatedTarget>(); }, [](ProbeBackend&) {},
       "# Target HALTED (E-STOP).\n", true},
      {"the core cannot be had", [] { return std::make_unique<SimulatedTarget>(); },
       [](ProbeBackend& b) { static_cast<SimulatedTarget&>(b).set_fault(ProbeFault::Core, "core locked up"); },
       "# E-STOP FAILED: core locked up\n", false},
      {"the openocd link dropped", [] { return std::make_unique<TclBoard>(); },
       [](ProbeBackend& b) { static_cast<TclBoard&>(b).drop_link(); },
       "# E-STOP FAILED: ", false},  // the broken connection's text depends on when it broke
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto board = c.board();
    auto [out, texts] = make_channel<std::string>();
    auto [stops, outcomes] = make_channel<StopOutcome>();
    HardwareService service(*board, {make_channel<HardwareCommand>().second, std::move(out),
                                     make_channel<TelemetryFrame>().first, make_channel<ChipIdentification>().first,
                                     std::move(stops)});
    service.program_board({"STM32F411CE", "/nonexistent/stm32_firmware"});  // attaches, then finds no image
    ASSERT_TRUE(service.state().session);
    test::drain(texts);

    c.before_stop(*board);
    service.stop();
    const auto lines = test::drain(texts);
    ASSERT_EQ(lines.size(), c.halted ? 2u : 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "# Attempting Emergency Reset & Halt...\n");
    EXPECT_TRUE(lines[1].starts_with(c.verdict)) << lines[1];
    if (!c.halted) {
      EXPECT_EQ(lines[2], "# WARNING: The target is not known to be halted and may still be running.\n");
    }
    EXPECT_EQ(test::drain(outcomes), std::vector<StopOutcome>{{c.halted}});
    EXPECT_FALSE(service.state().session) << "a Stop always closes the session";

    // Without a session there is nothing to halt, and no outcome to report.
    service.stop();
    EXPECT_EQ(test::drain(texts), (std::vector<std::string>{"# Attempting Emergency Reset & Halt...\n",
                                                            "# No active session to E-STOP.\n"}));
    EXPECT_TRUE(test::drain(outcomes).empty());
  }
}

}  // namespace
}  // namespace qv
