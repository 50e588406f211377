// The debug-probe layer for real boards: openocd runs as a child process per
// attachment, driven over its Tcl server on loopback. Probes are listed over USB.
//
// Each attach starts one openocd for the probe (by serial number), is done once openocd
// reports the target examined, and ends openocd when the session or debug port is
// destroyed: "shutdown", then SIGKILL after 2 s. Every connection to openocd's Tcl port
// is first proven to reach the child started, by the token on its command line, and
// carries no other command before that; a server that fails the proof gets nothing,
// and the attach starts openocd again on another port. A session's emergency halt opens
// a second connection to the same openocd, and kills an openocd that does not answer
// it. A memory access waits as long as an openocd held up for seconds needs, so that a
// stall does not end the session. openocd
// reports no flash progress, so the erase and the download report each operation as
// started and finished, the download with the total of the image's loadable bytes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platforms/stm32/probe/openocd_command.h"
#include "platforms/stm32/probe/probe_backend.h"
#include "platforms/stm32/probe/tcl_client.h"

namespace qv {

// ---- The openocd child

// Where a session's commands go: a running openocd, or a stand-in in tests.
class OpenocdConnection {
 public:
  virtual ~OpenocdConnection() = default;
  // Evaluates a Tcl command; its result, or its error text as the failure.
  virtual Result<std::string> call(std::string_view command, std::chrono::milliseconds timeout) = 0;
  // True once the connection can no longer be used: it broke, or openocd has ended.
  virtual bool lost() const = 0;
  // Why it was lost, for the log: how openocd ended, when it did.
  virtual std::string lost_reason() const { return "the connection to openocd broke"; }
  // Another connection to the same openocd, to be used on another thread while this
  // one is busy; it must not outlive this one. Fails when the server does not prove
  // itself that openocd within `timeout`.
  virtual Result<std::unique_ptr<OpenocdConnection>> connect_again(std::chrono::milliseconds timeout) = 0;
  // Ends openocd at once.
  virtual void kill() = 0;
};

// How a start of openocd that never opened its Tcl port fails: its error begins so.
inline constexpr std::string_view k_openocd_silent = "openocd did not start its Tcl server";
// How a start fails when another server holds the port given to openocd: its error
// begins so.
inline constexpr std::string_view k_port_taken = "another program answers on the port given to openocd";

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
Result<std::uint16_t> free_loopback_port();
// 128 random bits in hexadecimal, for OpenocdServer::token.
std::string new_openocd_token();

// One running openocd and the connection to its Tcl server.
class OpenocdProcess final : public OpenocdConnection {
 public:
  // Runs `openocd` (found on PATH) with `args`, which must hold
  // openocd_server_arguments(`server`), connects once the server accepts, and proves
  // that the server is this child: its token read back within `answer_timeout` (openocd
  // answers once its init has run). When openocd ends or does not listen within
  // `startup_timeout` (it is killed then), fails with the errors it logged; when
  // another server answers on the port (it gets no other command), fails with
  // k_port_taken.
  static Result<std::shared_ptr<OpenocdProcess>> start(const std::vector<std::string>& args,
                                                       const OpenocdServer& server,
                                                       std::chrono::milliseconds startup_timeout,
                                                       std::chrono::milliseconds answer_timeout);
  // The arguments for a server: openocd_server_arguments(`server`) among them.
  using Arguments = std::function<Result<std::vector<std::string>>(const OpenocdServer&)>;
  // start() with the arguments `compose` makes for a port from `ports` and a new token.
  // A port that another program took first (k_port_taken) is said to `note`, as it is
  // found, and openocd started again on the next port; after k_port_tries ports taken
  // it fails plainly with k_port_taken.
  static Result<std::shared_ptr<OpenocdProcess>> start_on_free_port(
      const std::function<Result<std::uint16_t>()>& ports, const Arguments& compose,
      std::chrono::milliseconds startup_timeout, std::chrono::milliseconds answer_timeout,
      const std::function<void(const std::string&)>& note);
  static constexpr int k_port_tries = 3;
  // Sends "shutdown", waits 2 s for the child to end, kills it otherwise; reaps it.
  ~OpenocdProcess() override;
  OpenocdProcess(const OpenocdProcess&) = delete;
  OpenocdProcess& operator=(const OpenocdProcess&) = delete;

