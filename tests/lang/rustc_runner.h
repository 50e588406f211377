// Compiling and running small Rust programs with the host's rustc, for the tests
// that check the rendered Rust against the evaluator.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "base/result.h"
#include "base/sha256.h"
#include "codegen/code_export.h"
#include "lang/value.h"
#include "support/run_program.h"
#include "test_paths.h"

namespace qv::test {

namespace fs = std::filesystem;

// The start of every program: the libm stand-in of the desktop simulation program
// (the host's maths library, which the evaluator uses too), and `bits()`, the text
// form of a result that result_text() gives on this side. No lint is switched off:
// the generated code under test must build without a warning.
inline std::string rust_prelude() {
  return desktop_prelude() + R"(#[allow(dead_code)]
trait Bits { fn bits(self) -> String; }
impl Bits for f32 {
    fn bits(self) -> String { if self.is_nan() { "f:nan".to_string() } else { format!("f:{:08x}", self.to_bits()) } }
}
impl Bits for i32 { fn bits(self) -> String { format!("i:{}", self) } }
impl Bits for bool { fn bits(self) -> String { format!("b:{}", self as u8) } }
)";
}

// A value as the Rust side prints it: floats by their bits (every NaN alike),
// integers and Q31 raw values in decimal, Bools as 0 or 1.
inline std::string result_text(Value v) {
  switch (v.kind()) {
    case Value::Kind::Float: {
      if (v.as_float() != v.as_float()) return "f:nan";
      char buf[16];
      std::snprintf(buf, sizeof buf, "f:%08x", v.bits());
      return buf;
    }
    case Value::Kind::Bool: return v.as_bool() ? "b:1" : "b:0";
    default: return "i:" + std::to_string(v.as_integer());
  }
}

// An exact f32 expression.
inline std::string f32_literal(float f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "f32::from_bits(0x%08x)", std::bit_cast<std::uint32_t>(f));
  return buf;
}

// A folder of its own inside the private temporary folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    auto base = platform::private_temp_folder();
    if (!base) return;
    std::string pattern = (*base / "rust-check-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One of as many compiler places as the machine has cores, shared by every test process
// of the build folder and held while it lives. The suite already runs a test per core,
// and tests that build programs side by side would otherwise start several compilers
// each, leaving every other test a fraction of a core.
class CompilerPlace {
 public:
  CompilerPlace() {
    const unsigned places = std::max(1u, std::thread::hardware_concurrency());
    const fs::path folder = fs::path(QV_TEST_OUTPUT_DIR) / "compiler-places";
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (unsigned round = 0; fd_ < 0; ++round) {
      for (unsigned i = 0; i < places && fd_ < 0; ++i) {
        const int fd = ::open((folder / std::to_string(i)).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return;  // no place to wait on: compile without one
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
          fd_ = fd;
        else
          ::close(fd);
      }
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5u + round, 50u)));
    }
  }
  ~CompilerPlace() {
    if (fd_ >= 0) ::close(fd_);
  }
  CompilerPlace(const CompilerPlace&) = delete;
  CompilerPlace& operator=(const CompilerPlace&) = delete;

 private:
  int fd_ = -1;
};

// run_program for a compiler: it waits for a CompilerPlace first.
inline int run_compiler(const std::vector<std::string>& command, const fs::path& out, const fs::path& err) {
  const CompilerPlace place;
  return run_program(command, out, err);
}

// `work(i)` for i in 0 … count − 1, `lanes` at a time (rustc is the slow part of the
// tests that build programs); the results in that order.
template <class Work>
auto side_by_side(std::size_t count, Work&& work, std::size_t lanes = std::max(2u, std::thread::hardware_concurrency() / 2)) {
  std::vector<std::future<decltype(work(std::size_t{}))>> running;
  std::vector<decltype(work(std::size_t{}))> results;
  results.reserve(count);
  for (std::size_t next = 0; results.size() < count;) {
    while (next < count && next - results.size() < lanes) running.push_back(std::async(std::launch::async, work, next++));
    results.push_back(running[results.size()].get());
  }
  return results;
}

