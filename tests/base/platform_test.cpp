// Reading whole files (regular files only, under a size limit) and the atomic write
// through symbolic links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "support/child_process.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, removed afterwards, with helpers to fill and list
// it. The case tables take the fixture as an argument, so that their lambdas can build what a case
// needs when its turn comes.
struct Files : ::testing::Test {
  void SetUp() override {
    // The process id and the test's name keep test programs that run side by side out of each
    // other's folders. A folder left by an earlier run that had the same id is cleared first.
    dir = fs::temp_directory_path() / ("qv_platform_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void write(const fs::path& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  // A file of `size` bytes that occupies no disk space.
  void sparse(const fs::path& path, std::uint64_t size) const {
    // resize_file needs a file that exists, so an empty one is made first; growing it leaves a
    // hole instead of written blocks.
    write(path, "");
    fs::resize_file(path, size);
  }
  // The directory iterator gives names in no set order, so they are sorted before a comparison.
  // Names with a leading dot are included, which is how a forgotten temporary file shows up.
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

// The limit itself is still allowed: with a limit of 3, three bytes are read and four are refused.
// The big file has 16 * 1048576 + 1 = 16777217 bytes. The FIFO and the device must be refused by
// their type before a read, since waiting for a writer would hang the test and /dev/zero has no
// end.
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

// Each case makes dir/link in another way, and the write goes through it. The link must survive
// with its text unchanged, and the new bytes must show both through the link and at the file it
// leads to.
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
    // The folder is rebuilt for each case, because create_symlink throws when dir/link is still
    // there from the case before.
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    write(dir / "real/p.json", "old text");
    c.links(*this);
    // Kept for comparison after the write: a relative link must stay relative, not come back as an
    // absolute path to the same file.
    const fs::path link_text = fs::read_symlink(dir / "link");

    ASSERT_TRUE(platform::write_file_atomically(dir / "link", "new text").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(fs::read_symlink(dir / "link"), link_text);
    EXPECT_EQ(*platform::read_file(dir / c.target), "new text");
    EXPECT_EQ(*platform::read_file(dir / "link"), "new text");
    // Both folders are searched, the link's and the target's, since a temporary file could have
    // been made beside either. A leading dot marks one.
    for (const fs::path& folder : {dir, dir / "real"})
      for (const std::string& name : names_in(folder)) EXPECT_NE(name[0], '.') << "temporary file " << name;
  }
}

// A file written in pieces is put in place by its commit alone: dropped before it, even
// written and synced, it leaves the file as it was and nothing beside it.
TEST_F(Files, AStagedFileReplacesTheFileOnlyWhenCommitted) {
  write(dir / "p.csv", "old text");
  // Mode 0640 is not what a new file gets under the common umask 022, which would be 0644, so the
  // check after the commit can tell a mode carried over from a default one.
  fs::permissions(dir / "p.csv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    // The enclosing block ends this object's life without a commit. finish() has succeeded by
    // then, so the check inside the block shows that it does not yet put the text in place, and
    // the checks after the block show what the destructor leaves.
    Result<platform::StagedFile> staged = platform::StagedFile::open(dir / "p.csv");
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE(staged->write("new ").ok());
    ASSERT_TRUE(staged->write("text").ok());
    ASSERT_TRUE(staged->finish().ok());
    EXPECT_EQ(*platform::read_file(dir / "p.csv"), "old text");
  }
  EXPECT_EQ(*platform::read_file(dir / "p.csv"), "old text");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"p.csv"}) << "no temporary file left";

  Result<platform::StagedFile> staged = platform::StagedFile::open(dir / "p.csv");
  ASSERT_TRUE(staged.ok()) << staged.error();
  ASSERT_TRUE(staged->write("new text").ok());
  ASSERT_TRUE(staged->commit().ok());
  EXPECT_EQ(*platform::read_file(dir / "p.csv"), "new text");
  EXPECT_EQ(fs::status(dir / "p.csv").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the replaced file's mode";
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"p.csv"});
  EXPECT_FALSE(staged->commit().ok()) << "once only";
  EXPECT_EQ(*platform::read_file(dir / "p.csv"), "new text");
}

