// Reading whole files (regular files only, under a size limit) and the atomic write
// through symbolic links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/platform.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct Files : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qv_platform_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void write(const fs::path& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  // A file of `size` bytes that occupies no disk space.
  void sparse(const fs::path& path, std::uint64_t size) const {
    write(path, "");
    fs::resize_file(path, size);
  }
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

TEST_F(Files, ReadFileTakesRegularFilesUpToTheLimit) {
  const struct {
    const char* label;
    std::function<fs::path(const Files&)> make;
    std::uint64_t limit;
    const char* error;  // null: read
    std::string text;
  } cases[] = {
      {"bytes as they are", [](const Files& f) { f.write(f.dir / "a", std::string("x\0y", 3)); return f.dir / "a"; },
       platform::k_small_file_limit, nullptr, std::string("x\0y", 3)},
      {"exactly at the limit", [](const Files& f) { f.write(f.dir / "a", "abc"); return f.dir / "a"; }, 3, nullptr,
       "abc"},
      {"one byte above the limit", [](const Files& f) { f.write(f.dir / "a", "abcd"); return f.dir / "a"; }, 3,
       "File too large: 4 bytes, the limit is 3 bytes", ""},
      {"above 16 MiB, not read",
       [](const Files& f) { f.sparse(f.dir / "big.json", (16u << 20) + 1); return f.dir / "big.json"; },
       platform::k_small_file_limit, "File too large: 16777217 bytes, the limit is 16 MiB", ""},
      {"missing", [](const Files& f) { return f.dir / "missing"; }, platform::k_small_file_limit,
       "No such file or directory", ""},
      {"folder", [](const Files& f) { fs::create_directory(f.dir / "folder.json"); return f.dir / "folder.json"; },
       platform::k_small_file_limit, "Is a directory", ""},
      {"FIFO without a writer",
       [](const Files& f) { ::mkfifo((f.dir / "fifo").c_str(), 0600); return f.dir / "fifo"; },
       platform::k_small_file_limit, "Not a regular file", ""},
      {"character device", [](const Files&) { return fs::path("/dev/zero"); }, platform::k_small_file_limit,
       "Not a regular file", ""},
  };
  for (const auto& c : cases) {
    auto read = platform::read_file(c.make(*this), c.limit);
    if (c.error) {
      ASSERT_FALSE(read.ok()) << c.label;
      EXPECT_EQ(read.error(), c.error) << c.label;
    } else {
      ASSERT_TRUE(read.ok()) << c.label << ": " << read.error();
      EXPECT_EQ(*read, c.text) << c.label;
    }
  }
}

TEST_F(Files, WritingThroughASymbolicLinkReplacesTheFileItPointsTo) {
  const struct {
    const char* label;
    std::function<void(const Files&)> links;  // makes dir/link
    const char* target;                       // relative to dir
  } cases[] = {
      {"absolute link", [](const Files& f) { fs::create_symlink(f.dir / "real/p.json", f.dir / "link"); },
       "real/p.json"},
      {"relative link", [](const Files& f) { fs::create_symlink("real/p.json", f.dir / "link"); }, "real/p.json"},
      {"chain of two links",
       [](const Files& f) {
         fs::create_symlink("p.json", f.dir / "real/middle");
         fs::create_symlink("real/middle", f.dir / "link");
       },
       "real/p.json"},
      {"link to a file not yet there", [](const Files& f) { fs::create_symlink("real/new.json", f.dir / "link"); },
       "real/new.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    write(dir / "real/p.json", "old text");
    c.links(*this);
    const fs::path link_text = fs::read_symlink(dir / "link");

    ASSERT_TRUE(platform::write_file_atomically(dir / "link", "new text").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(fs::read_symlink(dir / "link"), link_text);
    EXPECT_EQ(*platform::read_file(dir / c.target), "new text");
    EXPECT_EQ(*platform::read_file(dir / "link"), "new text");
    for (const fs::path& folder : {dir, dir / "real"})
      for (const std::string& name : names_in(folder)) EXPECT_NE(name[0], '.') << "temporary file " << name;
  }
}

TEST_F(Files, ReplacingALinkLeavesItsTargetAlone) {
  fs::create_directories(dir / "real");
  write(dir / "real/p.json", "old text");
  fs::create_symlink("real/p.json", dir / "link");
  fs::create_symlink("a", dir / "loop");

  ASSERT_TRUE(platform::write_file_atomically(dir / "link", "new text", platform::LinkPolicy::ReplaceLink).ok());
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(*platform::read_file(dir / "link"), "new text");
  EXPECT_EQ(*platform::read_file(dir / "real/p.json"), "old text");
  EXPECT_EQ(fs::status(dir / "link").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // A link that leads nowhere is replaced too.
  ASSERT_TRUE(platform::write_file_atomically(dir / "loop", "text", platform::LinkPolicy::ReplaceLink).ok());
  EXPECT_EQ(*platform::read_file(dir / "loop"), "text");
}

TEST_F(Files, ALoopOfLinksIsRefusedAndChangesNothing) {
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  Status written = platform::write_file_atomically(dir / "a", "text");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Too many levels of symbolic links");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a", "b"}));
}

TEST(RunCapturingOutput, GivesTheExitCodeAndTheStandardOutput) {
  const struct {
    const char* label;
    std::vector<std::string> argv;
    int exit_code;
    const char* output;
  } cases[] = {
      {"output kept byte for byte", {"printf", "a b\n\xff"}, 0, "a b\n\xff"},
      {"arguments are not split by a shell", {"printf", "%s|", "x y", "$HOME"}, 0, "x y|$HOME|"},
      {"exit status", {"false"}, 1, ""},
  };
  for (const auto& c : cases) {
    const auto run = platform::run_capturing_output(c.argv);
    ASSERT_TRUE(run.ok()) << c.label << ": " << run.error();
    EXPECT_EQ(run->exit_code, c.exit_code) << c.label;
    EXPECT_EQ(run->output, c.output) << c.label;
  }
  EXPECT_FALSE(platform::run_capturing_output({"qv-no-such-program"}).ok());
  EXPECT_FALSE(platform::run_capturing_output({}).ok());
}

}  // namespace
}  // namespace qv
