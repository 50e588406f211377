// Archive extraction and the merge of extracted folders for the toolchain
// installation.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "service/toolchain_install.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The parts of a slash-separated path, empty ones and "." left out.
std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// An archive entry's name is used below the destination only when it is relative and
// climbs nowhere.
bool is_safe_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  const std::vector<std::string> parts = path_parts(name);
  return std::find(parts.begin(), parts.end(), "..") == parts.end();
}

// Whether a symbolic link entry at `entry` pointing at `target` stays below the
// root, taken by the names alone: the target is relative, and its ".." never climb
// above the root from the entry's folder.
bool link_target_stays_inside(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> folder = path_parts(entry);
  if (!folder.empty()) folder.pop_back();  // the entry's own name
  for (const std::string& part : path_parts(target)) {
    if (part != "..") {
      folder.push_back(part);
    } else if (folder.empty()) {
      return false;
    } else {
      folder.pop_back();
    }
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// Whether the symbolic link at `link` (relative to the folders) ends inside the tree
// that `unpacked` becomes once merged into `destination`, followed as the kernel
// follows it: a name is looked up in `unpacked` first, then in `destination`. From
// the first name that is not there (or is no folder) on, the rest is taken by name.
bool link_leads_inside(const fs::path& unpacked, const fs::path& destination, const fs::path& link) {
  constexpr int k_max_links = 40;  // as the kernel allows in one path lookup
  std::vector<std::string> done = path_parts(link.parent_path().string());
  std::deque<std::string> todo;
  int hops = 0;
  const auto follow = [&](const fs::path& at) {
    std::error_code ec;
    const std::string target = fs::read_symlink(at, ec).string();
    if (ec || target.empty() || target.front() == '/' || ++hops > k_max_links) return false;
    const std::vector<std::string> parts = path_parts(target);
    todo.insert(todo.begin(), parts.begin(), parts.end());
    return true;
  };
  if (!follow(unpacked / link)) return false;
  bool by_name = false;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      if (done.empty()) return false;
      done.pop_back();
      continue;
    }
    if (!by_name) {
      const std::string relative = joined(done) + (done.empty() ? "" : "/") + part;
      struct stat st{};
      fs::path at = unpacked / relative;
      bool there = lstat(at.c_str(), &st) == 0;
      if (!there) {
        at = destination / relative;
        there = lstat(at.c_str(), &st) == 0;
      }
      if (there && S_ISLNK(st.st_mode)) {
        if (!follow(at)) return false;
        continue;
      }
      by_name = !there || (!S_ISDIR(st.st_mode) && !todo.empty());
    }
    done.push_back(std::move(part));
  }
  return true;
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

// Unpacks `archive_path` below the empty folder `root`, which is merged into
// `destination` afterwards.
Status unpack(const fs::path& archive_path, const fs::path& root, const fs::path& destination,
              const TransferCancelled& cancelled) {
  const auto called_off = [&] { return cancelled && cancelled(); };
  const std::string name = archive_path.filename().string();
  bool made_links = false;  // a hard link can only name a link the archive made too
  ArchiveReader in;
  archive_read_support_format_tar(in.a);
  archive_read_support_format_zip(in.a);
  archive_read_support_filter_gzip(in.a);
  archive_read_support_filter_xz(in.a);
  if (archive_read_open_filename(in.a, archive_path.c_str(), 32768) != ARCHIVE_OK)
    return fail(name + ": " + archive_text(in.a));
  {
    DiskWriter disk;
    // The root is an absolute prefix, so absolute entry names are refused by the name
    // check below rather than by ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS.
    archive_write_disk_set_options(disk.a, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(disk.a);
    std::uint64_t unpacked = 0;  // the sizes of the files so far, holes included
    while (true) {
      if (called_off()) return fail("Cancelled");
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(in.a, &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return fail(name + ": " + archive_text(in.a));
      const char* path = archive_entry_pathname(entry);
      if (!path || !is_safe_entry_path(path))
        return fail(name + ": unsafe entry path " + (path ? std::string(path) : std::string("(unreadable)")));
      // Regular files, folders and links only: a device, FIFO or socket is skipped, and
      // so is the root folder itself ("./").
      const char* hardlink = archive_entry_hardlink(entry);
      const auto type = archive_entry_filetype(entry);
      if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue;
      if (path_parts(path).empty()) continue;
      if (!hardlink && type == AE_IFLNK) {
        made_links = true;
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_target_stays_inside(path, target))
          return fail(name + ": symbolic link " + path + " points outside the archive: " +
                      (target ? target : "(unreadable)"));
      }
      const std::string entry_name = path;
      archive_entry_set_pathname(entry, (root / entry_name).c_str());
      if (hardlink) {
        if (!is_safe_entry_path(hardlink)) return fail(name + ": unsafe link target " + hardlink);
        archive_entry_set_hardlink(entry, (root / hardlink).c_str());
      }
      // The declared size is a claim: it counts against the limit before anything is
      // written, and the data must then fill it.
      const bool sized = type == AE_IFREG && archive_entry_size_is_set(entry) != 0;
      const std::uint64_t declared =
          sized ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
      if (declared > k_unpack_limit - unpacked)
        return fail(platform::too_large_text(name + ": unpacked content", unpacked + declared, k_unpack_limit));
      if (archive_write_header(disk.a, entry) < ARCHIVE_WARN)
        return fail(name + ": " + entry_name + ": " + archive_text(disk.a));
      const void* block;
      std::size_t size;
      la_int64_t offset;
      int data_rc;
      std::uint64_t end = 0;  // where the data read so far ends
      while ((data_rc = archive_read_data_block(in.a, &block, &size, &offset)) == ARCHIVE_OK) {
        if (called_off()) return fail("Cancelled");
        if (offset < 0) return fail(name + ": " + entry_name + ": data at a negative offset");
        const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + size;
        // Data past the declared size is not written; without one, the limit holds.
        if (!sized && block_end > k_unpack_limit - unpacked)
          return fail(platform::too_large_text(name + ": unpacked content", unpacked + block_end, k_unpack_limit));
        end = std::max(end, sized ? std::min(block_end, declared) : block_end);
        if (archive_write_data_block(disk.a, block, size, offset) < ARCHIVE_WARN)
          return fail(name + ": " + entry_name + ": " + archive_text(disk.a));
      }
      if (data_rc != ARCHIVE_EOF) return fail(name + ": " + entry_name + ": " + archive_text(in.a));
      // A sparse entry lists its holes; any other ends where its data ends.
      if (sized && end < declared && archive_entry_sparse_count(entry) == 0)
        return fail(name + ": " + entry_name + " is cut short: " + std::to_string(end) + " of its " +
                    std::to_string(declared) + " bytes are there");
      unpacked += sized ? declared : end;
      if (archive_write_finish_entry(disk.a) < ARCHIVE_WARN)
        return fail(name + ": " + entry_name + ": " + archive_text(disk.a));
    }
    if (archive_write_close(disk.a) < ARCHIVE_WARN) return fail(name + ": " + archive_text(disk.a));
  }
  // Links that each stay inside can still lead out together ("s" → ".", then "t" →
  // "s/../.."), and so can a hard link to a link: followed on disk, every link must
  // end inside.
  if (!made_links) return ok_status();
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path link = it->path().lexically_relative(root);
    if (!link_leads_inside(root, destination, link))
      return fail(name + ": symbolic link " + link.string() + " points outside the archive");
  }
  if (ec) return fail(name + ": " + ec.message());
  return ok_status();
}

// Moves what `from` holds into `to`: a folder into a folder of the same name merges
// with it, anything else takes the place of what has its name (a link there is
// replaced, never followed).
Status move_into(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) names.push_back(e.path().filename());
  if (ec) return fail(ec.message());
  for (const fs::path& name : names) {
    const fs::path source = from / name;
    const fs::path target = to / name;
    struct stat moving{}, there{};
    if (lstat(source.c_str(), &moving) != 0) return fail(platform::error_text(errno));
    if (S_ISDIR(moving.st_mode) && lstat(target.c_str(), &there) == 0) {
      if (S_ISDIR(there.st_mode)) {
        chmod(source.c_str(), 0700);  // what moves out of a folder the archive made read-only
        if (Status s = move_into(source, target); !s) return s;
        continue;
      }
      if (unlink(target.c_str()) != 0) return fail(platform::path_text(target) + ": " + platform::error_text(errno));
    }
    if (rename(source.c_str(), target.c_str()) != 0)
      return fail(platform::path_text(target) + ": " + platform::error_text(errno));
  }
  return ok_status();
}

