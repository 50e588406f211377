#include "base/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "base/number_format.h"
#include "base/text.h"

extern char** environ;

namespace qv::platform {

std::string error_text(int err) { return std::strerror(err); }

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

fs::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

static fs::path xdg_folder(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v && fs::path(v).is_absolute()) return v;
  fs::path home = home_folder();
  return home.empty() ? fs::path() : home / fallback;
}

fs::path config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }
fs::path data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

namespace {

// Whether `dir` is a folder (not a link) owned by this user that no one else may enter.
bool private_folder(const fs::path& dir) {
  struct stat st{};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<fs::path> private_user_folder(std::string_view name) {
  fs::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && fs::path(runtime).is_absolute() &&
                                                             private_folder(runtime))
    base = runtime;
  else
    base = xdg_folder("XDG_CACHE_HOME", ".cache");
  if (base.empty()) return fail("this user has no home folder for " + std::string(name));
  std::error_code ec;
  fs::create_directories(base, ec);  // the cache home, when missing; the user's own
  const fs::path dir = base / fs::path(name);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Cannot create " + path_text(dir) + ": " + error_text(errno));
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return fail("Cannot inspect " + path_text(dir) + ": " + error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return fail(path_text(dir) + " is not a folder owned by this user");
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
    return fail("Cannot protect " + path_text(dir) + ": " + error_text(errno));
  return dir;
}

Result<fs::path> private_temp_folder() {
  const char* base = std::getenv("TMPDIR");
  fs::path root = (base && *base) ? fs::path(base) : fs::path("/tmp");
  fs::path dir = root / ("quorvane-" + std::to_string(getuid()));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Cannot create " + dir.string() + ": " + error_text(errno));
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return fail("Cannot inspect " + dir.string() + ": " + error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return fail(dir.string() + " is not a folder owned by this user");
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0)
    return fail("Cannot protect " + dir.string() + ": " + error_text(errno));
  return dir;
}

namespace {

// The file that a write to `path` replaces: `path` itself, or where its chain of
// symbolic links ends (a file that need not exist yet).
Result<fs::path> final_link_target(fs::path path) {
  constexpr int k_max_links = 40;  // as the kernel allows in one path lookup
  for (int hops = 0; hops < k_max_links; ++hops) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return fail(ec.message());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return fail(error_text(ELOOP));
}

// A write's temporary file: open for writing and locked until it is renamed over its
// file or removed, which tells a live write's temporary file from one that a killed
// process left behind. `path` is empty while the file has no name yet.
struct TemporaryFile {
  int fd = -1;
  fs::path path;
};

bool is_temporary_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// `prefix` and eight random letters or digits.
std::string random_temporary_name(const std::string& prefix) {
  static constexpr char k_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Drawn afresh from the system for each name: forked processes share no sequence.
  std::random_device random;
  std::uint64_t bits = (std::uint64_t{random()} << 32) | random();
  std::string name = prefix;
  for (int i = 0; i < 8; ++i, bits /= 36) name += k_letters[bits % 36];
  return name;
}

// Whether `name` is one that random_temporary_name gives for `prefix`: the only files
// a write ever removes besides its own.
bool is_own_temporary(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 8 && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), is_temporary_letter);
}

Status lock_exclusively(int fd) {
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return fail(error_text(errno));
  return ok_status();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A new named file `prefix`… in `dir`, for file systems without unnamed files. Another
// write's clean-up may take it for stale between its creation and the lock; then it
// is gone once the lock is held, and another is made.
Result<TemporaryFile> create_named_temporary(const fs::path& dir, const std::string& prefix, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = dir / random_temporary_name(prefix);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(error_text(errno));
    }
    if (Status locked = lock_exclusively(fd); !locked) {
      close(fd);
      unlink(path.c_str());
      return fail(locked.error());
    }
    struct stat held{}, named{};
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && same_file(held, named))
      return TemporaryFile{fd, std::move(path)};
    close(fd);
  }
  return fail(error_text(EEXIST));
}

