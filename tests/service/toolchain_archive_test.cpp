// Archive extraction and the merge of extracted folders: what an archive may not do,
// that a refused one leaves its destination as it was, what is skipped, and that holes
// stay holes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "service/toolchain_install.h"
#include "support/test_archives.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ArchiveItem;
using test::file_item;
using test::symlink_item;

// A zip of one local header for `name`, stored, that declares `size` bytes and holds
// none: 30 bytes and the name.
std::string zip_header_without_data(const std::string& name, std::uint32_t size) {
  std::string out;
  // Zip fields are little-endian, so the low byte goes first, and u32 sends its low half first for
  // the same reason.
  const auto u16 = [&](unsigned v) { out += {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  // Signature, version, flags, method 0 for stored, time and date; the next line adds the
  // checksum, both sizes, the name length and the extra length. That is 4 + 10 + 12 + 4 = 30
  // bytes, and "rustc/big" makes it 39.
  u32(0x04034b50), u16(20), u16(0), u16(0), u16(0), u16(0);
  u32(0), u32(size), u32(size), u16(static_cast<unsigned>(name.size())), u16(0);
  return out + name;
}

// Each test gets a root with two sibling folders: archives are unpacked into tools, while outside
// holds a file that must never change. Links in the tests point at outside, so following one would
// show there.
struct Extraction : ::testing::Test {
  void SetUp() override {
    root = fs::temp_directory_path() / ("qv-extract-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(destination());
    fs::create_directories(outside());
    std::ofstream(outside() / "victim") << "safe";
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path destination() const { return root / "tools"; }
  fs::path outside() const { return root / "outside"; }
  fs::path archive(const std::string& name, const std::string& bytes) const {
    // The file is closed at the end of the statement, before anyone opens it. Writing a name again
    // replaces the old content, and the name matters because error messages begin with it.
    std::ofstream(root / name, std::ios::binary) << bytes;
    return root / name;
  }

  // Every name below `folder` with its type and its content or link target.
  static std::vector<std::string> tree_of(const fs::path& folder) {
    std::vector<std::string> lines;
    // The iterator does not descend into linked folders by default, so a link to outside is listed
    // as a link and its content stays out of the result.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      std::string line = e.path().lexically_relative(folder).string();
      // Must be asked first: is_regular_file and is_directory follow a link and would describe its
      // target.
      if (e.is_symlink())
        line += " -> " + fs::read_symlink(e.path()).string();
      else if (e.is_regular_file())
        line += ": " + *platform::read_file(e.path());
      else
        line += e.is_directory() ? "/" : " (other)";
      lines.push_back(line);
    }
    // Folder iteration has no fixed order, so lists are sorted to be comparable.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  fs::path root;
};

TEST_F(Extraction, ARefusedArchiveLeavesItsDestinationAsItWas) {
  // The file's data is 10,000 bytes long, so cutting the archive at byte 6000 lands past the
  // headers and inside the data.
  const std::string plain_tar = test::make_tar(
      {{"t/", "", ArchiveItem::Kind::Folder, 0755}, file_item("t/f", std::string(10000, 'f'))}, test::TarFilter::None);
  std::string noise;  // compresses badly, so a cut falls inside the data
  // A fixed generator with wrapping unsigned arithmetic gives the same bytes on every run. The top
  // eight bits of each state are used.
  for (std::uint32_t x = 1; noise.size() < 200'000;) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string gzip_tar = test::make_tar({file_item("t/f", noise)}, test::TarFilter::Gzip);
  // Sizes are added up over the archive: "a" and a 5 GiB file give 5368709121 bytes, and two files
  // of 3 GiB, each under the limit alone, give 6442450944. Links are judged by where they really
  // lead. "s/.." looks harmless, but s is the root itself, so it means the parent. "../x" is fine
  // inside a/ but climbs once a hard link puts it at the top. In the first s.tar the links come
  // before the bad name, yet the name is reported, so links are judged later than names.
  const struct {
    const char* label;
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"39-byte zip declaring 4 GiB it does not hold", "big.zip", zip_header_without_data("rustc/big", 0xFFFFFFFF),
       "big.zip: rustc/big: Truncated ZIP file data"},
      {"tar cut inside a file", "cut.tar", plain_tar.substr(0, 6000), "cut.tar: t/f: Truncated tar archive"},
      {"tar.gz cut inside a file", "cut.tar.gz", gzip_tar.substr(0, gzip_tar.size() / 2),
       "cut.tar.gz: t/f: truncated gzip input"},
      {"one file above the limit", "huge.tar",
       test::make_tar({file_item("a.txt", "a"), test::sparse_item("huge", "x", std::int64_t{5} << 30)},
                      test::TarFilter::Gzip),
       "huge.tar: unpacked content too large: 5368709121 bytes, the limit is 4 GiB"},
      {"files adding up past the limit", "sum.tar",
       test::make_tar({test::sparse_item("one", "x", std::int64_t{3} << 30),
                       test::sparse_item("two", "x", std::int64_t{3} << 30)},
                      test::TarFilter::Gzip),
       "sum.tar: unpacked content too large: 6442450944 bytes, the limit is 4 GiB"},
      {"links leading out together, then an unsafe name", "s.tar",
       test::make_tar({symlink_item("s", "."), symlink_item("rust", "s/.."), file_item("../bad.txt", "bad")},
                      test::TarFilter::Gzip),
       "s.tar: unsafe entry path ../bad.txt"},
      {"links leading out together", "s.tar",
       test::make_tar({file_item("rust/bin/rustc", "x"), symlink_item("s", "."), symlink_item("up", "s/..")},
                      test::TarFilter::Gzip),
       "s.tar: symbolic link up points outside the archive"},
      {"a hard link to a link, which would climb from its new place", "h.tar",
       test::make_tar({{"a/", "", ArchiveItem::Kind::Folder, 0755}, symlink_item("a/l", "../x"),
                       test::hardlink_item("top", "a/l")},
                      test::TarFilter::Gzip),
       "h.tar: symbolic link top points outside the archive"},
      {"a link through a link already in the destination", "d.tar",
       test::make_tar({symlink_item("l", "mine/victim")}, test::TarFilter::Gzip),
       "d.tar: symbolic link l points outside the archive"},
      {"a good part, then an absolute name", "abs.tar",
       test::make_tar({file_item("a.txt", "a"), file_item("keep.txt", "theirs"), file_item("folder/new.txt", "n"),
                       file_item("/abs", "x")},
                      test::TarFilter::Xz),
       "abs.tar: unsafe entry path /abs"},
      {"read-only and closed folders, then an unsafe name", "ro.tar",
       test::make_tar({{"ro/", "", ArchiveItem::Kind::Folder, 0500}, file_item("ro/f", "x"),
                       {"ro/shut/", "", ArchiveItem::Kind::Folder, 0000}, file_item("ro/shut/g", "y"),
                       file_item("../bad.txt", "bad")},
                      test::TarFilter::None),
       "ro.tar: unsafe entry path ../bad.txt"},
      {"zip with a link to an outside folder", "l.zip",
       test::make_zstd_zip({file_item("a.txt", "a"), symlink_item("lib", outside().string())}),
       "l.zip: symbolic link lib points outside the archive: " + outside().string()},
  };
  // These names also occur in the archives below, so a partial merge would show as a changed
  // keep.txt or a new file in folder. The link "mine" leads outside and is what the d.tar case
  // tries to go through.
  std::ofstream(destination() / "keep.txt") << "mine";
  fs::create_directories(destination() / "folder");
  std::ofstream(destination() / "folder/old.txt") << "old";
  fs::create_symlink(outside(), destination() / "mine");
  // One snapshot serves all rows, because a refused archive must leave nothing behind for the next
  // one to find.
  const std::vector<std::string> before = tree_of(destination());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Status s = extract_archive(archive(c.name, c.bytes), destination());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
    // Compares names, types, contents and link targets, so even one extracted file, such as the
    // harmless a.txt in some rows, fails the check.
    EXPECT_EQ(tree_of(destination()), before);
    EXPECT_EQ(tree_of(outside()), std::vector<std::string>{"victim: safe"});
  }
}

// Regular files, folders and links land; a FIFO and a device do not, though the
// tests may run as root; the root's own entry changes nothing.
TEST_F(Extraction, OnlyFilesFoldersAndLinksAreExtracted) {
  // The "./" entry carries mode 0500. If it were applied, the destination would lose its owner's
  // write permission, which the last check of this test looks at.
  const fs::path archived = archive(
      "mixed.tar.gz",
      test::make_tar({{"./", "", ArchiveItem::Kind::Folder, 0500},
                      {"pipe", "", ArchiveItem::Kind::Fifo},
                      {"mem", "", ArchiveItem::Kind::CharDevice},
                      file_item("ok.txt", "ok"),
                      {"d/", "", ArchiveItem::Kind::Folder, 0755},
                      {"d/pipe", "", ArchiveItem::Kind::Fifo},
                      symlink_item("d/l", "../ok.txt"),
                      test::hardlink_item("d/h", "ok.txt")},
                     test::TarFilter::Gzip));
  ASSERT_TRUE(extract_archive(archived, destination())) << "";
  EXPECT_EQ(tree_of(destination()), (std::vector<std::string>{"d/", "d/h: ok", "d/l -> ../ok.txt", "ok.txt: ok"}));
  // Same content would not prove a hard link; equivalent() is true only if both names refer to the
  // same file.
  EXPECT_TRUE(fs::equivalent(destination() / "d/h", destination() / "ok.txt"));
  EXPECT_EQ(fs::status(destination()).permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

// A folder of the archive merges with one already there; a file replaces a file; a
// link where a folder goes is replaced, never followed.
TEST_F(Extraction, AnArchiveMergesIntoItsDestination) {
  // One entry for each way to meet existing content: a file the archive does not name, one it
  // replaces, a folder it adds to, and a link standing where it needs a folder.
  std::ofstream(destination() / "keep.txt") << "mine";
  std::ofstream(destination() / "replace.txt") << "old";
  fs::create_directories(destination() / "folder");
  std::ofstream(destination() / "folder/old.txt") << "old";
  fs::create_symlink(outside(), destination() / "linked");
  const fs::path archived =
      archive("merge.tar.xz", test::make_tar({file_item("replace.txt", "new"), file_item("folder/new.txt", "new"),
                                              file_item("linked/inside.txt", "new")},
                                             test::TarFilter::Xz));
  ASSERT_TRUE(extract_archive(archived, destination()));
  // "linked/" appears as a real folder here. Had the link been kept, its line would read "linked
  // -> " and a target.
  EXPECT_EQ(tree_of(destination()),
            (std::vector<std::string>{"folder/", "folder/new.txt: new", "folder/old.txt: old", "keep.txt: mine",
                                      "linked/", "linked/inside.txt: new", "replace.txt: new"}));
  EXPECT_EQ(tree_of(outside()), std::vector<std::string>{"victim: safe"});
}

// A sparse file of 1.2 GB is unpacked and merged without writing its holes: one that
// libarchive wrote (data, then a hole) and one of GNU tar's (a hole, then data).
TEST_F(Extraction, HolesStayHoles) {
  constexpr std::int64_t k_size = 1'200'000'000;
  const fs::path source = root / "sparse-source";
  fs::create_directories(source / "lib");
  {
    // Writes five bytes at offset 1000. The stream closes at the end of the statement, so the
    // resize then extends a finished file to its full size without writing data.
    std::ofstream(source / "lib/big", std::ios::binary).seekp(1000) << "hello";
    fs::resize_file(source / "lib/big", k_size);
  }
  // With -C the names in the archive start at lib, the same "lib/big" as in the archive that
  // make_tar builds.
  const auto gnu_tar = platform::run_capturing_output(
      {"tar", "--sparse", "-czf", (root / "gnu.tar.gz").string(), "-C", source.string(), "lib"});
  ASSERT_TRUE(gnu_tar && gnu_tar->exit_code == 0) << (gnu_tar ? gnu_tar->errors : gnu_tar.error());
  // The two files hold "hello" at different places: at offset 0 in the first and at 1000 in the
  // second. Both heads are 1005 bytes long, enough to show data and zeros in their right order.
  const struct {
    const char* label;
    fs::path archive;
    std::string head;  // the first bytes of the file
  } cases[] = {
      {"libarchive", archive("pax.tar.gz", test::make_tar({test::sparse_item("lib/big", "hello", k_size)},
                                                          test::TarFilter::Gzip)),
       "hello" + std::string(1000, '\0')},
      {"GNU tar", root / "gnu.tar.gz", std::string(1000, '\0') + "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both folders start afresh for each archive, so a file from the previous case cannot satisfy
    // the checks.
    fs::remove_all(destination());
    fs::create_directories(destination());
    fs::remove_all(root / "merged");
    ASSERT_TRUE(extract_archive(c.archive, destination()));
    // The copy is tested on the extracted result, since merging must keep the holes as well as
    // unpacking does.
    ASSERT_TRUE(copy_dir_recursive(destination() / "lib", root / "merged"));
    for (const fs::path& file : {destination() / "lib/big", root / "merged/big"}) {
      SCOPED_TRACE(file.string());
      struct stat st{};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, k_size);
      // st_blocks counts units of 512 bytes whatever the file system's own block size. Less than 1
      // MiB in use for a file of 1.2 GB means that the holes take no space.
      EXPECT_LT(st.st_blocks * 512, 1 << 20) << "holes written out";
      std::ifstream in(file, std::ios::binary);
      // Filled with 'x', so that a short read cannot pass for the zeros of a hole.
      std::string head(c.head.size(), 'x');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      EXPECT_EQ(head, c.head);
    }
  }
}

// The merge itself, into a folder whose links lead outside.
TEST(CopyDirRecursive, NeverFollowsALinkInTheDestination) {
  const fs::path root = fs::temp_directory_path() / ("qv-copy-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "source/folder");
  fs::create_directories(root / "outside");
  fs::create_directories(root / "destination");
  std::ofstream(root / "outside/victim") << "safe";
  std::ofstream(root / "source/file") << "new";
  std::ofstream(root / "source/folder/inner") << "new";
  // Three places for a link: where a file goes, where a folder goes, and the destination itself.
  // Writing through the first would change victim; through the others it would create files in
  // outside.
  fs::create_symlink(root / "outside/victim", root / "destination/file");
  fs::create_symlink(root / "outside", root / "destination/folder");
  fs::create_symlink(root / "outside", root / "linked-destination");
  for (const fs::path& destination : {root / "destination", root / "linked-destination"}) {
    SCOPED_TRACE(destination.filename().string());
    ASSERT_TRUE(copy_dir_recursive(root / "source", destination));
    // The linked destination has to be replaced by a real folder; copying into its target would
    // leave the link in place.
    EXPECT_FALSE(fs::is_symlink(destination));
    EXPECT_EQ(*platform::read_file(destination / "file"), "new");
    EXPECT_EQ(*platform::read_file(destination / "folder/inner"), "new");
    // The source files all hold "new", so "safe" here proves that the copy replaced the link
    // instead of writing through it.
    EXPECT_EQ(*platform::read_file(root / "outside/victim"), "safe");
    EXPECT_FALSE(fs::exists(root / "outside/inner"));
    EXPECT_FALSE(fs::exists(root / "outside/file"));
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace qv
