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
  // names itself and waits for the test's word: the program cannot end by itself, so a
  // run that returns ended at the limit. A limit that ran out before the child started
  // its own (a loaded machine) is doubled and the run tried again.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("qv-captured-run-" + std::to_string(getpid()));
  const std::filesystem::path named = base.string() + ".pid", release = base.string() + ".release";
  std::filesystem::remove(release);
  int grandchild = 0;
  for (milliseconds limit{300}; grandchild == 0; limit *= 2) {
    std::filesystem::remove(named);
    const auto hung = platform::run_capturing_output(
        {"sh", "-c",
         "(while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done) & echo $! > '" + named.string() +
             ".part' && mv '" + named.string() + ".part' '" + named.string() + "'; exec >/dev/null 2>&1; wait"},
        limit);
    ASSERT_FALSE(hung.ok());
    EXPECT_EQ(hung.error(), "sh did not finish within " + std::to_string(limit.count()) + " ms");
    std::ifstream(named) >> grandchild;
    ASSERT_LT(limit, std::chrono::duration_cast<milliseconds>(test::k_answer_limit))
        << "the program never started its child";
  }
  std::filesystem::remove(named);
  std::filesystem::remove(named.string() + ".part");
  // What the program started was killed with it: it is gone without the word.
  EXPECT_TRUE(test::step_until([] { std::this_thread::sleep_for(milliseconds{10}); },
                               [&] { return !test::process_running(grandchild); }))
      << "what the program started still runs";
  if (test::process_running(grandchild)) std::ofstream{release};  // lets a survivor end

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