// Empties the folder open as `folder` (which it closes), opening each folder below
// once; folders the archive made read-only or closed are opened up first. False when
// something stays.
bool remove_contents(int folder) {
  DIR* d = fdopendir(folder);
  if (!d) {
    close(folder);
    return false;
  }
  std::vector<std::pair<std::string, bool>> names;  // whether a folder, if known
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name, e->d_type == DT_DIR);
  }
  const int at = dirfd(d);
  bool opened_up = false;
  bool removed = true;
  for (const auto& [name, is_folder] : names) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      int rc = is_folder ? -1 : unlinkat(at, name.c_str(), 0);
      if (rc != 0 && (is_folder || errno == EISDIR)) {
        int sub = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 && errno == EACCES && fchmodat(at, name.c_str(), 0700, 0) == 0)
          sub = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        rc = sub >= 0 && remove_contents(sub) ? unlinkat(at, name.c_str(), AT_REMOVEDIR) : -1;
      }
      if (rc == 0) break;
      // The folder itself may be read-only: opened up once, then tried again.
      if (attempt == 1 || opened_up || (errno != EACCES && errno != EPERM) || fchmod(at, 0700) != 0) {
        removed = false;
        break;
      }
      opened_up = true;
    }
  }
  closedir(d);
  return removed;
}