// Whether unnamed files can be given a name through /proc.
bool can_name_unnamed_files() {
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  return proc;
}

// A temporary file in `dir` with `mode` (less the umask), locked before any other
// process can see it: an unnamed file, named only once it is written; where the file
// system has none, a named one.
Result<TemporaryFile> open_temporary(const fs::path& dir, const std::string& prefix, mode_t mode) {
  if (can_name_unnamed_files()) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (Status locked = lock_exclusively(fd); !locked) {
        close(fd);
        return fail(locked.error());
      }
      return TemporaryFile{fd, {}};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(error_text(errno));
  }
  return create_named_temporary(dir, prefix, mode);
}

// Gives the written, still locked unnamed file its temporary name in `dir`.
Status name_temporary(TemporaryFile& temporary, const fs::path& dir, const std::string& prefix) {
  const std::string self = "/proc/self/fd/" + std::to_string(temporary.fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = dir / random_temporary_name(prefix);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary.path = std::move(path);
      return ok_status();
    }
    if (errno != EEXIST) return fail(error_text(errno));
  }
  return fail(error_text(EEXIST));
}

// Removes the temporary files of `prefix` in `dir` that are provably stale: regular
// files of this user that no write holds, removed while locked and only when the name
// still leads to the file locked.
void remove_stale_temporaries(const fs::path& dir, const std::string& prefix) {
  DIR* listing = opendir(dir.c_str());
  if (!listing) return;
  const int dfd = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    if (!is_own_temporary(entry->d_name, prefix)) continue;
    const int fd = openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held{}, named{};
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(held, named))
      unlinkat(dfd, entry->d_name, 0);
    close(fd);
  }
  closedir(listing);
}

// Carries the extended attributes of `from` (access control lists among them) over to
// `fd`, as far as the file system and the user's rights allow. A file capability is
// not carried: it was granted to the old content, and the kernel drops it whenever a
// file is written.
void copy_extended_attributes(const fs::path& from, int fd) {
  const ssize_t listed = llistxattr(from.c_str(), nullptr, 0);
  if (listed <= 0) return;
  std::string names(static_cast<std::size_t>(listed), '\0');
  const ssize_t length = llistxattr(from.c_str(), names.data(), names.size());
  if (length <= 0) return;
  names.resize(static_cast<std::size_t>(length));
  std::string value;
  for (std::size_t start = 0; start < names.size();) {
    const std::string name = names.c_str() + start;
    start += name.size() + 1;
    if (name.empty() || name == "security.capability") continue;
    const ssize_t size = lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) (void)fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0);
  }
}

// Writes all of `bytes` to `fd`.
Status write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

std::string whole_units(std::uint64_t n) {
  static constexpr const char* units[] = {"GiB", "MiB", "KiB"};
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t unit = std::uint64_t{1} << (10 * (3 - i));
    if (n >= unit && n % unit == 0) return std::to_string(n / unit) + " " + units[i];
  }
  return std::to_string(n) + " bytes";
}

}  // namespace

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::string temporary_name_prefix(std::string_view file_name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const unsigned char c : file_name) hash = (hash ^ c) * 16777619u;
  return ".qv-" + format_hex(hash, 8) + "-";
}

