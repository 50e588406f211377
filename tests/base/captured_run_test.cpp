// Programs run with their output captured: a run given a time limit ends with it, the
// program and what it started killed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/platform.h"
#include "support/process_state.h"
#include "support/wait_until.h"

namespace qv {
namespace {

using std::chrono::milliseconds;

TEST(CapturedRun, TimeLimit) {
  const auto quick = platform::run_capturing_output({"sh", "-c", "echo done"}, milliseconds{10'000});
  ASSERT_TRUE(quick.ok()) << quick.error();
  EXPECT_EQ(quick->output, "done\n");

  // The child lets go of its output early and waits for a child of its own, which
  // would leave a mark a second later, and names that child.
  const std::filesystem::path mark =
      std::filesystem::temp_directory_path() / ("qv-captured-run-" + std::to_string(getpid()));
  const std::filesystem::path named = mark.string() + ".pid";
  std::filesystem::remove(mark);
  std::filesystem::remove(named);
  const auto start = std::chrono::steady_clock::now();
  const auto hung = platform::run_capturing_output(
      {"sh", "-c",
       "(sleep 1; : > '" + mark.string() + "') & echo $! > '" + named.string() + "'; exec >/dev/null 2>&1; wait"},
      milliseconds{300});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "sh did not finish within 300 ms");
  EXPECT_LT(took, std::chrono::seconds(20)) << "ended at the limit, not with the program";
  int grandchild = 0;
  std::ifstream(named) >> grandchild;
  std::filesystem::remove(named);
  ASSERT_GT(grandchild, 0) << "the program was ended before it started its child";
  // Ended, the grandchild leaves no more marks: none now means it was killed early.
  EXPECT_TRUE(test::step_until([] { std::this_thread::sleep_for(milliseconds{10}); },
                               [&] { return !test::process_running(grandchild); }))
      << "what the program started still runs";
  EXPECT_FALSE(std::filesystem::exists(mark)) << "what the program started was killed with it";

  const auto silent = platform::run_capturing_output({"sleep", "30"}, milliseconds{200});
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "sleep did not finish within 200 ms");
}

// A run called off is killed where it is, while its output is open or after it closed
// it, and one called off before it starts never starts.
TEST(CapturedRun, CalledOff) {
  namespace fs = std::filesystem;
  const fs::path mark = fs::temp_directory_path() / ("qv-captured-cancel-" + std::to_string(getpid()));
  const struct {
    const char* label;
    std::string script;  // leaves the mark once running
    bool already = false;
  } cases[] = {
      {"output open", ": > '" + mark.string() + "'; sleep 30"},
      {"output closed", "exec >/dev/null 2>&1; : > '" + mark.string() + "'; sleep 30"},
      {"before the start", ": > '" + mark.string() + "'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(mark);
    const auto run = platform::run_capturing_output({"sh", "-c", c.script}, std::nullopt,
                                                    [&] { return c.already || fs::exists(mark); });
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "Cancelled");
    EXPECT_EQ(fs::exists(mark), !c.already);
  }
  fs::remove(mark);
}

}  // namespace
}  // namespace qv