// Removes `path` with everything in it, folders the archive made read-only too.
void remove_tree(const fs::path& path) {
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0 && remove_contents(folder) && rmdir(path.c_str()) == 0) return;
  // What the pass could not remove: the library's way, as a last try.
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Copies bytes [at, end) of `in` to the same place in `out`; 0 or an errno.
int copy_range(int in, int out, off_t at, off_t end) {
  bool in_kernel = true;
  char buffer[65536];
  while (at < end) {
    const auto want = static_cast<std::size_t>(end - at);
    ssize_t n;
    if (in_kernel) {
      off_t from_at = at, to_at = at;
      n = copy_file_range(in, &from_at, out, &to_at, want, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      n = pread(in, buffer, std::min(want, sizeof buffer), at);
      if (n > 0 && pwrite(out, buffer, static_cast<std::size_t>(n), at) != n) return errno ? errno : EIO;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;  // the file shrank meanwhile
    at += n;
  }
  return 0;
}

// Copies the regular file `from` to `to` with its permission bits, an existing file
// overwritten; holes stay holes.
Status copy_regular_file(const fs::path& from, const fs::path& to) {
  const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return fail(platform::error_text(errno));
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (out < 0) {
    const int err = errno;
    close(in);
    return fail(platform::error_text(err));
  }
  const int copied = [&] {
    struct stat st{};
    if (fstat(in, &st) != 0) return errno;
    if (ftruncate(out, st.st_size) != 0) return errno;
    for (off_t at = 0; at < st.st_size;) {
      off_t data = lseek(in, at, SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // only a hole is left
      if (data < 0) data = at;                 // holes cannot be found here: all of it
      off_t hole = lseek(in, data, SEEK_HOLE);
      if (hole < 0) hole = st.st_size;
      if (const int err = copy_range(in, out, data, hole)) return err;
      at = hole;
    }
    return fchmod(out, st.st_mode & 07777) != 0 ? errno : 0;
  }();
  close(in);
  const int closed = close(out) != 0 ? errno : 0;
  if (copied || closed) return fail(platform::error_text(copied ? copied : closed));
  return ok_status();
}

// copy_dir_recursive below `root`, the folder the copy began with.
Status copy_tree(const fs::path& root, const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // A link where a folder or file is written is replaced, never followed: it could
  // lead anywhere.
  const auto unlink = [&ec](const fs::path& path) {
    std::error_code missing;  // a path that is not there is no link
    if (fs::is_symlink(path, missing)) fs::remove(path, ec);
  };
  struct stat there{};
  const bool exists = lstat(destination.c_str(), &there) == 0;
  if (exists && S_ISLNK(there.st_mode)) fs::remove(destination, ec);
  if (!ec && (!exists || S_ISLNK(there.st_mode))) fs::create_directories(destination, ec);
  if (ec) return fail(ec.message());
  for (const fs::directory_entry& entry : fs::directory_iterator(source, ec)) {
    const fs::path name = entry.path().filename();
    if (name.empty()) return fail("No filename");
    const fs::path target = destination / name;
    const fs::file_type type = entry.symlink_status(ec).type();
    if (type == fs::file_type::symlink) {
      // The copy has other folders around it than the source: a link may only lead
      // to what is copied with it.
      const fs::path relative = entry.path().lexically_relative(root);
      const fs::path link = fs::read_symlink(entry.path(), ec);
      if (!ec && !link_target_stays_inside(relative.string(), link.string()))
        return fail("symbolic link " + relative.string() + " points outside " + root.filename().string() + ": " +
                    link.string());
      if (!ec) fs::remove(target, ec);
      if (!ec) fs::copy_symlink(entry.path(), target, ec);
    } else if (type == fs::file_type::directory) {
      if (Status s = copy_tree(root, entry.path(), target); !s) return s;
    } else if (type == fs::file_type::regular) {
      unlink(target);
      if (!ec)
        if (Status s = copy_regular_file(entry.path(), target); !s) return s;
    }
    if (ec) return fail(ec.message());
  }
  if (ec) return fail(ec.message());
  return ok_status();
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  return copy_tree(source, source, destination);
}

Status extract_archive(const fs::path& archive_path, const fs::path& destination, const TransferCancelled& cancelled) {
  // Entries are placed below a resolved folder: the symbolic-link check looks at every
  // folder of the path it is given.
  std::error_code ec;
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return fail("Cannot open " + destination.string() + ": " + ec.message());
  // Unpacked into a new folder of its own first, so that a refused archive goes with
  // it and leaves the destination as it was.
  std::string folder = (root / ".qv-unpack-XXXXXX").string();
  if (!mkdtemp(folder.data()))
    return fail("Cannot unpack into " + platform::path_text(root) + ": " + platform::error_text(errno));
  Status extracted = unpack(archive_path, folder, root, cancelled);
  if (extracted) extracted = move_into(folder, root);
  if (::rmdir(folder.c_str()) != 0) remove_tree(folder);  // empty once all of it moved
  return extracted;
}

}  // namespace qv