Result<StagedFile> StagedFile::open(const fs::path& requested, LinkPolicy links) {
  Result<fs::path> target = links == LinkPolicy::WriteTarget ? final_link_target(requested) : requested;
  if (!target) return fail(target.error());
  StagedFile staged;
  staged.path_ = std::move(target).value();
  const fs::path& path = staged.path_;

  // What is there now decides what may be replaced and what the new file keeps.
  struct stat old{};
  bool replacing = false;
  if (lstat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return fail(error_text(EISDIR));
    // A device, FIFO or socket is never replaced by a file; a link is only here when
    // the policy replaces the link itself.
    if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return fail("Not a regular file");
    replacing = S_ISREG(old.st_mode);
    // A file the user may not write stays as it is, though the folder would allow
    // replacing it. A file without a write bit is read-only for everyone, the superuser
    // too, whom access() lets write anything; access() speaks for the user's own class,
    // access lists and read-only mounts.
    if (replacing && (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail(error_text(EACCES));
    if (replacing && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return fail(error_text(errno));
  } else if (errno != ENOENT) {
    return fail(error_text(errno));
  }
  if (replacing) staged.replaced_ = Replaced{old.st_uid, old.st_gid, old.st_mode & 07777};

  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  staged.prefix_ = temporary_name_prefix(path.filename().string());
  // Before writing, so that the space a killed save of this file held is free again.
  remove_stale_temporaries(dir, staged.prefix_);
  // A new file gets 0666 less the umask, as the kernel applies it at creation; the
  // stand-in for a replaced file starts private and takes the old mode once written.
  Result<TemporaryFile> temporary = open_temporary(dir, staged.prefix_, replacing ? 0600 : 0666);
  if (!temporary) return fail(temporary.error());
  staged.fd_ = temporary->fd;
  staged.temporary_ = std::move(temporary->path);
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      prefix_(std::move(other.prefix_)),
      replaced_(other.replaced_),
      fd_(std::exchange(other.fd_, -1)),
      temporary_(std::move(other.temporary_)),
      finished_(other.finished_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    prefix_ = std::move(other.prefix_);
    replaced_ = other.replaced_;
    fd_ = std::exchange(other.fd_, -1);
    temporary_ = std::move(other.temporary_);
    finished_ = other.finished_;
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (fd_ < 0) return;
  // Removed while still locked, so that no other write takes the name meanwhile.
  if (!temporary_.empty()) unlink(temporary_.c_str());
  close(fd_);
  fd_ = -1;
  temporary_.clear();
}

Status StagedFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(error_text(EBADF));
  return write_all(fd_, bytes);
}

Status StagedFile::finish() {
  if (fd_ < 0) return fail(error_text(EBADF));
  if (finished_) return ok_status();
  if (replaced_) {
    // The owner (only root may give it away) and else the group; the mode last, as a
    // change of owner clears set-id bits and an access control list sets mode bits.
    if (fchown(fd_, replaced_->uid, replaced_->gid) != 0) (void)!fchown(fd_, static_cast<uid_t>(-1), replaced_->gid);
    copy_extended_attributes(path_, fd_);
    if (fchmod(fd_, replaced_->mode) != 0) return fail(error_text(errno));
  }
  if (fsync(fd_) != 0) return fail(error_text(errno));
  finished_ = true;
  return ok_status();
}

Status StagedFile::commit() {
  Result<bool> committed = commit_unless({});
  if (!committed) return fail(committed.error());
  return ok_status();
}

Result<bool> StagedFile::commit_unless(const std::function<bool()>& keep_file) {
  const auto failed = [&](std::string error) {
    discard();
    return fail(std::move(error));
  };
  if (Status done = finish(); !done) return failed(done.error());
  fs::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  if (temporary_.empty()) {
    TemporaryFile named{fd_, {}};
    if (Status given = name_temporary(named, dir, prefix_); !given) return failed(given.error());
    temporary_ = std::move(named.path);
  }
  if (keep_file && keep_file()) {
    discard();
    return false;
  }
  // Renamed while still open and locked, so that no other write takes it for stale.
  if (rename(temporary_.c_str(), path_.c_str()) != 0) return failed(error_text(errno));
  close(fd_);
  fd_ = -1;
  temporary_.clear();
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

Status write_file_atomically(const fs::path& path, std::string_view bytes, LinkPolicy links) {
  Result<StagedFile> staged = StagedFile::open(path, links);
  if (!staged) return fail(staged.error());
  if (Status written = staged->write(bytes); !written) return written;
  return staged->commit();
}

std::string too_large_text(std::string_view what, std::uint64_t size, std::uint64_t limit) {
  return std::string(what) + " too large: " + std::to_string(size) + " bytes, the limit is " + whole_units(limit);
}

Result<std::string> read_file(const fs::path& path, std::uint64_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. The
  // type is checked on the open descriptor, so it is the file that is then read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(error_text(errno));
  auto failed = [fd](std::string message) {
    ::close(fd);
    return fail(std::move(message));
  };
  struct stat st{};
  if (fstat(fd, &st) != 0) return failed(error_text(errno));
  if (S_ISDIR(st.st_mode)) return failed(error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return failed("Not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return failed(too_large_text("File", size, limit));
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same limit.
    if (out.size() > limit) return failed(too_large_text("File", out.size(), limit));
  }
  ::close(fd);
  return out;
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("No program to run");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return fail(error_text(rc));
  // Reap the child in the background so it never lingers as a zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return ok_status();
}

namespace {

constexpr std::size_t k_capture_limit = std::size_t{1} << 20;

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// spawn_with_output; `own_group` starts the child in a process group of its own, so
// that it can be killed with everything it started.
Result<int> spawn_redirected(const std::vector<std::string>& argv, int output, int errors, bool own_group) {
  if (argv.empty()) return fail("No program to run");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  SpawnActions sa;
  posix_spawn_file_actions_addopen(&sa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&sa.actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&sa.actions, errors, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &sa.actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fail(error_text(rc));
  return pid;
}

}  // namespace

Result<int> spawn_with_output(const std::vector<std::string>& argv, int output, int errors) {
  return spawn_redirected(argv, output, errors, false);
}

Result<CapturedRun> run_capturing_output(const std::vector<std::string>& argv,
                                         std::optional<std::chrono::milliseconds> timeout,
                                         const std::function<bool()>& cancelled) {
  using Clock = std::chrono::steady_clock;
  constexpr int k_cancel_poll_ms = 20;
  if (cancelled && cancelled()) return fail("Cancelled");
  const bool limited = timeout.has_value();
  // A run that may be ended early gets a process group of its own, to end all of it.
  const bool watched = limited || cancelled;
  const Clock::time_point deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds{0});
  // Close-on-exec pipes, so children that other threads start meanwhile hold no end
  // of them; the child gets its own ends through dup2, which clears the flag.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(error_text(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    return fail(error_text(e));
  }
  const auto spawned = spawn_redirected(argv, out_pipe[1], err_pipe[1], watched);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!spawned) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return fail(spawned.error());
  }
  const pid_t pid = *spawned;
  // Both outputs are read together: a child blocked on a full error pipe would never
  // close its output.
  CapturedRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.output, &run.errors};
  int open_count = 2;
  bool timed_out = false, called_off = false;
  char buffer[4096];
  while (open_count > 0) {
    int wait_ms = -1;
    if (cancelled && cancelled()) {
      called_off = true;
      break;
    }
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left, 60'000));
    }
    if (cancelled) wait_ms = wait_ms < 0 ? k_cancel_poll_ms : std::min(wait_ms, k_cancel_poll_ms);
    const int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      std::string& sink = *sinks[i];
      sink.append(buffer, std::min(static_cast<std::size_t>(n), k_capture_limit - sink.size()));
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  if (watched && !timed_out && !called_off) {
    // Output that ended early says nothing of the child: it has the same time to end.
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return fail(error_text(errno));
      if (cancelled && cancelled()) {
        called_off = true;
        break;
      }
      if (limited && Clock::now() >= deadline) {
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (timed_out || called_off) {
    ::kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (called_off) return fail("Cancelled");
    return fail(argv.front() + " did not finish within " + std::to_string(timeout->count()) + " ms");
  }
  if (!watched)
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return fail(error_text(errno));
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Status open_externally(const std::string& target) {
  const bool web = target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0;
  std::error_code ec;
  if (!web && !fs::exists(target, ec)) return fail(target + " does not exist");
  // An argument vector, never a shell; an absolute path cannot pass for an option.
  return spawn_detached({"xdg-open", web ? target : fs::absolute(target, ec).string()});
}

}  // namespace qv::platform
