// The installed openocd, run as the backend runs it but with its dummy adapter, since
// no board is attached; and the backend with no probe attached.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "base/platform.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/probe/openocd_command.h"
#include "platforms/stm32/probe/usb_probes.h"
#include "platforms/stm32/runner/hardware_service.h"
#include "support/drain.h"
#include "support/fake_openocd.h"
#include "support/installed_openocd.h"
#include "support/path_first.h"
#include "support/wait_until.h"

namespace qv {
namespace {

using std::chrono::milliseconds;



// A session's connection to an openocd the test keeps.
class Borrowed final : public OpenocdConnection {
 public:
  explicit Borrowed(OpenocdConnection& openocd) : openocd_(openocd) {}
  Result<std::string> call(std::string_view command, milliseconds timeout) override {
    return openocd_.call(command, timeout);
  }
  bool lost() const override { return openocd_.lost(); }
  Result<std::unique_ptr<OpenocdConnection>> connect_again(milliseconds timeout) override {
    return openocd_.connect_again(timeout);
  }
  void kill() override { openocd_.kill(); }

 private:
  OpenocdConnection& openocd_;
};

Result<std::shared_ptr<OpenocdProcess>> start_dummy() {
  return test::start_openocd({"-c", "adapter driver dummy", "-c", "transport select jtag"});
}

TEST(OpenocdProcess, DummyAdapter) {
  if (!test::openocd_installed()) GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  auto process = start_dummy();
  ASSERT_TRUE(process.ok()) << process.error();
  const int pid = (*process)->pid();

  const auto version = (*process)->call("version", milliseconds{2000});
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_TRUE(version->starts_with("Open On-Chip Debugger")) << *version;

  const auto no_target = (*process)->call(read_memory_command("", 0x2000'0000, 32, 1), milliseconds{2000});
  ASSERT_FALSE(no_target.ok());
  EXPECT_EQ(no_target.error(), "invalid command name \"read_memory\"");

  // Words the backend makes come back from openocd's interpreter as they were written.
  for (const std::string text : {"/tmp/my fw]/stm32_firmware", "a{b c", "}{", "$x [exit] \\ \"q\"", "a\nb", ""}) {
    const auto echoed = (*process)->call("format %s " + *tcl_word(text), milliseconds{2000});
    ASSERT_TRUE(echoed.ok()) << text << ": " << echoed.error();
    EXPECT_EQ(*echoed, text);
  }

  // An error openocd only logs still comes back with a text.
  const auto logged = (*process)->call(*flash_write_command("/nonexistent/stm32_firmware"), milliseconds{2000});
  ASSERT_FALSE(logged.ok());
  EXPECT_FALSE(logged.error().empty());

  // A firmware path holding 0x1A never reaches openocd: sent, it would split the
  // command, run what follows the byte and shift every later reply by one.
  const ElfImage image{"/tmp/proj\x1Aset ::pwned 42;#/stm32_firmware", {{0x0800'0000, std::vector<std::uint8_t>(16)}}};
  const auto flashed = make_openocd_session(std::make_unique<Borrowed>(**process), "STM32F411CE")->flash(image, {});
  ASSERT_FALSE(flashed.ok());
  EXPECT_TRUE(flashed.error().starts_with("The firmware image path \"/tmp/proj\\u{1a}set ::pwned 42;#/stm32_firmware\""))
      << flashed.error();
  EXPECT_EQ(*(*process)->call("info exists ::pwned", milliseconds{2000}), "0");

  process->reset();
  EXPECT_EQ(::kill(pid, 0), -1) << "shutdown ends and reaps the child";
  EXPECT_EQ(errno, ESRCH);
}

// A result holding 0x1A, openocd's end of a reply, comes back whole, and the next reply
// is still the next command's.
TEST(OpenocdProcess, RepliesHoldingTheTerminatorKeepThePairing) {
  if (!test::openocd_installed()) GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  auto process = start_dummy();
  ASSERT_TRUE(process.ok()) << process.error();
  EXPECT_EQ(*(*process)->call("format %c%s 26 tail", milliseconds{2000}), "\x1Atail");
  EXPECT_EQ(*(*process)->call("format %s%c%s {a\\b} 26 {}", milliseconds{2000}), "a\\b\x1A");
  EXPECT_EQ(*(*process)->call("format %s next", milliseconds{2000}), "next");
}

// openocd on its dummy adapter with a stand-in target, as a session's openocd.
Result<std::shared_ptr<OpenocdProcess>> start_dummy_target() {
  return test::start_openocd({"-c", "adapter driver dummy", "-c", "transport select jtag", "-c",
                              "jtag newtap qv tap -irlen 4 -expected-id 0", "-c",
                              "target create qv.cpu testee -chain-position qv.tap"});
}

// A session's emergency halt over the installed openocd: it goes out on a connection
// of its own while the session's connection waits for a long command (openocd answers
// it after that command); an openocd stopped with SIGSTOP is given up as not
// answering; a killed one is reported with its exit status alone, not with the errors
// it logged at start-up, and so is every later command of the session.
TEST(OpenocdProcess, EmergencyHaltBesideABusySession) {
  if (!test::openocd_installed()) GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  auto process = start_dummy_target();
  ASSERT_TRUE(process.ok()) << process.error();
  // The dummy adapter's scan chain makes openocd log errors: reasons that later
  // failures must not repeat.
  (void)(*process)->call(reset_halt_command(100), milliseconds{5000});
  test::step_until([] { std::this_thread::sleep_for(milliseconds{10}); }, [&] { return !(*process)->errors().empty(); });
  ASSERT_FALSE((*process)->errors().empty());
  auto session = make_openocd_session(*process, "STM32F411CE");
  const auto halt = session->emergency_halt();

  // The long command says when it has begun.
  std::thread busy([&] { EXPECT_TRUE((*process)->call("echo qv-busy; sleep 1000", milliseconds{5000}).ok()); });
  EXPECT_TRUE(test::step_until([] { std::this_thread::sleep_for(milliseconds{10}); },
                               [&] { return (*process)->log().find("qv-busy") != std::string::npos; }))
      << "the long command never began";
  const auto failure = halt->reset_and_halt(milliseconds{100});
  EXPECT_FALSE(failure) << failure->reason;
  busy.join();

  ::kill((*process)->pid(), SIGSTOP);
  const auto stopped = halt->reset_and_halt(milliseconds{100});
  ::kill((*process)->pid(), SIGCONT);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->reason, "openocd did not answer within 2100 ms");
  EXPECT_TRUE(stopped->link_lost);

  halt->abandon();  // SIGKILL
  const auto killed = halt->reset_and_halt(milliseconds{100});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->reason, "openocd has exited (terminated by SIGKILL)");
  EXPECT_TRUE(killed->link_lost);
  auto core = session->core(0);
  ASSERT_TRUE(core.ok());
  const auto reset = (*core)->reset();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error(), "openocd has exited (terminated by SIGKILL)");
}

TEST(OpenocdProcess, StartFailureReportsOpenocdsErrors) {
  if (!test::openocd_installed()) GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const auto process = test::start_openocd({"-f", "interface/no-such-probe.cfg"});
  ASSERT_FALSE(process.ok());
  EXPECT_TRUE(process.error().starts_with("Error: ")) << process.error();
  EXPECT_NE(process.error().find("no-such-probe.cfg"), std::string::npos) << process.error();
}

// A connection made while openocd ends finds its port closed before the end shows (an
// E-STOP's, say): it says that openocd ended, as a call that breaks does.
TEST(OpenocdProcess, ConnectingWhileItEndsSaysItEnded) {
  const test::FakeOpenocd openocd;
  auto process = test::start_openocd({});
  ASSERT_TRUE(process.ok()) << process.error();
  openocd.rules({{"^reset run$", "unlisten 20 3"}});
  ASSERT_TRUE((*process)->call("reset run", milliseconds{2'000}).ok());
  const auto second = (*process)->connect_again(milliseconds{2'000});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "openocd has exited (exited with code 3)");
}

// The table of ST-LINK ids against the installed interface scripts it was taken from.
TEST(UsbProbes, StlinkIdsMatchTheInstalledScripts) {
  const struct {
    const char* script;
    const char* command;
  } scripts[] = {{"interface/stlink.cfg", "hla_vid_pid"}, {"interface/stlink-dap.cfg", "st-link vid_pid"}};
  for (const auto& s : scripts) {
    std::ifstream file(std::string(test::k_openocd_scripts) + "/" + s.script);
    if (!file) GTEST_SKIP() << "openocd's scripts are not installed";
    std::set<std::pair<unsigned, unsigned>> listed;
    for (std::string line; std::getline(file, line);) {
      if (!line.starts_with(s.command)) continue;
      const std::regex pair("0x([0-9a-fA-F]{4}) 0x([0-9a-fA-F]{4})");
      for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it)
        listed.insert({std::stoul((*it)[1], nullptr, 16), std::stoul((*it)[2], nullptr, 16)});
    }
    std::set<std::pair<unsigned, unsigned>> table;
    for (const UsbId& id : k_stlink_usb_ids) table.insert({id.vendor_id, id.product_id});
    EXPECT_EQ(table, listed) << s.script;
  }
}

TEST(UsbProbes, ProbeTypes) {
  const struct {
    const char* label;
    std::uint16_t vendor, product;
    const char* product_string;
    std::optional<std::string_view> type;
  } cases[] = {
      {"ST-LINK/V2-1", 0x0483, 0x374B, "STM32 STLink", k_stlink_type},
      {"STLINK-V3", 0x0483, 0x374E, "", k_stlink_type},
      {"CMSIS-DAP by its product string", 0x2E8A, 0x000C, "Picoprobe CMSIS-DAP", k_cmsis_dap_type},
      {"another ST device", 0x0483, 0x5740, "STM32 Virtual ComPort", std::nullopt},
      {"a keyboard", 0x046D, 0xC31C, "USB Keyboard", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(usb_probe_type(c.vendor, c.product, c.product_string), c.type) << c.label;
  // Whatever this machine has attached, listing gives only probes.
  for (const ProbeInfo& probe : list_usb_probes())
    EXPECT_TRUE(probe.probe_type == k_stlink_type || probe.probe_type == k_cmsis_dap_type) << probe_description(probe);
}

// The channels of a service the test drives by direct calls: its status lines and
// chip identifications are read back.
struct ServiceLinks {
  HardwareServiceLinks links;
  Receiver<std::string> texts;
  Receiver<ChipIdentification> answers;
};
ServiceLinks service_links() {
  auto [out, texts] = make_channel<std::string>();
  auto [identification, answers] = make_channel<ChipIdentification>();
  return {{make_channel<HardwareCommand>().second, std::move(out), make_channel<TelemetryFrame>().first,
           std::move(identification), make_channel<StopOutcome>().first},
          std::move(texts),
          std::move(answers)};
}

// An `openocd` first on PATH that behaves as openocd does without a board: it opens
// its Tcl port, and only then fails to open the adapter and ends. PATH is restored
// when it goes.
class FakeOpenocd {
 public:
  FakeOpenocd() : root_(std::filesystem::temp_directory_path() / ("qv-fake-openocd-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "openocd") << R"(#!/usr/bin/perl
use IO::Socket::INET;
my $port;
for (@ARGV) { $port = $1 if /^tcl_port (\d+)$/; }
my $server = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => $port, Listen => 4, ReuseAddr => 1)
  or die "Error: cannot listen\n";
print STDERR "Info : Listening on port $port for tcl connections\n";
select(undef, undef, undef, 0.3);
print STDERR "Error: open failed\n";
exit 1;
)";
    std::filesystem::permissions(root_ / "openocd", std::filesystem::perms::owner_all);
    path_.put_first(root_);
  }
  ~FakeOpenocd() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeOpenocd(const FakeOpenocd&) = delete;
  FakeOpenocd& operator=(const FakeOpenocd&) = delete;

 private:
  std::filesystem::path root_;
  test::PathFirst path_;
};

const ProbeInfo k_unattached_stlink{"ST-LINK", 0x0483, 0x374B, "QV0000000000000000000000", std::string(k_stlink_type)};

// Each way of attaching, by the backend over `probe`: the failure, or "attached".
std::vector<std::string> attach_outcomes(const ProbeInfo& probe) {
  OpenocdBackend backend([&] { return std::vector<ProbeInfo>{probe}; }, test::test_port);
  std::vector<std::string> outcomes;
  for (const auto mode : {AttachMode::UnderReset, AttachMode::Normal}) {
    auto opened = backend.open(probe);
    if (!opened) return {opened.error()};
    auto session = (*opened)->attach("STM32F411CE", mode);
    outcomes.push_back(session ? "attached" : session.error());
  }
  auto opened = backend.open(probe);
  if (!opened) return {opened.error()};
  auto port = (*opened)->attach_debug_port();
  outcomes.push_back(port ? "attached" : port.error());
  return outcomes;
}

// openocd starts its Tcl server before it opens the adapter: an attach is done only
// once openocd says the target is examined, and a start-up that fails afterwards
// reports openocd's own errors.
TEST(OpenocdBackend, AttachWaitsForOpenocdsInit) {
  {
    const FakeOpenocd fake;
    EXPECT_EQ(attach_outcomes(k_unattached_stlink), std::vector<std::string>(3, "Error: open failed"));
  }
  if (!test::openocd_installed()) GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  EXPECT_EQ(attach_outcomes(k_unattached_stlink), std::vector<std::string>(3, "Error: open failed"));
  const ProbeInfo cmsis_dap{"CMSIS-DAP", 0x2E8A, 0x000C, "QV00000000", std::string(k_cmsis_dap_type)};
  EXPECT_EQ(attach_outcomes(cmsis_dap),
            std::vector<std::string>(3, "Error: unable to find a matching CMSIS-DAP device"));
}

// The program sequence and the identification over the installed openocd with an
// ST-LINK listed but no board behind it.
TEST(OpenocdBackend, ProgramAndIdentifyWithoutBoard) {
  if (!test::openocd_installed()) GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  OpenocdBackend backend([] { return std::vector<ProbeInfo>{k_unattached_stlink}; }, test::test_port);
  auto [links, texts, answers] = service_links();
  HardwareService service(backend, std::move(links));

  service.program_board({"STM32G431KB", "/nonexistent/stm32_firmware"});
  EXPECT_EQ(test::without_taken_port_notes(test::drain(texts)),
            (std::vector<std::string>{
                "# Checking for connected probes...\n",
                "# Found Probe: ST-LINK (SN: QV0000000000000000000000)\n",
                "# Attach under reset failed: Error: open failed. Retrying with normal attach...\n",
                "# Failed to attach to target: Error: open failed\n",
            }));
  EXPECT_FALSE(service.state().session);

  service.carry_out({HardwareCommand::Kind::IdentifyChip});
  const auto identified = test::drain(texts);
  EXPECT_NE(std::find(identified.begin(), identified.end(),
                      "# Error: chip identification failed: attaching to the debug port without a target failed: "
                      "Error: open failed\n"),
            identified.end())
      << ::testing::PrintToString(identified);
  EXPECT_EQ(identified.back(), "# CHIP_ID_ERROR\n");
  EXPECT_EQ(test::drain(answers), (std::vector<ChipIdentification>{{}}));
}

TEST(OpenocdBackend, NoProbeAttached) {
  OpenocdBackend backend([] { return std::vector<ProbeInfo>{}; });
  auto [links, texts, answers] = service_links();
  HardwareService service(backend, std::move(links));

  service.carry_out({HardwareCommand::Kind::IdentifyChip});
  const auto identified = test::drain(texts);
  EXPECT_NE(std::find(identified.begin(), identified.end(), "# Error: No probe found.\n"), identified.end());
  EXPECT_EQ(identified.back(), "# CHIP_ID_ERROR\n");
  EXPECT_EQ(test::drain(answers), (std::vector<ChipIdentification>{{}}));

  service.program_board({"STM32F411CE", "/nonexistent/stm32_firmware"});
  EXPECT_EQ(test::drain(texts), (std::vector<std::string>{"# Checking for connected probes...\n", "# No probe found.\n"}));
  EXPECT_FALSE(service.state().session);

  const ProbeInfo gone{"ST-LINK", 0x0483, 0x374B, "066DFF", "ST-LINK"};
  const auto opened = backend.open(gone);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "probe ST-LINK (VID:PID 0483:374B, SN: 066DFF, ST-LINK) is not connected");
}

}  // namespace
}  // namespace qv