// The built programs of this build folder, by the digest of what built them (the
// compiler's version, the flags and the source), shared by the test processes: a
// program that several tests run is compiled once. The source is kept beside its
// binary and compared on reuse.
class BuiltPrograms {
 public:
  // The binary of `program` built by `command` (rustc and its flags, without the
  // output and the source), compiling it when no other process has; what went wrong
  // otherwise, with the compiler's messages.
  static Result<fs::path> get(const std::vector<std::string>& command, const std::string& program) {
    std::string key = compiler_version(command.front());
    for (const std::string& part : command) key += '\0' + part;
    key += '\0' + program;
    const fs::path folder = fs::path(QV_TEST_OUTPUT_DIR) / "rust-programs";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path base = folder / sha256_hex(key).substr(0, 32);
    const fs::path binary = base.string() + ".bin", source = base.string() + ".rs";
    // One process compiles a program; the others wait for it and reuse the binary.
    const int lock = ::open((base.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0) return fail("cannot open the lock of " + base.string());
    ::flock(lock, LOCK_EX);
    const bool kept = fs::exists(binary) && read_text(source) == program;
    if (kept) fs::last_write_time(binary, fs::file_time_type::clock::now(), ec);  // in use: not pruned
    Result<fs::path> built = kept ? Result<fs::path>(binary) : compile(command, program, base);
    ::close(lock);
    prune_once(folder);
    return built;
  }

 private:
  static Result<fs::path> compile(std::vector<std::string> command, const std::string& program, const fs::path& base) {
    const fs::path source = base.string() + ".rs", partial = base.string() + ".partial";
    std::error_code ec;
    fs::remove(base.string() + ".bin", ec);
    std::ofstream(source, std::ios::trunc) << program;
    const fs::path out = base.string() + ".out", err = base.string() + ".err";
    command.insert(command.end(), {"-o", partial.string(), source.string()});
    if (run_compiler(command, out, err) != 0) return fail("rustc failed:\n" + read_text(err));
    fs::rename(partial, base.string() + ".bin", ec);
    if (ec) return fail("cannot keep " + partial.string() + ": " + ec.message());
    return fs::path(base.string() + ".bin");
  }
  // Programs no test has run for a week go, once per process: each change of the code
  // generators leaves binaries behind.
  static void prune_once(const fs::path& folder) {
    static std::once_flag once;
    std::call_once(once, [&] {
      const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 7);
      std::error_code ec;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const fs::path& path = entry.path();
        if (path.extension() != ".bin" || entry.last_write_time(ec) >= old || ec) continue;
        for (const char* suffix : {".bin", ".rs", ".out", ".err", ".lock"})
          fs::remove(path.parent_path() / (path.stem().string() + suffix), ec);
      }
    });
  }
  // `rustc -vV`, once per process: a new compiler builds everything again.
  static std::string compiler_version(const std::string& rustc) {
    static std::mutex mutex;
    static std::map<std::string, std::string> versions;
    const std::lock_guard lock(mutex);
    auto [it, added] = versions.try_emplace(rustc);
    if (added) {
      const fs::path out = fs::path(QV_TEST_OUTPUT_DIR) / ("rustc-version." + std::to_string(::getpid()));
      run_program({rustc, "-vV"}, out, out.string() + ".err");
      it->second = read_text(out);
      std::error_code ec;
      fs::remove(out, ec);
      fs::remove(out.string() + ".err", ec);
    }
    return it->second;
  }
};

// Compiles `program` with rustc (and `flags`), every warning an error, and runs it; its
// standard output, or what went wrong (with the compiler's messages).
inline Result<std::string> compile_and_run(const fs::path& rustc, const std::string& program,
                                           const std::vector<std::string>& flags = {}) {
  const ScratchFolder scratch;
  if (scratch.path().empty()) return fail("no private temporary folder");
  // One codegen unit: the suite runs many rustc at once, and rustc's own split into
  // parallel units cost a third more work in all. It changes how the code is cut for
  // LLVM, not what it computes: Rust allows no reassociation or contraction of floats.
  // The standard library's debug information is left out of the binary: it is most of
  // the linker's output (4 MB of a 4.4 MB program) and only a debugger reads it.
  std::vector<std::string> command{rustc.string(), "--edition", "2021", "-D", "warnings", "-C", "codegen-units=1",
                                   "-C", "strip=debuginfo"};
  command.insert(command.end(), flags.begin(), flags.end());
  const Result<fs::path> binary = BuiltPrograms::get(command, program);
  if (!binary) return fail(binary.error());
  const fs::path out = scratch.path() / "out.txt", err = scratch.path() / "err.txt";
  if (run_program({binary->string()}, out, err) != 0) return fail("the program failed:\n" + read_text(err));
  return read_text(out);
}

// What a crate of programs (crate_of) prints after each program's output.
inline constexpr std::string_view k_program_end = "\x1f@@end of program@@\x1f";

