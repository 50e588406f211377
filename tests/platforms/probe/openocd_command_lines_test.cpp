// Every command line and session command of the openocd backend, run by the installed
// openocd. No board is attached: a command line must take openocd through its whole
// configuration to the adapter, whose "open failed" (or its CMSIS-DAP equivalent) is
// the only error allowed. The session commands go to an openocd on its dummy adapter
// with stand-in targets and the family's flash driver, and must reach those targets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/platform.h"
#include "base/text.h"
#include "platforms/elf_fixture.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/probe/openocd_command.h"
#include "platforms/stm32/probe/usb_probes.h"
#include "support/installed_openocd.h"

namespace qv {
namespace {

using std::chrono::milliseconds;


// Serial numbers no attached probe has, so that even a probe on this machine stays shut.
const ProbeInfo k_absent_stlink{"ST-LINK", 0x0483, 0x374B, "QV0000000000000000000000", std::string(k_stlink_type)};
const ProbeInfo k_absent_cmsis_dap{"CMSIS-DAP", 0x2E8A, 0x000C, "QV00000000", std::string(k_cmsis_dap_type)};

// The lines of openocd's output that hold "Error".
std::vector<std::string> error_lines(const std::string& log) {
  std::vector<std::string> errors;
  for (const std::string_view line : split_on(log, "\n"))
    if (line.find("Error") != std::string_view::npos) errors.emplace_back(trim(line));
  return errors;
}

// The command line of `compose` run to its end on a port from test_port(), run again on
// another where that port was taken first: the log of the run that had its port.
std::string run_to_the_adapter(const OpenocdProcess::Arguments& compose) {
  for (int attempt = 0; attempt < OpenocdProcess::k_port_tries; ++attempt) {
    const auto server = test::new_server();
    EXPECT_TRUE(server.ok()) << server.error();
    if (!server) return {};
    const auto args = compose(*server);
    EXPECT_TRUE(args.ok()) << args.error();
    if (!args) return {};
    std::vector<std::string> argv{"openocd"};
    argv.insert(argv.end(), args->begin(), args->end());
    const auto run = platform::run_capturing_output(argv, milliseconds{20'000});
    EXPECT_TRUE(run.ok()) << run.error();
    if (!run) return {};
    const std::string log = run->output + run->errors;
    EXPECT_NE(run->exit_code, 0) << log;
    if (log.find("Address already in use") != std::string::npos) continue;
    EXPECT_NE(log.find("Listening on port " + std::to_string(server->tcl_port) + " for tcl connections"),
              std::string::npos)
        << "the configuration ran to its end\n"
        << log;
    return log;
  }
  ADD_FAILURE() << "every port was taken";
  return {};
}

TEST(OpenocdCommandLines, ReachTheAdapterForBothFamilies) {
  if (!test::openocd_installed()) GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const struct {
    const ProbeInfo& probe;
    const char* open_failed;
  } probes[] = {{k_absent_stlink, "Error: open failed"}, {k_absent_cmsis_dap, "Error: unable to find a matching CMSIS-DAP device"}};
  // Ports the system gives, as a session takes them: a fixed one could be the one the
  // system just gave a session of another test running beside this one.
  for (const std::string chip : {"STM32F411CE", "STM32G431KB"}) {
    for (const auto& p : probes) {
      const struct {
        const char* line;
        OpenocdProcess::Arguments args;
      } lines[] = {
          {"identification", [&](const OpenocdServer& s) { return openocd_debug_port_arguments(p.probe, s); }},
          {"attach under reset",
           [&](const OpenocdServer& s) { return openocd_target_arguments(p.probe, chip, AttachMode::UnderReset, s); }},
          {"attach", [&](const OpenocdServer& s) { return openocd_target_arguments(p.probe, chip, AttachMode::Normal, s); }},
      };
      for (const auto& l : lines) {
        SCOPED_TRACE(chip + ", " + p.probe.probe_type + ", " + l.line);
        const std::string log = run_to_the_adapter(l.args);
        EXPECT_EQ(error_lines(log), std::vector<std::string>{p.open_failed}) << log;
      }
    }
  }
}

// The command line the identification's hint gives the user, run as a shell would
// split it: it reaches the adapter of either probe type.
TEST(OpenocdCommandLines, TheHintsCheckReachesTheAdapter) {
  if (!test::openocd_installed()) GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const struct {
    const ProbeInfo& probe;
    const char* open_failed;
  } probes[] = {{k_absent_stlink, "Error: open failed"}, {k_absent_cmsis_dap, "Error: unable to find a matching CMSIS-DAP device"}};
  for (const auto& p : probes) {
    const std::string line = openocd_probe_check_command(p.probe);
    SCOPED_TRACE(line);
    std::vector<std::string> argv;
    std::string word;
    bool quoted = false, in_word = false;
    for (const char c : line) {
      if (c == '"') {
        quoted = !quoted;
        in_word = true;
      } else if (c == ' ' && !quoted) {
        if (in_word) argv.push_back(std::move(word));
        word.clear();
        in_word = false;
      } else {
        word += c;
        in_word = true;
      }
    }
    if (in_word) argv.push_back(word);
    const auto run = platform::run_capturing_output(argv, milliseconds{20'000});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(error_lines(run->output + run->errors), std::vector<std::string>{p.open_failed})
        << run->output + run->errors;
  }
}

// The driver of bank 0, the first bank that openocd's own target script declares for
// `chip`'s family.
std::string flash_driver_of(const std::string& chip) {
  const auto script = openocd_target_script(chip);
  if (!script) return {};
  std::ifstream file(std::string(test::k_openocd_scripts) + "/" + *script);
  const std::regex bank(R"(^\s*flash bank \S+ (\S+) )");
  std::smatch m;
  for (std::string line; std::getline(file, line);)
    if (std::regex_search(line, m, bank)) return m[1];
  return {};
}

// Where a firmware image goes; the folder name needs quoting as a Tcl word.
class ImageFolder {
 public:
  ImageFolder() : root_(std::filesystem::temp_directory_path() / ("qv-openocd-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(root_ / "my fw]");
    std::ofstream(image(), std::ios::binary) << test::write_elf32({});
  }
  ~ImageFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string image() const { return (root_ / "my fw]" / "stm32_firmware").string(); }

 private:
  std::filesystem::path root_;
};

// openocd on its dummy adapter with two stand-in targets, the access port of the
// identification and the current target of a session, and `driver`'s flash bank.
Result<std::shared_ptr<OpenocdProcess>> start_stand_in(const std::string& driver) {
  const std::string ap(k_openocd_access_port);
  return test::start_openocd({"-c", "adapter driver dummy", "-c", "transport select jtag", "-c",
                              "jtag newtap qv tap -irlen 4 -expected-id 0", "-c",
                              "target create " + ap + " testee -chain-position qv.tap", "-c",
                              "target create qv.cpu testee -chain-position qv.tap", "-c",
                              "flash bank qv.flash " + driver + " 0x08000000 0 0 0 qv.cpu"});
}

TEST(OpenocdCommandLines, SessionCommandsReachTheTarget) {
  if (!test::openocd_installed()) GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const ImageFolder folder;
  const std::uint8_t bytes[] = {0x00, 0x00, 0x00, 0x00};
  const std::string ap = std::string(k_openocd_access_port) + " ";
  for (const std::string chip : {"STM32F411CE", "STM32G431KB"}) {
    SCOPED_TRACE(chip);
    const std::string driver = flash_driver_of(chip);
    ASSERT_FALSE(driver.empty()) << "no flash bank in openocd's target script";
    auto openocd = start_stand_in(driver);
    ASSERT_TRUE(openocd.ok()) << openocd.error();
    const auto erase = mass_erase_command(chip);
    ASSERT_TRUE(erase.ok());

    // A stand-in target can do none of the work, so a command that got through openocd's
    // parsing and its flash driver fails with what the target could not do. Without
    // `evidence` the command succeeds, with the result `result` when one is given.
    const struct {
      const char* label;
      std::string command;
      const char* evidence;
      const char* result = nullptr;
    } rows[] = {
        {"attach done, session", target_examined_command(k_current_target), nullptr, "1"},
        {"attach done, identification", target_examined_command(k_openocd_access_port), nullptr, "1"},
        {"identification word read", read_memory_command(ap, 0xE004'2000, 32, 1), "read_memory: failed to read memory"},
        {"word read", read_memory_command("", 0x2000'0000, 32, 1), "read_memory: failed to read memory"},
        {"byte read", read_memory_command("", 0x2000'0000, 8, 16), "read_memory: failed to read memory"},
        {"write", write_memory_command("", 0x2000'0000, bytes), "write_memory: failed to write memory"},
        {"reset and halt", reset_halt_command(100), nullptr},
        {"reset and run", std::string(k_reset_run_command), nullptr},
        {"erase", *erase, "auto_probe failed"},
        {"flash", *flash_write_command(folder.image()), "auto_probe failed"},
        {"verify", *verify_image_command(folder.image()), "doesn't support checksum_memory"},
    };
    for (const auto& row : rows) {
      const auto reply = (*openocd)->call(row.command, milliseconds{10'000});
      if (!row.evidence) {
        ASSERT_TRUE(reply.ok()) << row.label << ": " << reply.error();
        if (row.result) {
          EXPECT_EQ(*reply, row.result) << row.label;
        }
      } else {
        ASSERT_FALSE(reply.ok()) << row.label << " answered " << *reply;
        EXPECT_NE(reply.error().find(row.evidence), std::string::npos) << row.label << ": " << reply.error();
      }
    }
    // The stand-in target has no resume, which would end openocd: the name must exist.
    EXPECT_EQ(*(*openocd)->call("info commands " + std::string(k_resume_command), milliseconds{2000}),
              k_resume_command);
  }
}

}  // namespace
}  // namespace qv
