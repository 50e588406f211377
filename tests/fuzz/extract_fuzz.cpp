// Toolchain archives, as the installation unpacks them and then merges their folders
// into the tools folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "fuzz/fuzz_target.h"
#include "service/toolchain_install.h"
#include "support/test_archives.h"

namespace qv::fuzz {

namespace fs = std::filesystem;

std::vector<std::string> seeds() {
  using test::ArchiveItem;
  using test::file_item;
  using test::symlink_item;
  const std::vector<ArchiveItem> component = {
      {"rustc-1/", "", ArchiveItem::Kind::Folder, 0755},
      file_item("rustc-1/rustc/bin/rustc", "#!/bin/sh\n", 0755),
      file_item("rustc-1/rustc/lib/librustc.so", std::string(3000, 's')),
      symlink_item("rustc-1/rustc/lib/current", "librustc.so"),
      test::hardlink_item("rustc-1/rustc/bin/rustdoc", "rustc-1/rustc/bin/rustc"),
  };
  std::string zip_without_data = {'P', 'K', 3, 4, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  zip_without_data += std::string(8, '\xff') + std::string{9, 0, 0, 0} + "rustc/big";
  const std::string tar = test::make_tar(component, test::TarFilter::None);
  return {
      test::make_tar(component, test::TarFilter::Gzip),
      test::make_tar(component, test::TarFilter::Xz),
      tar,
      tar.substr(0, 1500),
      test::make_zstd_zip(component),
      zip_without_data,
      test::make_tar({test::sparse_item("rustc/lib/big", "hello", 1'200'000'000)}, test::TarFilter::Gzip),
      test::make_tar({symlink_item("s", "."), symlink_item("rust", "s/.."), file_item("../bad.txt", "bad")},
                     test::TarFilter::Gzip),
      test::make_tar({{"rustc/pipe", "", ArchiveItem::Kind::Fifo},
                      {"rustc/mem", "", ArchiveItem::Kind::CharDevice},
                      file_item("rustc/ok", "ok")},
                     test::TarFilter::None),
  };
}

namespace {

// Removes `path` with everything in it, read-only folders too.
void clear(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (it->symlink_status(ec).type() == fs::file_type::directory) ::chmod(it->path().c_str(), 0700);
  fs::remove_all(path, ec);
}

// This process's own folder for the archive, what it unpacks to and the merge: in
// memory (/dev/shm) where it can be, as every input makes and removes files, which
// a disk file system may well make a hundred times slower.
const fs::path& sandbox() {
  // Never destroyed: the clean-up at exit uses it.
  static const fs::path* const folder = [] {
    const std::string name = "quorvane-fuzz-extract-" + std::to_string(::getuid()) + "-" + std::to_string(::getpid());
    auto* f = new fs::path(fs::path("/dev/shm") / name);
    if (::mkdir(f->c_str(), 0700) != 0) {
      const auto base = platform::private_temp_folder();
      *f = (base ? *base : fs::temp_directory_path()) / name;
      fs::remove_all(*f);
      fs::create_directories(*f);
    }
    std::atexit([] { clear(sandbox()); });
    return f;
  }();
  return *folder;
}

bool lies_within(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// What a walk through an extracted or merged folder found.
struct TreeSizes {
  std::uint64_t bytes = 0;   // the sizes of the files, holes included
  std::uint64_t blocks = 0;  // what they occupy on disk, in 512-byte blocks
  std::size_t entries = 0;
};

// What a walk found, in walk order: each entry's path and whether it is a folder.
using Found = std::vector<std::pair<fs::path, bool>>;

// Checks the entries of the folder open as `dir` (at `path`) and below: only regular
// files, folders and links that end inside `folder`. Reads the folder with getdents64
// and looks at entries relative to it: every input pays for this walk.
bool check_below(int dir, const fs::path& path, const fs::path& folder, TreeSizes& sizes,
                 std::optional<fs::path>& root, Found& found) {
  std::vector<std::string> names;
  alignas(dirent64) char buffer[8192];
  for (ssize_t n; (n = ::getdents64(dir, buffer, sizeof buffer)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      at += e->d_reclen;
    }
  bool complete = true;
  for (const std::string& name : names) {
    const fs::path entry = path / name;
    struct stat st{};
    check(::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0, "an entry that cannot be looked at");
    check(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode), "a device, FIFO or socket was made");
    found.emplace_back(entry, S_ISDIR(st.st_mode));
    if (S_ISREG(st.st_mode)) {
      sizes.bytes += static_cast<std::uint64_t>(st.st_size);
      sizes.blocks += static_cast<std::uint64_t>(st.st_blocks);
    } else if (S_ISLNK(st.st_mode)) {
      std::error_code resolving;
      const fs::path resolved = fs::weakly_canonical(entry, resolving);
      if (!root) root = fs::canonical(folder);
      check(resolving || lies_within(resolved, *root), "a link leads out");
    } else {
      // A folder the archive made read-only or closed is opened up before the walk enters it.
      if ((st.st_mode & 0700) != 0700) ::fchmodat(dir, name.c_str(), 0700, 0);
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      complete &= sub >= 0 && check_below(sub, entry, folder, sizes, root, found);
      if (sub >= 0) ::close(sub);
    }
  }
  return complete;
}

// Checks `folder` as check_below does, then empties it.
TreeSizes check_and_clear(const fs::path& folder) {
  TreeSizes sizes;
  std::optional<fs::path> root;  // resolved when a link needs it
  Found found;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool removed = dir >= 0 && check_below(dir, folder, folder, sizes, root, found);
  if (dir >= 0) ::close(dir);
  sizes.entries = found.size();
  // Removed from the list, the deepest first: the links were all followed before.
  for (auto entry = found.rbegin(); entry != found.rend(); ++entry)
    removed &= (entry->second ? ::rmdir(entry->first.c_str()) : ::unlink(entry->first.c_str())) == 0;
  if (!removed) {
    clear(folder);
    fs::create_directories(folder);
  }
  return sizes;
}

}  // namespace

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  namespace fs = std::filesystem;
  const fs::path& box = fuzz::sandbox();
  const fs::path archive = box / "input";
  const fs::path unpacked = box / "unpacked";
  const fs::path merged = box / "merged";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fs::create_directories(unpacked);

  if (!extract_archive(archive, unpacked)) {
    fuzz::check(fuzz::check_and_clear(unpacked).entries == 0, "a refused archive left something behind");
    return 0;
  }
  // The merge step: every top folder merged into one, as the components are.
  bool any = false;
  for (const fs::directory_entry& top : fs::directory_iterator(unpacked))
    if (top.is_directory() && !top.is_symlink()) any |= copy_dir_recursive(top.path(), merged).ok();
  const fuzz::TreeSizes extracted = fuzz::check_and_clear(unpacked);
  fuzz::check(extracted.bytes <= k_unpack_limit, "more unpacked than the limit");
  if (fs::exists(merged)) {
    const fuzz::TreeSizes copied = fuzz::check_and_clear(merged);
    if (any) fuzz::check(copied.blocks <= extracted.blocks + 64, "the merge wrote holes out");
  }
  return 0;
}