TEST_F(Files, ReplacingALinkLeavesItsTargetAlone) {
  fs::create_directories(dir / "real");
  write(dir / "real/p.json", "old text");
  fs::create_symlink("real/p.json", dir / "link");
  // Nothing named a exists in this folder, so the link dangles; with ReplaceLink the target need
  // not be there.
  fs::create_symlink("a", dir / "loop");

  ASSERT_TRUE(platform::write_file_atomically(dir / "link", "new text", platform::LinkPolicy::ReplaceLink).ok());
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(*platform::read_file(dir / "link"), "new text");
  EXPECT_EQ(*platform::read_file(dir / "real/p.json"), "old text");
  // The new file has a new file's mode, not one taken from the link: 0666 less umask 022 is 0644.
  // The check therefore expects the tests to run under umask 022.
  EXPECT_EQ(fs::status(dir / "link").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // A link that leads nowhere is replaced too.
  ASSERT_TRUE(platform::write_file_atomically(dir / "loop", "text", platform::LinkPolicy::ReplaceLink).ok());
  EXPECT_EQ(*platform::read_file(dir / "loop"), "text");
}

// The links a and b point at each other, so following them finds no file to replace. The write
// must give the system's error for that and leave both links, with no temporary file beside them.
TEST_F(Files, ALoopOfLinksIsRefusedAndChangesNothing) {
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  Status written = platform::write_file_atomically(dir / "a", "text");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Too many levels of symbolic links");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a", "b"}));
}

// Writes as an ordinary user does, in a child process: when the tests run as root it
// takes an unprivileged user's ids first, so that permissions count as they do for a
// user. `prepare` runs in the child before the write (a umask, a file-size limit).
constexpr uid_t k_plain_user = 65534;
// The child can hand back only text, so success travels as "ok" and a failure as "!" followed by
// its message, which is turned into a Status again below. The path and bytes are captured by
// reference, which holds because in_child gives its answer before this function returns.
Status write_as_user(const fs::path& path, const std::string& bytes, const std::function<void()>& prepare = {}) {
  const test::ChildAnswer answer = test::in_child([&]() -> std::string {
    if (prepare) prepare();
    // The group is changed first: once the user id is no longer root's, the process may not change
    // its group. prepare has run by now, so it still had the caller's rights.
    if (::geteuid() == 0 && (::setgid(k_plain_user) != 0 || ::setuid(k_plain_user) != 0)) return "!setuid failed";
    // Without this a write past the file-size limit ends the process by SIGXFSZ; with the signal
    // ignored the write fails instead, and its error text can be compared.
    platform::ignore_file_size_signal();
    const Status written = platform::write_file_atomically(path, bytes);
    return written ? "ok" : "!" + written.error();
  });
  if (answer.text == "ok") return ok_status();
  // An empty answer is handled apart, since substr(1) on an empty string throws.
  return fail(answer.text.empty() ? "the child wrote nothing" : answer.text.substr(1));
}

// Every name below `folder`, with its type, for a before-and-after comparison.
std::vector<std::string> tree_of(const fs::path& folder) {
  // symlink_status does not follow links, so a link that was replaced by a regular file shows up
  // as a change of type. Sorting makes two listings comparable, as the iterator's order is not
  // fixed.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string() + ":" +
                    std::to_string(static_cast<int>(e.symlink_status().type())));
  std::sort(names.begin(), names.end());
  return names;
}

// Hands everything below `folder` to the user that write_as_user writes as.
void give_to_plain_user(const fs::path& folder) {
  // Without root there is nothing to hand over: the files already belong to the user who writes.
  if (::geteuid() != 0) return;
  // lchown changes a link itself and not what it points to. That matters where a case links to the
  // system's /dev/null, whose owner must stay as it is.
  ASSERT_EQ(::lchown(folder.c_str(), k_plain_user, k_plain_user), 0);
  for (const auto& e : fs::recursive_directory_iterator(folder))
    ASSERT_EQ(::lchown(e.path().c_str(), k_plain_user, k_plain_user), 0) << e.path();
}

