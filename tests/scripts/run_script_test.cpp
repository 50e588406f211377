// scripts/run as a user calls it from another folder: `--help` prints the usage line,
// and a relative project path opens the file the caller sees, because the application
// starts in the caller's folder. The script runs from a copy of the checkout's scripts
// folder whose setup and build steps are stand-ins (the tests run inside a build), and
// starts the application built for these tests, under the display the tests run on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "model/project_file.h"
#include "support/run_program.h"
#include "support/shipped_catalogue.h"
#include "test_paths.h"
#include "support/wait_until.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;

const fs::path k_application = fs::path(QV_BINARY_DIR) / "src" / "quorvane";

// A program started without a shell in `folder`, its output in files, the environment
// the test's own with `extra` ("NAME=value") in front.
struct Started {
  pid_t pid = -1;
  fs::path out, err;
};
Started start(const std::vector<std::string>& argv, const fs::path& folder, const fs::path& output,
              const std::vector<std::string>& extra = {}) {
  Started s{-1, output / "out.txt", output / "err.txt"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : extra) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  if (posix_spawn(&s.pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

// Waits for the program to end; its exit status, -1 when it did not exit by itself.
int finish(const Started& s) {
  int status = 0;
  if (s.pid < 0 || waitpid(s.pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RunScript : public ::testing::Test {
 protected:
  RunScript() : root_(fs::temp_directory_path() / ("qv-run-script-" + std::to_string(::getpid()))) {
    fs::create_directories(caller());
  }
  ~RunScript() override { fs::remove_all(root_); }
  fs::path caller() const { return root_ / "work"; }

  // The checkout's scripts/run in a checkout of its own whose setup and build do nothing,
  // with the application of this build in place of the one it would build.
  void checkout_copy() {
    const fs::path scripts = root_ / "qv" / "scripts";
    fs::create_directories(scripts);
    fs::copy_file(fs::path(QV_SOURCE_DIR) / "scripts" / "run", scripts / "run");
    fs::permissions(scripts / "run", fs::perms::owner_all);
    for (const char* step : {"setup", "build"}) {
      std::ofstream(scripts / step) << "#!/bin/sh\nexit 0\n";
      fs::permissions(scripts / step, fs::perms::owner_all);
    }
    fs::create_directories(root_ / "qv" / "build" / "src");
    fs::create_symlink(k_application, root_ / "qv" / "build" / "src" / "quorvane");
  }

  fs::path root_;
};

TEST_F(RunScript, HelpPrintsTheUsageLine) {
  // The checkout's own script answers before it installs or builds anything.
  const Started script = start({(fs::path(QV_SOURCE_DIR) / "scripts" / "run").string(), "--help"}, caller(), root_);
  EXPECT_EQ(finish(script), 0);
  const std::string usage = test::read_text(script.out);
  EXPECT_TRUE(usage.starts_with("Usage: " + (fs::path(QV_SOURCE_DIR) / "scripts" / "run").string() +
                                " [PROJECT_FILE]\n"))
      << usage;
  EXPECT_EQ(test::read_text(script.err), "");

  // So does the application; an option it does not know is no file to open.
  const Started help = start({k_application.string(), "--help"}, caller(), root_);
  EXPECT_EQ(finish(help), 0);
  EXPECT_TRUE(test::read_text(help.out).starts_with("Usage: " + k_application.string() + " [PROJECT_FILE]\n"));
  const Started unknown = start({k_application.string(), "--open"}, caller(), root_);
  EXPECT_EQ(finish(unknown), 2);
  EXPECT_TRUE(test::read_text(unknown.err).starts_with("Usage: ")) << test::read_text(unknown.err);
  EXPECT_EQ(test::read_text(unknown.out), "");
}

// The project file holds two blocks of one identifier, so that the application, once it
// has opened it, says so on its standard output.
TEST_F(RunScript, ARelativeProjectPathOpensFromTheCallersFolder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display to start the application on";
  checkout_copy();
  const BlockRegistry& catalogue = test::shipped_catalogue();
  Project project;
  const std::size_t constant = *catalogue.find_block_type("Constant");
  for (float x : {60.0f, 100.0f})
    project.main_sheet().blocks.push_back(Block::new_block(ObjectId{0x0C0C}, catalogue.block_types, constant, x, 60));
  fs::create_directories(caller() / "proj");
  ASSERT_TRUE(write_project_file(project, catalogue, caller() / "proj" / "pi.json").ok());
  fs::create_directories(root_ / "home");

  // Called as ../qv/scripts/run from the folder that holds proj/; the application's
  // settings and its update check kept away from the user's and the network.
  const Started app = start({"../qv/scripts/run", "proj/pi.json"}, caller(), root_,
                            {"QV_BUILD_DIR=" + (root_ / "qv" / "build").string(), "HOME=" + (root_ / "home").string(),
                             "XDG_CONFIG_HOME=" + (root_ / "home" / ".config").string(),
                             "XDG_DATA_HOME=" + (root_ / "home" / ".local").string(), "https_proxy=http://127.0.0.1:1",
                             "HTTPS_PROXY=http://127.0.0.1:1", "http_proxy=http://127.0.0.1:1"});
  ASSERT_GT(app.pid, 0);
  const std::string opened = "1 object had the identifier of another and was given a new one\n";
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + test::k_answer_limit;
  while (out.find(opened) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         waitpid(app.pid, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = test::read_text(app.out);
  }
  std::error_code ec;
  const fs::path folder = fs::read_symlink("/proc/" + std::to_string(app.pid) + "/cwd", ec);
  ::kill(app.pid, SIGTERM);
  finish(app);
  EXPECT_NE(out.find(opened), std::string::npos) << out << "stderr:\n" << test::read_text(app.err);
  EXPECT_EQ(folder, caller()) << "the application runs in the caller's folder";
  EXPECT_EQ(test::read_text(app.err).find("Failed to load project"), std::string::npos) << test::read_text(app.err);
}

}  // namespace
}  // namespace qv
