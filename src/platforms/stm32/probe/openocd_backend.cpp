#include "platforms/stm32/probe/openocd_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <random>

#include "base/number_format.h"
#include "base/platform.h"
#include "base/text.h"
#include "hardware/hardware_registry.h"
#include "platforms/stm32/probe/openocd_command.h"
#include "platforms/stm32/probe/usb_probes.h"

namespace qv {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// openocd opens its Tcl port once it has read its scripts, before the probe and the
// target: one that has not within this time is stuck and will not.
constexpr milliseconds k_server_timeout{5'000};
constexpr milliseconds k_examine_timeout{10'000};  // probe and target up
constexpr milliseconds k_poll_interval{10};
constexpr milliseconds k_shutdown_grace{2'000};
constexpr milliseconds k_shutdown_reply{1'000};
// For the log line of an error without text: it comes soon, but a loaded machine can
// hold openocd's output back for a while; an error that logs nothing waits it all.
constexpr milliseconds k_empty_error_wait{1000};
constexpr milliseconds k_exit_wait{1'000};        // for openocd to end after its connection broke
// For openocd to end after its port refused a connection. Short: an E-STOP waits on it,
// and an ending openocd has closed its port only just before.
constexpr milliseconds k_refused_exit_wait{300};
// An emergency halt's answer: a busy or stuck openocd is given up after this.
constexpr milliseconds k_emergency_reply{2'000};
// A memory access takes milliseconds; an openocd held up (stopped, swapped out, starved
// of the processor) answers it late, and the stream goes on once it does. One that has
// not answered in this time is taken as gone.
constexpr milliseconds k_memory_timeout{20'000};
constexpr milliseconds k_reset_timeout{5'000};
constexpr milliseconds k_erase_timeout{120'000};  // a 2 MB mass erase takes up to a minute
constexpr milliseconds k_flash_timeout{180'000};
constexpr std::size_t k_log_limit = 64 * 1024;
constexpr std::size_t k_write_chunk = 1024;  // bytes per write_memory command

// The reason of a failure openocd logged: its "Error: " lines, else its last line.
std::string failure_text(const std::string& errors, std::string_view log) {
  if (!errors.empty()) return errors;
  const auto lines = split_on(trim(log), "\n");
  return lines.empty() ? std::string() : std::string(trim(lines.back()));
}

}  // namespace

// ---- The openocd child ----

Result<std::uint16_t> free_loopback_port() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail("Cannot open a socket: " + platform::error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail("Cannot find a free port on 127.0.0.1: " + platform::error_text(errno));
  return ntohs(address.sin_port);
}

std::string new_openocd_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) token += format_hex(random(), 8).substr(2);
  return token;
}

std::string openocd_ended_text(const ChildExitStatus& status) {
  std::string how = exit_status_text(status);
  if (!how.empty()) how[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(how[0])));
  return "openocd has exited (" + how + ")";
}

// A second connection to a running openocd; its calls report like the first one's.
class OpenocdProcess::Extra final : public OpenocdConnection {
 public:
  Extra(OpenocdProcess& process, TclClient client) : process_(process), client_(std::move(client)) {}
  Result<std::string> call(std::string_view command, milliseconds timeout) override {
    return process_.call_on(client_, command, timeout);
  }
  bool lost() const override { return !client_.connected() || process_.lost(); }
  Result<std::unique_ptr<OpenocdConnection>> connect_again(milliseconds timeout) override {
    return process_.connect_again(timeout);
  }
  void kill() override { process_.kill(); }

 private:
  OpenocdProcess& process_;
  TclClient client_;
};

OpenocdProcess::OpenocdProcess(int pid, OpenocdServer server, UniqueFd output)
    : pid_(pid), server_(std::move(server)), output_fd_(output.get()) {
  log_reader_ = std::thread([this, output = std::move(output)] { read_log(output.get()); });
}

Result<std::shared_ptr<OpenocdProcess>> OpenocdProcess::start(const std::vector<std::string>& args,
                                                              const OpenocdServer& server,
                                                              milliseconds startup_timeout,
                                                              milliseconds answer_timeout) {
  std::vector<std::string> argv{"openocd"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Close-on-exec, so that children other threads start hold no end of it.
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return fail("Cannot start openocd: " + platform::error_text(errno));
  UniqueFd read_end(output[0]), write_end(output[1]);
  const auto pid = platform::spawn_with_output(argv, write_end.get(), write_end.get());
  write_end.reset();
  if (!pid) return fail("Cannot run openocd: " + pid.error());
  std::shared_ptr<OpenocdProcess> process(new OpenocdProcess(*pid, server, std::move(read_end)));

  // openocd ended: with the reason it logged, which names a port already in use.
  const auto ended = [&] {
    process->wait_for_log_end();
    const std::string reason = failure_text(process->logged_errors(0), process->log());
    if (reason.find("Address already in use") != std::string::npos)
      return fail(std::string(k_port_taken) + " (127.0.0.1:" + std::to_string(server.tcl_port) + "): " + reason);
    return fail(reason.empty() ? "openocd ended before its Tcl server started" : reason);
  };
  const auto started = Clock::now();
  const auto deadline = started + startup_timeout;
  std::optional<TclClient> client;
  for (;;) {
    if (process->exit_status()) return ended();
    if (!AnswerWatch::keep_waiting({std::chrono::duration_cast<milliseconds>(Clock::now() - started), startup_timeout})) {
      process->kill();
      return fail("the start of openocd was given up");
    }
    if (auto connected = TclClient::connect(server.tcl_port)) {
      client = std::move(*connected);
      break;
    }
    if (Clock::now() >= deadline) {
      process->kill();  // it does not end of itself
      const std::string errors = process->logged_errors(0);
      return fail(std::string(k_openocd_silent) + " within " + std::to_string(startup_timeout.count() / 1000) + " s" +
                  (errors.empty() ? "" : ": " + errors));
    }
    std::this_thread::sleep_for(k_poll_interval);
  }
  // The server that accepted may be another program's that never answers, while this
  // child has ended, its port taken: its end ends the wait for the proof at once.
  std::optional<AnswerWatch> child_runs;
  child_runs.emplace([&](const AnswerWait& wait) {
    return !process->exit_status() && child_runs->keep_waiting_outside(wait);
  });
  Status proven = process->prove(*client, answer_timeout);
  child_runs.reset();
  if (!proven) {
    if (process->exit_status()) return ended();
    process->kill();  // unproven: it is given up, and nothing is said to the server
    return fail(proven.error());
  }
  process->client_ = std::move(*client);
  return process;
}

Result<std::shared_ptr<OpenocdProcess>> OpenocdProcess::start_on_free_port(
    const std::function<Result<std::uint16_t>()>& ports, const Arguments& compose, milliseconds startup_timeout,
    milliseconds answer_timeout, const std::function<void(const std::string&)>& note) {
  std::string taken;
  for (int attempt = 0;; ++attempt) {
    const auto port = ports();
    if (!port) return fail(port.error());
    const OpenocdServer server{*port, new_openocd_token()};
    const auto args = compose(server);
    if (!args) return fail(args.error());
    auto process = start(*args, server, startup_timeout, answer_timeout);
    if (process || !process.error().starts_with(k_port_taken)) return process;
    taken += (taken.empty() ? "" : ", ") + std::to_string(*port);
    if (attempt + 1 == k_port_tries)
      return fail(std::string(k_port_taken) + " each of " + std::to_string(k_port_tries) + " times (127.0.0.1, ports " +
                  taken + "); no command was sent to it. Close the other openocd or debug server and try again");
    if (note)
      note("Another program holds 127.0.0.1:" + std::to_string(*port) +
           ", the port given to openocd; it was sent no command. Starting openocd on another port...");
  }
}

Result<TclClient> OpenocdProcess::connect_proven(milliseconds timeout) {
  auto client = TclClient::connect(server_.tcl_port);
  if (!client) return fail(client.error());
  if (Status proven = prove(*client, timeout); !proven) return fail(proven.error());
  return std::move(*client);
}

Status OpenocdProcess::prove(TclClient& client, milliseconds timeout) {
  // The query reads a variable and changes nothing, whoever answers it.
  const auto answer = client.exchange(k_token_query, timeout);
  if (!answer) {
    // Broken because openocd ended, or no answer in time: as any other call says it.
    const auto status = wait_for_exit(client.timed_out() ? milliseconds{0} : k_exit_wait);
    if (status) return fail(openocd_ended_text(*status));
    return fail(answer.error());
  }
  if (*answer != server_.token) {
    const auto status = exit_status();
    return fail(std::string(k_port_taken) + " (127.0.0.1:" + std::to_string(server_.tcl_port) +
                "), not the openocd started for it" + (status ? " (" + openocd_ended_text(*status) + ")" : "") +
                "; it was sent no command");
  }
  // The token could only have come from the child, unless it ended since.
  if (const auto status = exit_status()) return fail(openocd_ended_text(*status));
  return ok_status();
}

OpenocdProcess::~OpenocdProcess() {
  if (client_ && client_->connected() && !exit_status()) {
    // openocd closes the connection as it ends, so the reply may never come.
    [[maybe_unused]] const auto reply = client_->exchange("shutdown", k_shutdown_reply);
  }
  // One that did not answer in time, or whose wait was given up, is stuck: it would
  // not end by itself either.
  if (!client_ || !client_->timed_out() || exit_status()) (void)wait_for_exit(k_shutdown_grace);
  if (!exit_status()) {
    std::lock_guard lock(exit_mutex_);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  log_reader_.join();
}

std::optional<ChildExitStatus> OpenocdProcess::exit_status() const {
  std::lock_guard lock(exit_mutex_);
  if (!reaped_) {
    // An error here means there is no child left to wait for.
    auto polled = PtyChild(pid_).try_wait();
    if (!polled) {
      reaped_ = true;
    } else if (*polled) {
      reaped_ = true;
      exit_ = **polled;
    }
  }
  if (!reaped_) return std::nullopt;
  return exit_;
}

std::optional<ChildExitStatus> OpenocdProcess::wait_for_exit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto status = exit_status()) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(k_poll_interval);
  }
}

void OpenocdProcess::kill() {
  std::lock_guard lock(exit_mutex_);
  if (!reaped_) ::kill(pid_, SIGKILL);  // reaped by the next look at its status
}

bool OpenocdProcess::lost() const {
  if (!client_ || !client_->connected()) return true;
  return exit_status().has_value();
}

std::string OpenocdProcess::lost_reason() const {
  if (const auto status = exit_status()) return openocd_ended_text(*status);
  // Only a memory access waits this long before it gives up; others end sooner.
  if (client_ && client_->timed_out())
    return "openocd did not answer for " + std::to_string(k_memory_timeout.count() / 1000) + " s";
  return OpenocdConnection::lost_reason();
}

Result<std::unique_ptr<OpenocdConnection>> OpenocdProcess::connect_again(milliseconds timeout) {
  if (const auto status = exit_status()) return fail(openocd_ended_text(*status));
  auto client = connect_proven(timeout);
  if (!client) {
    // openocd's port closes as it ends, just before the end shows: a refused connection
    // says that it ended, as a call that breaks does.
    if (const auto status = wait_for_exit(k_refused_exit_wait)) return fail(openocd_ended_text(*status));
    return fail(client.error());
  }
  return std::unique_ptr<OpenocdConnection>(std::make_unique<Extra>(*this, std::move(*client)));
}

Result<std::string> OpenocdProcess::call(std::string_view command, milliseconds timeout) {
  if (!client_) return fail("openocd is not connected");
  return call_on(*client_, command, timeout);
}

Result<std::string> OpenocdProcess::call_on(TclClient& client, std::string_view command, milliseconds timeout) {
  const std::size_t from = log_end();
  auto answer = client.evaluate(command, timeout);
  if (!answer) {
    // A connection that breaks because openocd ended says so, with what openocd logged
    // during this command; earlier errors belong to earlier commands. A reply that did
    // not come in time leaves openocd running: no need to wait for it to end.
    const auto status = wait_for_exit(client.timed_out() ? milliseconds{0} : k_exit_wait);
    if (!status) return fail(answer.error());
    wait_for_log_end();
    const std::string errors = logged_errors(from);
    return fail(openocd_ended_text(*status) + (errors.empty() ? "" : ": " + errors));
  }
  if (answer->code == 0) return std::move(answer->text);
  if (answer->code == 1 && !answer->text.empty()) return fail(std::move(answer->text));
  // A failed handler logs its reasons instead of returning them. They reach the log
  // shortly, maybe after other lines: wait until the log holds everything openocd wrote
  // before it answered (the reader may lag behind the pipe; a handler can log several
  // errors, the decisive one last) and at least one whole error line.
  const std::size_t answered = log_end();
  std::unique_lock lock(log_mutex_);
  log_grew_.wait_for(lock, k_empty_error_wait, [&] {
    if (!log_ended_ && log_dropped_ + log_.size() < answered) return false;
    const std::size_t start = from > log_dropped_ ? std::min(from - log_dropped_, log_.size()) : 0;
    const std::size_t error = log_.find("Error: ", start);
    return error != std::string::npos && log_.find('\n', error) != std::string::npos;
  });
  lock.unlock();
  std::string errors = logged_errors(from);
  if (errors.empty()) errors = trim(answer->text);
  if (errors.empty()) errors = "openocd reported an error on: " + std::string(command.substr(0, 80));
  return fail(std::move(errors));
}

void OpenocdProcess::wait_for_log_end() {
  std::unique_lock lock(log_mutex_);
  log_grew_.wait(lock, [&] { return log_ended_; });
}

std::string OpenocdProcess::errors() const { return logged_errors(0); }

void OpenocdProcess::read_log(int output) {
  char buffer[4096];
  for (;;) {
    // Waits unlocked, reads and appends under the lock: log_end() then counts every byte
    // the child wrote before it asked, read or still in the pipe.
    pollfd ready{output, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno == EINTR) continue;
    std::lock_guard lock(log_mutex_);
    ssize_t n;
    do n = ::read(output, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      log_ended_ = true;
      log_grew_.notify_all();
      return;
    }
    log_.append(buffer, static_cast<std::size_t>(n));
    if (log_.size() > k_log_limit) {
      const std::size_t cut = log_.size() - k_log_limit / 2;
      log_.erase(0, cut);
      log_dropped_ += cut;
    }
    log_grew_.notify_all();
  }
}

std::string OpenocdProcess::log() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

std::size_t OpenocdProcess::log_end() const {
  std::lock_guard lock(log_mutex_);
  // What sits unread in the pipe was written before now: it belongs to earlier commands.
  int unread = 0;
  if (!log_ended_ && ::ioctl(output_fd_, FIONREAD, &unread) != 0) unread = 0;
  return log_dropped_ + log_.size() + static_cast<std::size_t>(unread);
}

std::string OpenocdProcess::logged_errors(std::size_t from) const {
  std::lock_guard lock(log_mutex_);
  const std::size_t start = from > log_dropped_ ? std::min(from - log_dropped_, log_.size()) : 0;
  std::string errors;
  for (const std::string_view line : split_on(std::string_view(log_).substr(start), "\n")) {
    // Errors of a configuration script come after its place: "embedded:startup.tcl:28: Error: …".
    const std::size_t at = line.find("Error: ");
    if (at == std::string_view::npos) continue;
    if (!errors.empty()) errors += "; ";
    errors += trim(line.substr(at));
  }
  return errors;
}

// ---- Sessions ----

namespace {

// Memory of the current target ("" prefix) or of a named one.
template <class Base>
class OpenocdMemory : public Base {
 public:
  OpenocdMemory(OpenocdConnection& openocd, std::string prefix) : openocd_(openocd), prefix_(std::move(prefix)) {}

  Result<std::uint32_t> read_word32(std::uint64_t address) override {
    auto reply = openocd_.call(read_memory_command(prefix_, address, 32, 1), k_memory_timeout);
    if (!reply) return fail(reply.error());
    auto words = parse_memory_reply(*reply, 32, 1);
    if (!words) return fail(words.error());
    return static_cast<std::uint32_t>(words->front());
  }

  Status read(std::uint64_t address, std::span<std::uint8_t> out) override {
    if (out.empty()) return ok_status();
    auto reply = openocd_.call(read_memory_command(prefix_, address, 8, out.size()), k_memory_timeout);
    if (!reply) return fail(reply.error());
    auto bytes = parse_memory_reply(*reply, 8, out.size());
    if (!bytes) return fail(bytes.error());
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return ok_status();
  }

  Status write(std::uint64_t address, std::span<const std::uint8_t> bytes) override {
    for (std::size_t at = 0; at < bytes.size(); at += k_write_chunk) {
      const auto chunk = bytes.subspan(at, std::min(k_write_chunk, bytes.size() - at));
      if (auto written = openocd_.call(write_memory_command(prefix_, address + at, chunk), k_memory_timeout); !written)
        return fail(written.error());
    }
    return ok_status();
  }

 protected:
  Status command(std::string_view text, milliseconds timeout) {
    if (auto reply = openocd_.call(text, timeout); !reply) return fail(reply.error());
    return ok_status();
  }

  OpenocdConnection& openocd_;
  std::string prefix_;
};

class OpenocdCore final : public OpenocdMemory<Core> {
 public:
  explicit OpenocdCore(OpenocdConnection& openocd) : OpenocdMemory(openocd, "") {}
  Status reset() override { return command(k_reset_run_command, k_reset_timeout); }
  Status run() override { return command(k_resume_command, k_reset_timeout); }
  Status reset_and_halt(milliseconds timeout) override {
    return command(reset_halt_command(static_cast<std::uint64_t>(timeout.count())), k_reset_timeout + timeout);
  }
};

// "0x20000000" and "128K" (or "1M", or bytes) as a range; none when either is malformed.
std::optional<AddressRange> parse_memory_region(const MemoryRegion& region) {
  std::string_view origin = region.origin;
  if (!origin.starts_with("0x") && !origin.starts_with("0X")) return std::nullopt;
  origin.remove_prefix(2);
  std::uint64_t start = 0, size = 0;
  if (std::from_chars(origin.data(), origin.data() + origin.size(), start, 16).ptr != origin.data() + origin.size())
    return std::nullopt;
  const std::string_view text = region.size;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  if (error != std::errc() || size == 0) return std::nullopt;
  if (unit == "K") return AddressRange{start, size << 10};
  if (unit == "M") return AddressRange{start, size << 20};
  if (unit.empty()) return AddressRange{start, size};
  return std::nullopt;
}

// The chip's RAM as its hardware definition gives it; none for a chip without one.
std::vector<AddressRange> chip_ram(std::string_view chip) {
  const HardwareDefinition* definition = find_family_definition(global_hardware_registry(), chip);
  if (!definition || !definition->memory) return {};
  if (auto range = parse_memory_region(definition->memory->ram)) return {*range};
  return {};
}

using E = FlashProgressEvent;

void report(const FlashProgressCallback& progress, E event) {
  if (progress) progress(event);
}

// Halts over a connection of its own, and gives up an openocd that cannot be reached.
class OpenocdEmergencyHalt final : public EmergencyHalt {
 public:
  explicit OpenocdEmergencyHalt(std::shared_ptr<OpenocdConnection> openocd) : openocd_(std::move(openocd)) {}

  std::optional<Failure> reset_and_halt(milliseconds timeout) override {
    // A busy openocd answers the proof after its command in hand, and the halt at once
    // after it: both within the halt's time.
    const milliseconds budget = timeout + k_emergency_reply;
    const auto started = Clock::now();
    auto second = openocd_->connect_again(budget);
    if (!second) return Failure{second.error(), true};
    const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    const auto halted = (*second)->call(reset_halt_command(static_cast<std::uint64_t>(timeout.count())),
                                        std::max(budget - spent, k_emergency_reply));
    if (halted) return std::nullopt;
    return Failure{halted.error(), (*second)->lost()};
  }

  void abandon() override { openocd_->kill(); }

 private:
  std::shared_ptr<OpenocdConnection> openocd_;
};

class OpenocdSession final : public ProbeSession {
 public:
  OpenocdSession(std::shared_ptr<OpenocdConnection> openocd, std::string chip)
      : openocd_(std::move(openocd)), chip_(std::move(chip)), core_(*openocd_), ram_(chip_ram(chip_)) {}

  std::shared_ptr<EmergencyHalt> emergency_halt() override { return std::make_shared<OpenocdEmergencyHalt>(openocd_); }

  Result<Core*> core(unsigned index) override {
    if (index != 0) return fail("the target has no core " + std::to_string(index));
    return static_cast<Core*>(&core_);
  }

  std::vector<AddressRange> ram() const override { return ram_; }

  // openocd reports no progress: the erase shows as started and finished.
  Status erase_chip(const FlashProgressCallback& progress) override {
    report(progress, {E::AddProgressBar{FlashOperation::Erase, std::nullopt}});
    report(progress, {E::Started{FlashOperation::Erase}});
    Status erased = halted_command(*mass_erase_command(chip_), k_erase_timeout);
    report(progress, erased ? E{E::Finished{FlashOperation::Erase}} : E{E::Failed{FlashOperation::Erase}});
    return erased;
  }

  // Programming and verifying each show as one step of the image's whole size.
  Status flash(const ElfImage& image, const FlashProgressCallback& progress) override {
    std::uint64_t total = 0;
    for (const ElfSegment& segment : image.segments) total += segment.bytes.size();
    const std::string path = image.path.string();
    const auto write = flash_write_command(path);
    if (!write) return fail(write.error());
    const auto verify = verify_image_command(path);
    if (!verify) return fail(verify.error());
    report(progress, {E::AddProgressBar{FlashOperation::Program, total}});
    report(progress, {E::AddProgressBar{FlashOperation::Verify, total}});
    const struct {
      FlashOperation operation;
      const std::string& command;
    } steps[] = {{FlashOperation::Program, *write}, {FlashOperation::Verify, *verify}};
    for (const auto& step : steps) {
      report(progress, {E::Started{step.operation}});
      if (Status done = halted_command(step.command, k_flash_timeout); !done) {
        report(progress, {E::Failed{step.operation}});
        return done;
      }
      report(progress, {E::Progress{step.operation, total}});
      report(progress, {E::Finished{step.operation}});
    }
    return ok_status();
  }

  std::optional<std::string> lost() const override {
    if (!openocd_->lost()) return std::nullopt;
    return openocd_->lost_reason();
  }

 private:
  // Flash commands need a halted core.
  Status halted_command(std::string_view command, milliseconds timeout) {
    if (auto halted = openocd_->call(reset_halt_command(100), k_reset_timeout); !halted) return fail(halted.error());
    if (auto done = openocd_->call(command, timeout); !done) return fail(done.error());
    return ok_status();
  }

  std::shared_ptr<OpenocdConnection> openocd_;
  std::string chip_;
  OpenocdCore core_;
  std::vector<AddressRange> ram_;
};

class OpenocdDebugPort final : public DebugPort {
 public:
  explicit OpenocdDebugPort(std::shared_ptr<OpenocdConnection> openocd)
      : openocd_(std::move(openocd)), access_port_(*openocd_, std::string(k_openocd_access_port) + " ") {}

  Result<TargetMemory*> memory_ap(unsigned index) override {
    if (index != 0) return fail("no memory access port " + std::to_string(index));
    return static_cast<TargetMemory*>(&access_port_);
  }

 private:
  std::shared_ptr<OpenocdConnection> openocd_;
  OpenocdMemory<TargetMemory> access_port_;
};

// Starts openocd as start_on_free_port does, and waits until it has examined `target`.
// Its Tcl port opens before the adapter starts, so the connection alone proves nothing:
// an adapter or target that fails ends openocd then.
Result<std::shared_ptr<OpenocdProcess>> start_openocd(const OpenocdBackend::PortChooser& ports,
                                                      const OpenocdProcess::Arguments& compose,
                                                      std::string_view target, const Probe::NoteSink& notes,
                                                      OpenocdBackend::Started& started) {
  auto process = OpenocdProcess::start_on_free_port(ports, compose, k_server_timeout, k_examine_timeout, notes);
  if (!process) return process;
  started.add(*process);
  const auto examined = (*process)->call(target_examined_command(target), k_examine_timeout);
  if (!examined) {
    // openocd ends where its start-up fails: everything it logged is this attach's.
    if (!(*process)->exit_status()) return fail(examined.error());
    const std::string reason = failure_text((*process)->errors(), (*process)->log());
    return fail(reason.empty() ? examined.error() : reason);
  }
  if (trim(*examined) != "1") {
    const std::string errors = (*process)->errors();
    return fail("openocd could not examine the target" + (errors.empty() ? "" : ": " + errors));
  }
  return process;
}

class OpenocdProbe final : public Probe {
 public:
  OpenocdProbe(ProbeInfo probe, OpenocdBackend::PortChooser ports, std::shared_ptr<OpenocdBackend::Started> started)
      : probe_(std::move(probe)), ports_(std::move(ports)), started_(std::move(started)) {}

  Result<std::unique_ptr<ProbeSession>> attach(std::string_view chip, AttachMode mode) override {
    if (auto used = use(); !used) return fail(used.error());
    auto process = start_openocd(
        ports_,
        [&](const OpenocdServer& server) { return openocd_target_arguments(probe_, chip, mode, server); },
        k_current_target, notes_, *started_);
    if (!process) {
      // Neither a silent openocd nor a port always taken would do better in another mode.
      answered_ = !process.error().starts_with(k_openocd_silent) && !process.error().starts_with(k_port_taken);
      return fail(process.error());
    }
    return make_openocd_session(std::move(*process), std::string(chip));
  }

  bool debugger_answered() const override { return answered_; }
  void tell_notes_to(NoteSink sink) override { notes_ = std::move(sink); }

  Result<std::unique_ptr<DebugPort>> attach_debug_port() override {
    if (auto used = use(); !used) return fail(used.error());
    auto process = start_openocd(
        ports_, [&](const OpenocdServer& server) { return openocd_debug_port_arguments(probe_, server); },
        k_openocd_access_port, notes_, *started_);
    if (!process) return fail(process.error());
    return make_openocd_debug_port(std::move(*process));
  }

 private:
  Status use() {
    if (used_) return fail("the probe was used by an earlier attach; open it again");
    used_ = true;
    return ok_status();
  }

  ProbeInfo probe_;
  OpenocdBackend::PortChooser ports_;
  std::shared_ptr<OpenocdBackend::Started> started_;
  NoteSink notes_;
  bool used_ = false;
  bool answered_ = true;
};

}  // namespace

std::unique_ptr<ProbeSession> make_openocd_session(std::shared_ptr<OpenocdConnection> connection, std::string chip) {
  return std::make_unique<OpenocdSession>(std::move(connection), std::move(chip));
}

std::unique_ptr<DebugPort> make_openocd_debug_port(std::shared_ptr<OpenocdConnection> connection) {
  return std::make_unique<OpenocdDebugPort>(std::move(connection));
}

// ---- The backend ----

OpenocdBackend::OpenocdBackend(ProbeLister lister, PortChooser ports)
    : lister_(std::move(lister)), ports_(std::move(ports)) {}
OpenocdBackend::OpenocdBackend() : OpenocdBackend(list_usb_probes) {}

std::vector<ProbeInfo> OpenocdBackend::list_probes() { return lister_(); }

Result<std::unique_ptr<Probe>> OpenocdBackend::open(const ProbeInfo& probe) {
  const auto probes = lister_();
  if (std::find(probes.begin(), probes.end(), probe) == probes.end())
    return fail("probe " + probe_description(probe) + " is not connected");
  return std::unique_ptr<Probe>(std::make_unique<OpenocdProbe>(probe, ports_, started_));
}

void OpenocdBackend::abandon_all() { started_->kill_all(); }

void OpenocdBackend::Started::add(const std::shared_ptr<OpenocdProcess>& process) {
  const std::lock_guard lock(mutex_);
  std::erase_if(processes_, [](const std::weak_ptr<OpenocdProcess>& p) { return p.expired(); });
  processes_.push_back(process);
}

void OpenocdBackend::Started::kill_all() {
  const std::lock_guard lock(mutex_);
  for (const std::weak_ptr<OpenocdProcess>& p : processes_)
    if (const auto process = p.lock()) process->kill();
}

}  // namespace qv