// Many programs in one crate, each in a public module of its own (so that what it
// leaves unused is no more dead code than in a program of its own) whose `main` the
// crate's `main` calls in turn, each output followed by k_program_end; none when a
// program has no `fn main() {` line or names its crate root (`crate::`), which a
// module would change. `first_lines` gets the line on which each module begins. Modules
// change no value a program computes: the same functions are compiled with the same
// flags, and rustc neither contracts nor reorders float operations.
inline std::optional<std::string> crate_of(const std::vector<const std::string*>& programs,
                                           std::vector<std::size_t>* first_lines = nullptr) {
  std::string end_literal;  // k_program_end as a Rust string literal
  for (const char c : k_program_end) end_literal += c == '\x1f' ? std::string("\\x1f") : std::string(1, c);
  std::string crate, main = "fn main() {\n";
  for (std::size_t i = 0; i < programs.size(); ++i) {
    std::string text = *programs[i];
    const std::size_t at = text.find("\nfn main() {");
    if (at == std::string::npos || text.find("crate::") != std::string::npos) return std::nullopt;
    text.replace(at, 12, "\npub fn main() {");
    if (first_lines) first_lines->push_back(1 + static_cast<std::size_t>(std::count(crate.begin(), crate.end(), '\n')));
    crate += "pub mod p" + std::to_string(i) + " {\n" + text + "\n}\n";
    main += "    p" + std::to_string(i) + "::main();\n    print!(\"" + end_literal + "\");\n";
  }
  return crate + main + "}\n";
}

// A crate's output cut at the ends of its programs; none unless it holds `count`.
inline std::optional<std::vector<std::string>> program_outputs(const std::string& output, std::size_t count) {
  std::vector<std::string> outputs;
  for (std::size_t from = 0; from < output.size();) {
    const std::size_t end = output.find(k_program_end, from);
    if (end == std::string::npos) return std::nullopt;
    outputs.push_back(output.substr(from, end - from));
    from = end + k_program_end.size();
  }
  if (outputs.size() != count) return std::nullopt;
  return outputs;
}

// compile_and_run of every program; the results in the programs' order. Most of a
// small program's build is rustc's own start and the link, so the programs are built
// as a few crates (crate_of), side by side; the programs of a crate that does not
// build or run through are built and run one by one, for their own messages.
inline std::vector<Result<std::string>> compile_and_run_all(const fs::path& rustc,
                                                            const std::vector<std::string>& programs,
                                                            const std::vector<std::string>& flags = {}) {
  constexpr std::size_t k_most_per_crate = 16;
  const std::size_t lanes = std::max(2u, std::thread::hardware_concurrency() / 2);
  const std::size_t per_crate = std::clamp<std::size_t>((programs.size() + lanes - 1) / lanes, 1, k_most_per_crate);
  const std::size_t crates = (programs.size() + per_crate - 1) / per_crate;
  const auto built = side_by_side(crates, [&](std::size_t c) {
    const std::size_t first = c * per_crate, last = std::min(programs.size(), first + per_crate);
    std::vector<const std::string*> texts;
    for (std::size_t k = first; k < last; ++k) texts.push_back(&programs[k]);
    std::vector<Result<std::string>> results;
    if (texts.size() > 1) {
      if (const std::optional<std::string> crate = crate_of(texts)) {
        const Result<std::string> output = compile_and_run(rustc, *crate, flags);
        if (output)
          if (std::optional<std::vector<std::string>> outputs = program_outputs(*output, texts.size())) {
            for (std::string& text : *outputs) results.emplace_back(std::move(text));
            return results;
          }
      }
    }
    for (const std::string* text : texts) results.push_back(compile_and_run(rustc, *text, flags));
    return results;
  });
  std::vector<Result<std::string>> results;
  for (const std::vector<Result<std::string>>& crate : built) results.insert(results.end(), crate.begin(), crate.end());
  return results;
}

// rustc's minor version ("rustc 1.82.0 (…)" → 82), none when it cannot be read.
inline std::optional<int> rustc_minor_version(const fs::path& rustc) {
  const ScratchFolder scratch;
  const fs::path out = scratch.path() / "out.txt", err = scratch.path() / "err.txt";
  if (scratch.path().empty() || run_program({rustc.string(), "--version"}, out, err) != 0) return std::nullopt;
  const std::string version = read_text(out);
  if (!version.starts_with("rustc 1.")) return std::nullopt;
  return std::atoi(version.c_str() + 8);
}

// Type-checks `program` as a library, every warning an error: no code generation, no
// linking.
inline Status type_check(const fs::path& rustc, const std::string& program) {
  const ScratchFolder scratch;
  if (scratch.path().empty()) return fail("no private temporary folder");
  const fs::path source = scratch.path() / "firmware.rs";
  std::ofstream(source) << program;
  const fs::path out = scratch.path() / "out.txt", err = scratch.path() / "err.txt";
  if (run_compiler({rustc.string(), "--edition", "2021", "-D", "warnings", "--crate-type", "lib", "--emit=metadata",
                    "--out-dir", scratch.path().string(), source.string()},
                   out, err) != 0)
    return fail("rustc failed:\n" + read_text(err));
  return ok_status();
}

// type_check of every program, several at a time; the results in the programs' order.
inline std::vector<Status> type_check_all(const fs::path& rustc, const std::vector<std::string>& programs) {
  return side_by_side(programs.size(), [&](std::size_t k) { return type_check(rustc, programs[k]); });
}

}  // namespace qv::test
