// Claims on probes across the windows of one user: another process's claim refuses the
// probe and names its window until that process ends, however it ends; the folder the
// claims live in is private to the user.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/platform.h"
#include "platforms/stm32/probe/probe_claims.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Hold = ProbeClaims::Hold;

const ProbeInfo k_probe_a{"ST-LINK", 0x0483, 0x374B, "QVA", "ST-LINK"};
const ProbeInfo k_probe_b{"ST-LINK", 0x0483, 0x374B, "QVB", "ST-LINK"};

class Folder {
 public:
  explicit Folder(const std::string& name) : root_(fs::temp_directory_path() / (name + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all);
  }
  ~Folder() { fs::remove_all(root_); }
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

// A window in a process of its own: claims `probe` with `hold`, says so on a pipe, and
// waits to be killed.
pid_t window_process(const fs::path& folder, const ProbeInfo& probe, Hold hold) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(ready[0]);
    ProbeClaims claims(folder, "Quorvane - other.qvp");
    const bool claimed = !claims.claim(probe, hold);
    [[maybe_unused]] const ssize_t n = ::write(ready[1], claimed ? "1" : "0", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = '0';
  const bool told = ::read(ready[0], &answer, 1) == 1 && answer == '1';
  ::close(ready[0]);
  if (!told && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Kills the process when it goes, whatever the test asserted before.
struct Reaped {
  pid_t pid;
  ~Reaped() { kill_now(); }
  void kill_now() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

TEST(ProbeClaims, AnotherProcessHoldsItsProbeUntilItEnds) {
  const Folder folder("qv-claims-test-");
  for (const Hold hold : {Hold::Session, Hold::Halted}) {
    const pid_t other = window_process(folder.path(), k_probe_a, hold);
    ASSERT_GT(other, 0);
    Reaped process{other};
    ProbeClaims mine(folder.path(), "Quorvane - mine.qvp");
    const auto holder = mine.claim(k_probe_a, Hold::Session);
    ASSERT_TRUE(holder) << "the other window's probe was claimed";
    EXPECT_EQ(holder->pid, other);
    EXPECT_EQ(holder->window, "Quorvane - other.qvp");
    EXPECT_EQ(holder->hold, hold);
    EXPECT_EQ(holder_name(*holder), "the Quorvane window \"Quorvane - other.qvp\" (process " + std::to_string(other) + ")");
    EXPECT_TRUE(mine.held_elsewhere(k_probe_a));
    EXPECT_FALSE(mine.hold(k_probe_a));
    // Another probe is free.
    EXPECT_FALSE(mine.claim(k_probe_b, Hold::Session));
    EXPECT_EQ(mine.hold(k_probe_b), Hold::Session);

    // Killed without a word: its claim blocks nobody.
    process.kill_now();
    EXPECT_FALSE(mine.held_elsewhere(k_probe_a));
    EXPECT_FALSE(mine.claim(k_probe_a, Hold::Halted));
    EXPECT_EQ(mine.hold(k_probe_a), Hold::Halted);
  }
}

// Two windows of one process (each its own open files): the holder is seen with its
// hold as it changes, a release frees the probe, and a release of another hold keeps it.
TEST(ProbeClaims, HoldsChangeAndReleasesAsTheWindowSays) {
  const Folder folder("qv-claims-test-");
  ProbeClaims a(folder.path(), "Quorvane - a.qvp");
  ProbeClaims b(folder.path(), "Quorvane - b.qvp");
  EXPECT_FALSE(a.claim(k_probe_a, Hold::Session));
  EXPECT_EQ(b.held_elsewhere(k_probe_a)->hold, Hold::Session);
  EXPECT_FALSE(a.claim(k_probe_a, Hold::Halted));
  EXPECT_EQ(b.claim(k_probe_a, Hold::Session)->hold, Hold::Halted);
  a.release(k_probe_a, Hold::Session);  // a session's end leaves a halted board held
  EXPECT_TRUE(b.held_elsewhere(k_probe_a));
  a.rename("Quorvane - a2.qvp *");
  EXPECT_EQ(b.held_elsewhere(k_probe_a)->window, "Quorvane - a2.qvp *");
  a.release(k_probe_a);
  EXPECT_FALSE(b.held_elsewhere(k_probe_a));
  EXPECT_FALSE(b.claim(k_probe_a, Hold::Reading));
  EXPECT_EQ(a.claim(k_probe_a, Hold::Session)->window, "Quorvane - b.qvp");
  // A window's title is one line, whatever its file is named.
  b.rename("Quorvane - x\ny.qvp");
  EXPECT_EQ(a.held_elsewhere(k_probe_a)->window, "Quorvane - x?y.qvp");
}

// The claims folder is the user's own: under $XDG_RUNTIME_DIR when that is private,
// never in a folder that others can write, and never through a link.
TEST(ProbeClaims, TheFolderIsPrivateToTheUser) {
  const Folder home("qv-claims-home-");
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  const std::string saved_runtime = old_runtime ? old_runtime : "", saved_cache = old_cache ? old_cache : "";
  const fs::path runtime = home.path() / "run", shared = home.path() / "shared", cache = home.path() / "cache";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);

  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto folder = platform::private_user_folder("quorvane-probe-claims");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, runtime / "quorvane-probe-claims");
  struct stat st{};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A runtime folder others may write is passed over for the cache home.
  setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
  folder = platform::private_user_folder("quorvane-probe-claims");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, cache / "quorvane-probe-claims");

  // A link put in its place is refused, not followed.
  fs::remove_all(cache / "quorvane-probe-claims");
  fs::create_directory_symlink(shared, cache / "quorvane-probe-claims");
  folder = platform::private_user_folder("quorvane-probe-claims");
  EXPECT_FALSE(folder.ok());

  if (old_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  if (old_cache) setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace qv