// Each case builds its folder, saves as the plain user and compares the folder before and after. A
// save that succeeds may add no more than its own file; one that is refused must leave the tree
// and the old file exactly as they were.
TEST_F(Files, TheWriterRefusesWhatIsNoWritableRegularFileAndLeavesNothingBehind) {
  // 255 bytes is the longest name that common Linux file systems take, so a temporary name made by
  // adding to the file's own name would not fit.
  const std::string name_255(255, 'n');
  const struct {
    const char* label;
    std::function<void(const Files&)> make;  // what stands in dir before the write
    std::string target;                      // relative to dir
    std::string error;                       // empty: written
    std::string written_at;                  // where the new text lands (empty: target)
    // Runs in the writing child, so a limit set there does not touch the test process.
    std::function<void()> prepare = {};
  } cases[] = {
      {"regular file", [](const Files& f) { f.write(f.dir / "a.pdf", "old"); }, "a.pdf", "", ""},
      {"new file", [](const Files&) {}, "new.pdf", "", ""},
      {"link to a file",
       [](const Files& f) {
         f.write(f.dir / "real.pdf", "old");
         fs::create_symlink("real.pdf", f.dir / "link.pdf");
       },
       "link.pdf", "", "real.pdf"},
      {"link chain",
       [](const Files& f) {
         f.write(f.dir / "real.pdf", "old");
         fs::create_symlink("real.pdf", f.dir / "middle");
         fs::create_symlink("middle", f.dir / "link.pdf");
       },
       "link.pdf", "", "real.pdf"},
      {"device node through a link",
       [](const Files& f) {
         // The null device, made here as root; a user links to the system's.
         if (::mknod((f.dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
           fs::create_symlink("/dev/null", f.dir / "null");
         fs::create_symlink("null", f.dir / "link.pdf");
       },
       "link.pdf", "Not a regular file", ""},
      {"FIFO", [](const Files& f) { ::mkfifo((f.dir / "fifo.pdf").c_str(), 0666); }, "fifo.pdf",
       "Not a regular file", ""},
      {"socket",
       [](const Files& f) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (f.dir / "sock.pdf").string();
         // sun_path is a short fixed array, so the temporary folder's path must fit it, with room
         // for the zero that the cleared struct leaves at the end.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::copy(path.begin(), path.end(), address.sun_path);
         // bind creates the socket's file, and closing the descriptor does not remove it, so it is
         // still there for the write.
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(s);
       },
       "sock.pdf", "Not a regular file", ""},
      {"folder", [](const Files& f) { fs::create_directory(f.dir / "folder.pdf"); }, "folder.pdf", "Is a directory", ""},
      {"read-only file",
       [](const Files& f) {
         f.write(f.dir / "ro.pdf", "old");
         // The folder stays writable, so renaming a new file over this one would be allowed by the
         // system. The refusal has to come from looking at the file's own permissions.
         fs::permissions(f.dir / "ro.pdf", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       "ro.pdf", "Permission denied", ""},
      {"read-only folder",
       [](const Files& f) {
         fs::create_directory(f.dir / "ro");
         f.write(f.dir / "ro/a.pdf", "old");
         // The folder can be entered and listed but not changed, so no file can be created or
         // renamed in it, although a.pdf itself is writable.
         fs::permissions(f.dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
       },
       "ro/a.pdf", "Permission denied", ""},
      {"missing folder", [](const Files&) {}, "missing/a.pdf", "No such file or directory", ""},
      {"255-byte name", [](const Files&) {}, name_255, "", ""},
      {"255-byte name replaced", [&](const Files& f) { f.write(f.dir / name_255, "old"); }, name_255, "", ""},
      {"file system full",
       [](const Files& f) { f.write(f.dir / "a.pdf", "old"); }, "a.pdf", "File too large", "",
       [] {
         // The limit makes a write fail partway, as a full disk would: the text is 4096 bytes long
         // and no file may grow past 1000.
         const rlimit limit{1000, 1000};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       }},
      {"name that is not UTF-8", [](const Files&) {}, "\xff\xfe.pdf", "", ""},
  };
  const std::string text(4096, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.make(*this);
    // Comes after make, so that what the case built changes hands as well; otherwise the plain
    // user would be refused everywhere when the tests run as root.
    give_to_plain_user(dir);
    const std::vector<std::string> before = tree_of(dir);
    const fs::path target = dir / c.target;
    // For a link to a file the text lands elsewhere: the write names link.pdf, but real.pdf is
    // what must change.
    const fs::path landing = dir / (c.written_at.empty() ? c.target : c.written_at);
    struct stat old_state{};
    // stat follows links, so for the device case this describes the device behind link.pdf. A
    // missing target leaves existed false.
    const bool existed = ::stat(landing.c_str(), &old_state) == 0;
    // Read only from a regular file: read_file refuses the FIFO, socket, folder and device, and
    // there would be no value to take.
    const std::string old_text = existed && S_ISREG(old_state.st_mode) ? *platform::read_file(landing) : "";

    const Status written = write_as_user(target, text, c.prepare);
    if (c.error.empty()) {
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_EQ(*platform::read_file(landing), text);
      std::vector<std::string> expected = before;
      // A file that was not there adds exactly one entry. A replaced one adds none, so the listing
      // must be the same as before.
      if (!existed) expected.push_back(c.target + ":" + std::to_string(static_cast<int>(fs::file_type::regular)));
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(tree_of(dir), expected) << "nothing but the file itself is new";
    } else {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), c.error);
      EXPECT_EQ(tree_of(dir), before) << "no temporary file left, nothing replaced";
      struct stat now{};
      if (existed) {
        ASSERT_EQ(::stat(landing.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode, old_state.st_mode);
        EXPECT_EQ(now.st_rdev, old_state.st_rdev);
        // A file replaced by a copy with the same text would have another inode, so an equal
        // number shows that the old one was left in place.
        EXPECT_EQ(now.st_ino, old_state.st_ino);
        if (S_ISREG(now.st_mode)) {
          EXPECT_EQ(*platform::read_file(landing), old_text);
        }
      }
    }
    // Without write permission on ro an ordinary user could not delete what is in it, and
    // remove_all would fail for the next case or in TearDown.
    fs::permissions(dir, fs::perms::owner_all);
    if (fs::exists(dir / "ro")) fs::permissions(dir / "ro", fs::perms::owner_all);
  }
}

// A new file gets 0666 less the umask: 022 leaves 0644, 077 leaves 0600 and 002 leaves 0664. For a
// replaced file the umask must not count: 0640 under umask 077 stays 0640, where applying it would
// give 0600.
TEST_F(Files, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
  give_to_plain_user(dir);
  const auto mode_of = [](const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    // Cuts off the file type, which st_mode also holds, and keeps the permission bits with the
    // set-id and sticky bits.
    return st.st_mode & 07777;
  };
  const struct {
    const char* label;
    mode_t umask;
    std::optional<mode_t> existing;  // the mode of the file replaced
    mode_t expected;
  } cases[] = {
      {"new, umask 022", 022, std::nullopt, 0644},
      {"new, umask 077", 077, std::nullopt, 0600},
      {"new, umask 002", 002, std::nullopt, 0664},
      {"replaced 0640, umask 077", 077, 0640, 0640},
      {"replaced 0604, umask 022", 022, 0604, 0604},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir / "p.json";
    fs::remove(file);
    if (c.existing) {
      write(file, "old");
      // Set by chmod, since the mode given when a file is created passes through the test's own
      // umask.
      ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
      give_to_plain_user(dir);
    }
    // The umask is changed in the child only, so the test's own files and later cases are not
    // affected.
    ASSERT_TRUE(write_as_user(file, "new", [&] { ::umask(c.umask); }).ok());
    EXPECT_EQ(mode_of(file), c.expected);
  }
}

// Run as root, a replaced file keeps its owner and group.
TEST_F(Files, ReplacedAsRootAFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  write(dir / "p.json", "old");
  ASSERT_EQ(::chown((dir / "p.json").c_str(), k_plain_user, k_plain_user), 0);
  // Root creates the replacement, which would then belong to root; the writer has to pass on the
  // old file's owner and group.
  ASSERT_TRUE(platform::write_file_atomically(dir / "p.json", "new").ok());
  struct stat st{};
  ASSERT_EQ(::stat((dir / "p.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, k_plain_user);
  EXPECT_EQ(st.st_gid, k_plain_user);
}

// Run as root, whom access() lets write anything, a file without a write bit is still
// read-only: it is not written over. One that someone may write is replaced.
TEST_F(Files, AsRootAReadOnlyFileIsNeverWrittenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // One write bit is enough, whoever it is for: 0464 lets only the group write, and the file is
  // still replaced. With none set, as in 0444, 0400 and 0000, it is refused whether root or
  // another user owns it.
  const struct {
    const char* label;
    fs::perms mode;
    uid_t owner;
    bool replaced;
  } cases[] = {
      {"0444, own", fs::perms(0444), 0, false},
      {"0444, another user's", fs::perms(0444), k_plain_user, false},
      {"0400, own", fs::perms(0400), 0, false},
      {"0000", fs::perms(0), 0, false},
      {"0644, another user's", fs::perms(0644), k_plain_user, true},
      {"0464: only the group may write", fs::perms(0464), k_plain_user, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir / "p.json";
    fs::remove(file);
    write(file, "old");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    fs::permissions(file, c.mode);
    const Status written = platform::write_file_atomically(file, "new");
    EXPECT_EQ(written.ok(), c.replaced) << (written.ok() ? "" : written.error());
    if (!c.replaced) {
      EXPECT_EQ(written.error(), "Permission denied");
    }
    // Works for mode 0000 too, since root may read a file whatever its permission bits say.
    EXPECT_EQ(*platform::read_file(file), c.replaced ? "new" : "old");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"p.json"}) << "no temporary file left";
  }
}

// The temporary file of a save killed while writing has no name yet: nothing is left.
TEST_F(Files, ASaveKilledWhileWritingLeavesNothing) {
  write(dir / "p.json", "old");
  // SIGXFSZ must keep its default action here. write_as_user ignores it only inside its own child,
  // so that does not carry over; were it ignored, the write would fail with an error and the child
  // would answer "survived".
  const test::ChildAnswer answer = test::in_child([&] {
    const rlimit small{1000, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &small);  // the write past it ends the process by SIGXFSZ
    (void)platform::write_file_atomically(dir / "p.json", std::string(4096, 'x'));
    return std::string("survived");
  });
  EXPECT_EQ(answer.signal, SIGXFSZ) << answer.text;
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"p.json"});
  EXPECT_EQ(*platform::read_file(dir / "p.json"), "old");
}

// A save removes the temporary files of its own making that no save holds (those that
// earlier versions or a save killed just before its rename left), and nothing else:
// not a user's file of any other name, however much it looks like a temporary file.
TEST_F(Files, ASaveRemovesOnlyItsOwnStaleTemporaryFiles) {
  // The prefix depends on the file's name, so a save of p.json can tell its own leftovers from
  // those of other.json in the same folder.
  const std::string own = platform::temporary_name_prefix("p.json");
  const std::string other = platform::temporary_name_prefix("other.json");
  ASSERT_NE(own, other);
  // The 8 is the length of the ending that follows the prefix, such as ab12cd34.
  EXPECT_LE(own.size() + 8, 24u) << "a short name, whatever the file's";
  const struct {
    const char* label;
    // A name counts as the save's own only with the right prefix and the right ending: seven
    // characters or capital letters do not match. The folder and the link do carry a fitting
    // eight-character ending, so it is their type alone that keeps them.
    std::string name;
    bool removed;
    std::function<void(const fs::path&)> make = {};  // else a file with some text
  } cases[] = {
      {"stale temporary file of p.json", own + "ab12cd34", true},
      {"another stale one", own + "zzzzzzzz", true},
      {"the user's backup", ".p.json.backup", false},
      {"the user's .bak", ".p.json.bak", false},
      {"dot, name, dot, six letters (rsync's in-progress form)", ".p.json.Ab12Cd", false},
      {"stale temporary file of other.json", other + "ab12cd34", false},
      {"one letter short", own + "ab12cd3", false},
      {"capital letters", own + "AB12CD34", false},
      {"a folder of that name", own + "folder00", false, [](const fs::path& p) { fs::create_directory(p); }},
      {"a link of that name", own + "link0000", false,
       [](const fs::path& p) { fs::create_symlink("p.json", p); }},
  };
  write(dir / "p.json", "old");
  for (const auto& c : cases) {
    if (c.make)
      c.make(dir / c.name);
    else
      write(dir / c.name, "kept unless stale");
  }
  // A live save of p.json, as far as a lock can tell: its temporary file held locked.
  const fs::path live = dir / (own + "livewrit");
  write(live, "being written");
  // A flock lock belongs to this open descriptor and not to the process, so the save below meets
  // it when it opens the same file anew, although it runs in the same process. The descriptor
  // stays open until the save is over, as closing it drops the lock.
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(platform::write_file_atomically(dir / "p.json", "new").ok());
  ::close(held);
  // symlink_status asks about the name itself, so the link counts as kept without regard to what
  // it points to.
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.label;
  EXPECT_TRUE(fs::exists(live)) << "a live save's temporary file";
  EXPECT_EQ(*platform::read_file(dir / ".p.json.backup"), "kept unless stale");
  EXPECT_EQ(*platform::read_file(dir / "p.json"), "new");
}

// Three processes saving one file 300 times each: every save succeeds, and the file
// is always one save's whole text.
TEST_F(Files, ConcurrentSavesOfOneFileAllSucceed) {
  constexpr int k_writers = 3;
  constexpr int k_saves = 300;
  const fs::path file = dir / "p.json";
  // Each writer repeats a letter of its own, a, b or c, 16384 times, so a mixed or shortened text
  // equals none of the three.
  const auto text_of = [](int writer) { return std::string(16384, static_cast<char>('a' + writer)); };
  std::vector<std::pair<pid_t, int>> children;  // process, read end of its pipe
  for (int w = 0; w < k_writers; ++w) {
    // Made before the fork, so that both processes hold the pipe; each then closes the end it does
    // not use.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ends[0]);
      std::string report;
      // Counts the saves that failed; the error text is kept for the first one only.
      int failures = 0;
      for (int i = 0; i < k_saves; ++i)
        if (Status s = platform::write_file_atomically(file, text_of(w)); !s && failures++ == 0) report = s.error();
      // The report is "0" when each save succeeded, otherwise something like "2 failed, first: "
      // and the error. It is short enough to fit in the pipe, so the child can write it and exit
      // before the parent starts to read.
      report = std::to_string(failures) + (report.empty() ? "" : " failed, first: " + report);
      (void)!::write(ends[1], report.data(), report.size());
      ::_exit(0);
    }
    ::close(ends[1]);
    // The parent has closed its write end by now, before the next fork. An open copy here or in a
    // later child would keep the reading loop below from reaching the end of the pipe.
    children.emplace_back(pid, ends[0]);
  }
  // Meanwhile the file is read: it is never missing and never part of a text.
  bool seen = false;
  for (bool running = true; running;) {
    running = false;
    // With WNOHANG, waitpid gives 0 while the child runs, its id once when it has ended and -1
    // after that. The |= does not stop at the first running child, so each one is asked. The file
    // is read once more after the last has ended.
    for (const auto& [pid, fd] : children) running |= ::waitpid(pid, nullptr, WNOHANG) == 0;
    const auto read = platform::read_file(file);
    if (!read.ok()) {
      EXPECT_EQ(read.error(), "No such file or directory");
      // The file may be missing only until the first save has landed; after that a rename must
      // swap it with no gap.
      EXPECT_FALSE(seen) << "missing after a save";
      continue;
    }
    seen = true;
    bool whole = false;
    for (int w = 0; w < k_writers; ++w) whole |= *read == text_of(w);
    EXPECT_TRUE(whole) << "a read saw " << read->size() << " bytes";
  }
  for (const auto& [pid, fd] : children) {
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(report, "0");
  }
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"p.json"});
}

// On a nearly full file system, a temporary file that a killed save left makes room
// for the next save; one that a live save holds is left alone. A real 1 MiB tmpfs,
// mounted in a child's own mount namespace.
TEST_F(Files, AStaleTemporaryFileGivesWayOnAFullFileSystem) {
  // The sizes decide the result. Of 1048576 bytes the old file takes 300000 and the temporary one
  // 600000, which leaves 148576, too little for the new 500000. With the temporary file gone
  // 748576 are free, and the save fits beside the old file, which stays until the rename.
  const struct {
    const char* label;
    bool held;  // the 600 KB temporary file belongs to a live save
    std::string error;
  } cases[] = {
      {"left by a killed save", false, ""},
      {"held by a live save", true, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path mount_point = dir / "small";
    fs::create_directories(mount_point);
    const test::ChildAnswer answer = test::in_child([&]() -> std::string {
      // A mount namespace of its own needs root's rights. An ordinary user gets them by making a
      // user namespace along with it, where the system allows that.
      if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return "skip: no mount namespace: " + platform::error_text(errno);
      // Making the whole tree private first keeps the new mount from spreading to the namespace
      // the tests run in. The tmpfs goes away with the child's namespace.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("qv-test", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
        return "skip: cannot mount a tmpfs: " + platform::error_text(errno);
      const fs::path file = mount_point / "p.json";
      if (Status s = platform::write_file_atomically(file, std::string(300'000, 'o')); !s)
        return "!first save: " + s.error();
      // The eight characters of killed00 complete a name that a save takes for its own leftover.
      const fs::path stale = mount_point / (platform::temporary_name_prefix("p.json") + "killed00");
      std::ofstream(stale, std::ios::binary) << std::string(600'000, 't');
      // An open descriptor keeps the space of a removed file: only a live save has one.
      const int fd = c.held ? ::open(stale.c_str(), O_RDONLY) : -1;
      // The lock marks the file as a live save's. Without one, the next save may remove the file
      // and gain its space.
      if (c.held && ::flock(fd, LOCK_EX) != 0) return "!cannot lock";
      const Status saved = platform::write_file_atomically(file, std::string(500'000, 'n'));
      const auto now = platform::read_file(file);
      std::string out = saved ? "saved" : "!" + saved.error();
      out += fs::exists(stale) ? ", temporary kept" : ", temporary gone";
      out += ", file " + std::to_string(now ? now->size() : 0);
      if (fd >= 0) ::close(fd);
      return out;
    });
    // The child can only describe why it gave up; skipping has to happen here, in the process that
    // runs the test.
    if (answer.text.starts_with("skip: ")) GTEST_SKIP() << answer.text;
    if (c.error.empty())
      EXPECT_EQ(answer.text, "saved, temporary gone, file 500000");
    else
      EXPECT_EQ(answer.text, "!" + c.error + ", temporary kept, file 300000");
  }
}

// What a replaced file keeps and what it cannot: its extended attributes and access
// control list go over to the new file; a hard link to it keeps the old content.
TEST_F(Files, WhatAReplacedFileKeeps) {
  const fs::path file = dir / "p.json";
  write(file, "old");
  fs::create_hard_link(file, dir / "hard");
  // Not every file system takes user attributes, and without them there is nothing to compare.
  if (::setxattr(file.c_str(), "user.qv.note", "kept", 4, 0) != 0) GTEST_SKIP() << "no extended attributes here";
  // An access control list: owner rw, user 65534 r, group r, mask r, others none.
  const auto acl_entry = [](std::string& acl, std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    acl.append(reinterpret_cast<const char*>(&tag), 2).append(reinterpret_cast<const char*>(&perm), 2);
    acl.append(reinterpret_cast<const char*>(&id), 4);
  };
  std::string acl;
  const std::uint32_t version = 2;
  // The list starts with a four-byte version, and with five entries it is 4 + 5 * 8 = 44 bytes
  // long. The kernel expects the entries in this order of tags; an id of 0xffffffff means that the
  // entry names nobody.
  acl.append(reinterpret_cast<const char*>(&version), 4);
  acl_entry(acl, 0x01, 6, 0xffffffff);   // owner
  acl_entry(acl, 0x02, 4, k_plain_user);  // a named user
  acl_entry(acl, 0x04, 4, 0xffffffff);   // group
  acl_entry(acl, 0x10, 4, 0xffffffff);   // mask
  acl_entry(acl, 0x20, 0, 0xffffffff);   // others
  // A file system without such lists refuses this; the test then goes on with the attribute alone.
  const bool has_acl = ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  struct stat before{};
  // Taken after the list is set, because setting it can change the mode: the group bits then show
  // the list's mask.
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  ASSERT_TRUE(platform::write_file_atomically(file, "new").ok());
  // getxattr adds no terminating zero; the cleared buffer supplies it for the string comparison.
  char value[64] = {};
  EXPECT_EQ(::getxattr(file.c_str(), "user.qv.note", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  if (has_acl) {
    // Room for two more entries than were set, so that a longer list would be read and shown as
    // different instead of failing the call.
    std::string now(acl.size() + 16, '\0');
    const ssize_t n = ::getxattr(file.c_str(), "system.posix_acl_access", now.data(), now.size());
    ASSERT_GT(n, 0);
    now.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(now, acl);
  }
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(*platform::read_file(file), "new");
  EXPECT_EQ(*platform::read_file(dir / "hard"), "old") << "a hard link keeps the old file";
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
  // A program that ends with a non-zero status still counts as a successful run: false gives ok()
  // with exit code 1. The arguments reach the program as given, so $HOME stays text and "x y"
  // stays one argument.
  for (const auto& c : cases) {
    const auto run = platform::run_capturing_output(c.argv);
    ASSERT_TRUE(run.ok()) << c.label << ": " << run.error();
    EXPECT_EQ(run->exit_code, c.exit_code) << c.label;
    EXPECT_EQ(run->output, c.output) << c.label;
  }
  // Here no program runs at all, for want of one by that name or of any name, so the result is an
  // error and not an exit code.
  EXPECT_FALSE(platform::run_capturing_output({"qv-no-such-program"}).ok());
  EXPECT_FALSE(platform::run_capturing_output({}).ok());
}

}  // namespace
}  // namespace qv
