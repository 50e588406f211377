#include "platforms/stm32/probe/probe_claims.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include "base/platform.h"
#include "base/sha256.h"
#include "base/text.h"

namespace qv {

namespace {

constexpr std::string_view k_folder = "quorvane-probe-claims";
// A claim is written just after its lock is taken: a reader that finds it locked and
// empty looks again a few times before it takes the holder as unnamed.
constexpr int k_read_tries = 20;
constexpr std::chrono::milliseconds k_read_pause{5};

std::string_view hold_word(ProbeClaims::Hold hold) {
  switch (hold) {
    case ProbeClaims::Hold::Session: return "session";
    case ProbeClaims::Hold::Reading: return "reading";
    case ProbeClaims::Hold::Halted: return "halted";
  }
  return "session";
}

// One line of text: control characters (a file name may hold a line feed) become "?".
std::string printable_line(std::string_view text) {
  std::string line(text.substr(0, 512));
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return lossy_utf8(line);
}

// An open-file-description lock on the whole file: held, like flock's, by the open
// file and let go with it, so by the process that holds it while it lives; testable
// without taking it (F_OFD_GETLK), which a test by taking would race a claim made at
// that moment. 0 once set (`command` F_OFD_SETLK), or free (F_OFD_GETLK); else errno.
int whole_file_lock(int file, int command) {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int result;
  do result = ::fcntl(file, command, &lock);
  while (result != 0 && errno == EINTR);
  if (result != 0) return errno == EACCES ? EWOULDBLOCK : errno;
  return command == F_OFD_GETLK && lock.l_type != F_UNLCK ? EWOULDBLOCK : 0;
}

}  // namespace

ProbeClaims::ProbeClaims(std::filesystem::path folder, std::string window)
    : folder_(std::move(folder)), window_(std::move(window)) {}

Result<std::shared_ptr<ProbeClaims>> ProbeClaims::for_this_user(std::string window) {
  const auto folder = platform::private_user_folder(k_folder);
  if (!folder) return fail(folder.error());
  return std::make_shared<ProbeClaims>(*folder, std::move(window));
}

std::filesystem::path ProbeClaims::file_of(const ProbeInfo& probe) const {
  // Hashed: a serial number is the device's text, of any length and any bytes.
  return folder_ / ("probe-" + sha256_hex(probe_key(probe)).substr(0, 32));
}

void ProbeClaims::write(int file, Hold hold) const {
  const std::string text = "pid " + std::to_string(::getpid()) + "\nwindow " + printable_line(window_) + "\nhold " +
                           std::string(hold_word(hold)) + "\n";
  // The claim stays held when its text cannot be written: it is named as unnamed then.
  if (::ftruncate(file, 0) == 0) [[maybe_unused]] const ssize_t written = ::pwrite(file, text.data(), text.size(), 0);
}

std::optional<ProbeClaims::Holder> ProbeClaims::read_holder(int file) {
  Holder holder;
  for (int attempt = 0; attempt < k_read_tries; ++attempt) {
    char buffer[1024];
    const ssize_t n = ::pread(file, buffer, sizeof buffer, 0);
    if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).ends_with('\n')) {
      for (const std::string_view line : split_on(std::string_view(buffer, static_cast<std::size_t>(n)), "\n")) {
        if (line.starts_with("pid ")) {
          const std::string_view digits = line.substr(4);
          std::from_chars(digits.data(), digits.data() + digits.size(), holder.pid);
        } else if (line.starts_with("window ")) {
          holder.window = printable_line(line.substr(7));
        } else if (line == "hold halted") {
          holder.hold = Hold::Halted;
        } else if (line == "hold reading") {
          holder.hold = Hold::Reading;
        }
      }
      return holder;
    }
    std::this_thread::sleep_for(k_read_pause);
  }
  return holder;
}

void ProbeClaims::rename(std::string window) {
  const std::lock_guard lock(mutex_);
  if (window == window_) return;
  window_ = std::move(window);
  for (auto& [name, held] : held_) write(held.file.get(), held.hold);
}

std::optional<ProbeClaims::Holder> ProbeClaims::claim(const ProbeInfo& probe, Hold hold) {
  const std::lock_guard lock(mutex_);
  failure_.clear();
  const std::filesystem::path path = file_of(probe);
  const std::string name = path.filename().string();
  if (auto held = held_.find(name); held != held_.end()) {
    if (held->second.hold != hold) write(held->second.file.get(), hold);
    held->second.hold = hold;
    return std::nullopt;
  }
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) {
    failure_ = "cannot keep a claim on the probe in " + platform::path_text(folder_) + ": " +
               platform::error_text(errno);
    return std::nullopt;
  }
  if (const int locked = whole_file_lock(file.get(), F_OFD_SETLK); locked != 0) {
    if (locked == EWOULDBLOCK) return read_holder(file.get());
    failure_ = "cannot lock the claim on the probe: " + platform::error_text(locked);
    return std::nullopt;
  }
  write(file.get(), hold);
  held_.emplace(name, Held{std::move(file), hold});
  return std::nullopt;
}

std::optional<ProbeClaims::Holder> ProbeClaims::held_elsewhere(const ProbeInfo& probe) const {
  const std::lock_guard lock(mutex_);
  const std::filesystem::path path = file_of(probe);
  if (held_.count(path.filename().string())) return std::nullopt;
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return std::nullopt;  // never claimed
  if (whole_file_lock(file.get(), F_OFD_GETLK) != EWOULDBLOCK) return std::nullopt;
  return read_holder(file.get());
}

std::optional<ProbeClaims::Hold> ProbeClaims::hold(const ProbeInfo& probe) const {
  const std::lock_guard lock(mutex_);
  const auto held = held_.find(file_of(probe).filename().string());
  if (held == held_.end()) return std::nullopt;
  return held->second.hold;
}

void ProbeClaims::release(const ProbeInfo& probe, std::optional<Hold> hold) {
  const std::lock_guard lock(mutex_);
  const auto held = held_.find(file_of(probe).filename().string());
  if (held == held_.end() || (hold && held->second.hold != *hold)) return;
  held_.erase(held);  // closing the file lets its lock go
}

std::string ProbeClaims::failure() const {
  const std::lock_guard lock(mutex_);
  return failure_;
}

std::string holder_name(const ProbeClaims::Holder& holder) {
  if (holder.pid <= 0) return "another Quorvane window";
  return "the Quorvane window \"" + (holder.window.empty() ? std::string("Quorvane") : holder.window) +
         "\" (process " + std::to_string(holder.pid) + ")";
}

std::string_view hold_text(ProbeClaims::Hold hold) {
  switch (hold) {
    case ProbeClaims::Hold::Session: return "has its session open on it";
    case ProbeClaims::Hold::Reading: return "reads its chip";
    case ProbeClaims::Hold::Halted: return "halted its board with its E-STOP";
  }
  return "";
}

}  // namespace qv