  // TclClient::call, with openocd's reasons: a handler that failed takes the errors
  // openocd logged meanwhile, and a connection that broke because openocd ended says
  // so, with its exit status and the errors it logged during this command.
  Result<std::string> call(std::string_view command, std::chrono::milliseconds timeout) override;
  bool lost() const override;
  std::string lost_reason() const override;
  // A connection of its own to the Tcl server, proven as the first; safe to use beside
  // this one.
  Result<std::unique_ptr<OpenocdConnection>> connect_again(std::chrono::milliseconds timeout) override;
  // SIGKILL, unless openocd has already ended.
  void kill() override;
  int pid() const { return pid_; }
  // How openocd ended, without waiting; none while it runs.
  std::optional<ChildExitStatus> exit_status() const;
  // Everything openocd wrote to its standard output and error so far (the last 64 KB).
  std::string log() const;
  // The "Error: " lines of that log, joined by "; ".
  std::string errors() const;

 private:
  class Extra;
  OpenocdProcess(int pid, OpenocdServer server, UniqueFd output);
  // Connects to the Tcl port and reads the token back; the connection once it matches
  // and the child still runs. Nothing else goes over a connection that fails.
  Result<TclClient> connect_proven(std::chrono::milliseconds timeout);
  Status prove(TclClient& client, std::chrono::milliseconds timeout);
  Result<std::string> call_on(TclClient& client, std::string_view command, std::chrono::milliseconds timeout);
  void read_log(int output);
  // The errors logged from byte `from` on, each from its "Error: ", joined by "; ".
  std::string logged_errors(std::size_t from) const;
  std::size_t log_end() const;
  // How openocd ended, waiting up to `timeout`; none while it still runs.
  std::optional<ChildExitStatus> wait_for_exit(std::chrono::milliseconds timeout);
  // Until the child's output has ended (it has exited and its descendants let go).
  void wait_for_log_end();

  int pid_;
  OpenocdServer server_;
  mutable std::mutex exit_mutex_;  // the reaping, from whichever connection's thread
  mutable bool reaped_ = false;
  mutable ChildExitStatus exit_;
  std::optional<TclClient> client_;
  mutable std::mutex log_mutex_;
  std::condition_variable log_grew_;
  std::string log_;
  std::size_t log_dropped_ = 0;  // bytes cut from the front of log_
  int output_fd_;                // the reader's end of the child's output, open until log_ended_
  bool log_ended_ = false;
  std::thread log_reader_;
};

// ---- Attachments over a connection

// A session on `chip` (its RAM from the chip's hardware definition) and a debug port
// with memory access port 0, both owning `connection`.
std::unique_ptr<ProbeSession> make_openocd_session(std::shared_ptr<OpenocdConnection> connection, std::string chip);
std::unique_ptr<DebugPort> make_openocd_debug_port(std::shared_ptr<OpenocdConnection> connection);
// "openocd has exited (terminated by SIGKILL)".
std::string openocd_ended_text(const ChildExitStatus& status);

// ---- The backend

class OpenocdBackend final : public ProbeBackend {
 public:
  using ProbeLister = std::function<std::vector<ProbeInfo>()>;
  using PortChooser = std::function<Result<std::uint16_t>()>;
  // Probes come from `lister`: list_usb_probes, or a script in tests. Each start of
  // openocd takes its Tcl port from `ports`: free_loopback_port, or a test's choice.
  explicit OpenocdBackend(ProbeLister lister, PortChooser ports = free_loopback_port);
  OpenocdBackend();

  std::vector<ProbeInfo> list_probes() override;
  // Fails when the probe is no longer connected; openocd starts with the attach.
  Result<std::unique_ptr<Probe>> open(const ProbeInfo& probe) override;
  // Kills every openocd its attaches started that still runs.
  void abandon_all() override;

  // The openocds the attaches of one backend started, as long as they live.
  class Started {
   public:
    void add(const std::shared_ptr<OpenocdProcess>& process);
    void kill_all();

   private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<OpenocdProcess>> processes_;
  };

 private:
  ProbeLister lister_;
  PortChooser ports_;
  std::shared_ptr<Started> started_ = std::make_shared<Started>();
};

}  // namespace qv
