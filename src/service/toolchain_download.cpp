// Downloads, archive extraction and the merge of extracted folders for the toolchain
// installation.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/number_format.h"
#include "base/platform.h"
#include "service/http.h"
#include "service/toolchain_install.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds k_download_timeout{600'000};
constexpr std::size_t k_piece = 8192;
constexpr std::uint64_t k_progress_step = 102'400;

std::string megabytes(std::uint64_t bytes) { return format_fixed(static_cast<double>(bytes) / 1024 / 1024, 1); }

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// An archive entry's name is used below the destination only when it is relative and
// climbs nowhere.
bool is_safe_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Whether a symbolic link entry at `entry` pointing at `target` stays below the
// root, taken by the names alone: the target is relative, and its ".." never climb
// above the root from the entry's folder.
bool link_target_stays_inside(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> folder;
  const auto walk = [&](std::string_view path, bool last_is_name) {
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      const std::string_view part = path.substr(start, end - start);
      start = end + 1;
      if (last_is_name && start > path.size()) break;  // the entry's own name
      if (part.empty() || part == ".") continue;
      if (part != "..") {
        folder.push_back(part);
      } else if (folder.empty()) {
        return false;
      } else {
        folder.pop_back();
      }
    }
    return true;
  };
  return walk(entry, true) && walk(target, false);
}

