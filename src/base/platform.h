// Linux stand-ins for the desktop services the program expects of its platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv::platform {

namespace fs = std::filesystem;

// $HOME, else the user's entry in the password database; empty when neither exists.
fs::path home_folder();
// $XDG_CONFIG_HOME, else ~/.config.
fs::path config_home();
// $XDG_DATA_HOME, else ~/.local/share.
fs::path data_home();
// A folder of this user's that every process of the user finds at the same place:
// `name` under $XDG_RUNTIME_DIR when that is a private folder of the user, else under
// the cache home ($XDG_CACHE_HOME, else ~/.cache); never in a folder that other users
// can write. Created private (mode 0700) on first use; refused when it is a link, or
// not a folder of this user's.
Result<fs::path> private_user_folder(std::string_view name);
// A private per-user folder (mode 0700) for temporary work, under $TMPDIR (or /tmp)
// named after the user id; created on first use, refused when another user owns it.
Result<fs::path> private_temp_folder();

// ---- Files ----------------------------------------------------------------------

// The size limit of the small files the program reads whole: settings, catalogues,
// manifests.
inline constexpr std::uint64_t k_small_file_limit = std::uint64_t{16} << 20;

// What came of writing a file that the user asked for, in the words the user reads.
struct FileReport {
  std::string line;
  bool failed = false;
};

// What a write does when its path names a symbolic link.
enum class LinkPolicy : std::uint8_t {
  WriteTarget,  // replace the file the link (or chain of links) ends at; the link stays
  ReplaceLink,  // replace the link itself with the new file; its target is untouched
};

// The one way the program saves a file. Writes `bytes` to a temporary file, syncs it
// and renames it over the file, so a failed write leaves the previous file as it was
// and no temporary file behind. The temporary file lies in the folder of the file it
// replaces, under a short name, so any legal file name can be written.
// Refused, with the target untouched: a folder ("Is a directory"), anything else that
// is not a regular file, such as a device, FIFO or socket ("Not a regular file"), and
// a file the user may not write ("Permission denied"). A replaced file keeps its mode
// and, where the user may keep them, its owner and group; a new file gets 0666 less
// the umask. Failures are the system's reason alone: callers name the path.
// The temporary file is locked while it is written and can be seen only once locked;
// a write removes only temporary files of its own making (see temporary_name_prefix)
// that no write holds, before it writes, so a killed save's space comes back.
// Extended attributes (access control lists among them) are carried over where the
// file system and the user's rights allow. Replacing renames over the file: a hard
// link to it keeps the old content.
Status write_file_atomically(const fs::path& path, std::string_view bytes,
                             LinkPolicy links = LinkPolicy::WriteTarget);
// write_file_atomically in steps, for a file written in pieces and put in place later
// or never: open() checks the file as that write does and opens the temporary file
// beside it, write() appends to it, finish() gives it what the replaced file has and
// syncs it (the slow part, which a worker can do ahead), commit() puts it in place. A
// StagedFile destroyed before its commit leaves the file as it was and no temporary
// file behind.
class StagedFile {
 public:
  static Result<StagedFile> open(const fs::path& path, LinkPolicy links = LinkPolicy::WriteTarget);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  Status write(std::string_view bytes);
  Status finish();
  // finish() when not done yet, then the rename over the file. Once: afterwards, and
  // after any failure of it, nothing is staged any more.
  Status commit();
  // commit(), unless `keep_file` (asked once all is staged and synced, right before the
  // rename) says the file must stay as it is: then nothing is staged any more and the
  // result is false.
  Result<bool> commit_unless(const std::function<bool()>& keep_file);
  // The file that the commit replaces.
  const fs::path& path() const { return path_; }

 private:
  StagedFile() = default;
  void discard();

  fs::path path_;
  std::string prefix_;
  struct Replaced {  // what the file that was there keeps
    unsigned uid = 0, gid = 0, mode = 0;
  };
  std::optional<Replaced> replaced_;
  int fd_ = -1;
  fs::path temporary_;  // empty while the file has no name yet
  bool finished_ = false;
};
// What tells a file apart from itself before and after a write: its device and inode,
// size, and the times of its last change of content and of state (stat(2), following
// links). A write leaves the stamp changed, also one that puts the old time back.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// None when the file cannot be looked at.
std::optional<FileStamp> file_stamp(const fs::path& path);
// How the names of the temporary files that stand in for `file_name` begin: ".qv-", a
// hash of the name and "-"; eight lowercase letters or digits follow.
std::string temporary_name_prefix(std::string_view file_name);
// Reads a whole regular file of at most `limit` bytes. Anything else (a folder, a
// FIFO, a device) is refused without blocking, and so is a larger file, before it is
// read.
Result<std::string> read_file(const fs::path& path, std::uint64_t limit = k_small_file_limit);
// "{what} too large: {size} bytes, the limit is {limit}", the limit in GiB, MiB or
// KiB when it is a whole number of them.
std::string too_large_text(std::string_view what, std::uint64_t size, std::uint64_t limit);

// Makes a write past the process's file-size limit fail with "File too large" instead
// of ending the process by SIGXFSZ. Called once at start-up.
void ignore_file_size_signal();

// ---- Processes ------------------------------------------------------------------

// Runs `argv` (argv[0] searched on PATH) without a shell, detached; does not wait.
Status spawn_detached(const std::vector<std::string>& argv);
// Starts `argv` (argv[0] searched on PATH) without a shell, its standard input at end
// of file and its standard output and error written to `output` and `errors`; does not
// wait. The child's process id; on failure nothing was started.
Result<int> spawn_with_output(const std::vector<std::string>& argv, int output, int errors);
// How a program run by run_capturing_output ended: its exit code (-1 when a signal
// ended it) and everything it wrote to its standard output and error (each up to
// 1 MiB; the rest is read and dropped).
struct CapturedRun {
  int exit_code = 0;
  std::string output;
  std::string errors;
};
// Runs `argv` (argv[0] searched on PATH) without a shell, its standard input at end of
// file, and waits for it to end. Fails only when the program cannot be started or
// waited for, or, with a `timeout`, when it still runs then: it is killed with every
// process it started. Once `cancelled` answers true (asked every 20 ms) it is killed
// the same way and the run fails with "Cancelled"; nothing starts when it already
// does. Blocks: call it off the main thread.
Result<CapturedRun> run_capturing_output(const std::vector<std::string>& argv,
                                         std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                         const std::function<bool()>& cancelled = {});
// Opens an http(s) address, or an existing local path, with the desktop's handler.
Status open_externally(const std::string& target);

// A path as text for messages: its bytes, invalid UTF-8 replaced.
std::string path_text(const fs::path& path);

// Text of errno `err`.
std::string error_text(int err);

}  // namespace qv::platform