// Whether `path` (resolved) lies in `root` (resolved) or is it.
bool lies_within(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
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

// copy_dir_recursive below `root`, the folder the copy began with.
Status copy_tree(const fs::path& root, const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // A link where a folder or file is written is replaced, never followed: it could
  // lead anywhere.
  const auto unlink = [&ec](const fs::path& path) {
    std::error_code missing;  // a path that is not there is no link
    if (fs::is_symlink(path, missing)) fs::remove(path, ec);
  };
  unlink(destination);
  if (!ec && !fs::exists(destination, ec)) fs::create_directories(destination, ec);
  if (ec) return fail(ec.message());
  for (const fs::directory_entry& entry : fs::directory_iterator(source, ec)) {
    const fs::path name = entry.path().filename();
    if (name.empty()) return fail("No filename");
    const fs::path target = destination / name;
    if (entry.is_symlink(ec)) {
      // The copy has other folders around it than the source: a link may only lead
      // to what is copied with it.
      const fs::path relative = entry.path().lexically_relative(root);
      const fs::path link = fs::read_symlink(entry.path(), ec);
      if (!ec && !link_target_stays_inside(relative.string(), link.string()))
        return fail("symbolic link " + relative.string() + " points outside " + root.filename().string() + ": " +
                    link.string());
      if (!ec) fs::remove(target, ec);
      if (!ec) fs::copy_symlink(entry.path(), target, ec);
    } else if (entry.is_directory(ec)) {
      if (Status s = copy_tree(root, entry.path(), target); !s) return s;
    } else {
      unlink(target);
      if (!ec) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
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

Status download_file(const std::string& url, const fs::path& destination, const Sender<std::string>& out) {
  out.send("> Downloading " + url + "\n");
  long status = 0;
  int fd = -1;
  int create_error = 0;
  bool write_failed = false;
  std::uint64_t total = 0;  // 0: not announced
  std::uint64_t received = 0;
  std::uint64_t reported_step = 0;
  HttpStreamHandlers handlers{
      [&](long s, std::optional<std::uint64_t> length) {
        status = s;
        if (s < 200 || s > 299) return false;
        if (length && *length > 0) {
          total = *length;
          out.send("# File size: " + megabytes(total) + " MB\n");
        }
        fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) create_error = errno;
        return fd >= 0;
      },
      [&](std::string_view data) {
        if (!write_all(fd, data.data(), data.size())) {
          write_failed = true;
          return false;
        }
        // Progress is counted in pieces of at most 8 KiB, one line per 100 KiB step.
        for (std::size_t done = 0; done < data.size();) {
          const std::size_t n = std::min(data.size() - done, k_piece);
          done += n;
          received += n;
          if (received / k_progress_step > reported_step) {
            reported_step = received / k_progress_step;
            out.send(total > 0 ? "# Downloading... " + megabytes(received) + "/" + megabytes(total) + " MB (" +
                                     format_fixed(static_cast<double>(received) / static_cast<double>(total) * 100, 0) +
                                     "%)\r"
                               : "# Downloading... " + megabytes(received) + " MB\r");
          }
        }
        return true;
      }};
  const HttpStreamResult r = http_get_stream(url, k_download_timeout, handlers);
  auto discard = [&] {
    if (fd >= 0) close(fd);
    std::error_code ec;
    fs::remove(destination, ec);
  };
  if (!r.response_started) return fail("Failed to download file: " + r.error);
  if (status < 200 || status > 299) return fail("Download failed with status: " + std::to_string(status));
  if (fd < 0) return fail("Failed to create download file: " + platform::error_text(create_error));
  if (write_failed) {
    discard();
    return fail("Failed to write to file");
  }
  if (r.end != HttpStreamEnd::Complete) {
    discard();
    return fail("Failed to read from stream: " + r.error);
  }
  if (close(fd) != 0) {
    fd = -1;
    discard();
    return fail("Failed to write to file");
  }
  out.send("# Download complete (" + megabytes(received) + " MB).          \n");
  return ok_status();
}

Status extract_archive(const fs::path& archive_path, const fs::path& destination) {
  // Entries are placed below the resolved destination: the symbolic-link check looks
  // at every folder of the path it is given.
  std::error_code ec;
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return fail("Cannot open " + destination.string() + ": " + ec.message());
  ArchiveReader in;
  DiskWriter disk;
  archive_read_support_format_tar(in.a);
  archive_read_support_format_zip(in.a);
  archive_read_support_filter_gzip(in.a);
  archive_read_support_filter_xz(in.a);
  // The destination is an absolute prefix, so absolute entry names are refused by the
  // name check below rather than by ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS.
  archive_write_disk_set_options(disk.a, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_write_disk_set_standard_lookup(disk.a);
  const std::string name = archive_path.filename().string();
  std::vector<fs::path> links;  // the symbolic links written
  if (archive_read_open_filename(in.a, archive_path.c_str(), 32768) != ARCHIVE_OK)
    return fail(name + ": " + archive_text(in.a));
  while (true) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(name + ": " + archive_text(in.a));
    const char* path = archive_entry_pathname(entry);
    if (!path || !is_safe_entry_path(path))
      return fail(name + ": unsafe entry path " + (path ? std::string(path) : std::string("(unreadable)")));
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_target_stays_inside(path, target))
        return fail(name + ": symbolic link " + path + " points outside the archive: " + (target ? target : "(unreadable)"));
      links.push_back(root / path);
    }
    archive_entry_set_pathname(entry, (root / path).c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      if (!is_safe_entry_path(link)) return fail(name + ": unsafe link target " + link);
      archive_entry_set_hardlink(entry, (root / link).c_str());
    }
    if (archive_write_header(disk.a, entry) < ARCHIVE_WARN) return fail(name + ": " + archive_text(disk.a));
    const void* block;
    std::size_t size;
    la_int64_t offset;
    int data_rc;
    while ((data_rc = archive_read_data_block(in.a, &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(disk.a, block, size, offset) < ARCHIVE_WARN)
        return fail(name + ": " + archive_text(disk.a));
    if (data_rc != ARCHIVE_EOF) return fail(name + ": " + archive_text(in.a));
    if (archive_write_finish_entry(disk.a) < ARCHIVE_WARN) return fail(name + ": " + archive_text(disk.a));
  }
  if (archive_write_close(disk.a) < ARCHIVE_WARN) return fail(name + ": " + archive_text(disk.a));
  // Links that each stay inside can still lead out together ("s" → ".", then "t" →
  // "s/../.."): resolved on disk, every link must end inside. One that does not goes.
  for (const fs::path& link : links) {
    const fs::path resolved = fs::weakly_canonical(link, ec);
    if (!ec && lies_within(resolved, root)) continue;
    fs::remove(link, ec);
    return fail(name + ": symbolic link " + link.lexically_relative(root).string() + " points outside the archive");
  }
  return ok_status();
}

}  // namespace qv
