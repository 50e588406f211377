// Compiling and running small Rust programs with the host's rustc, for the tests
// that check the rendered Rust against the evaluator.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "base/result.h"
#include "codegen/code_export.h"
#include "lang/value.h"
#include "support/run_program.h"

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

// Compiles `program` with rustc (and `flags`), every warning an error, and runs it; its
// standard output, or what went wrong (with the compiler's messages).
inline Result<std::string> compile_and_run(const fs::path& rustc, const std::string& program,
                                           const std::vector<std::string>& flags = {}) {
  const ScratchFolder scratch;
  if (scratch.path().empty()) return fail("no private temporary folder");
  const fs::path source = scratch.path() / "check.rs", binary = scratch.path() / "check";
  std::ofstream(source) << program;
  const fs::path out = scratch.path() / "out.txt", err = scratch.path() / "err.txt";
  std::vector<std::string> command{rustc.string(), "--edition", "2021", "-D", "warnings"};
  command.insert(command.end(), flags.begin(), flags.end());
  command.insert(command.end(), {"-o", binary.string(), source.string()});
  if (run_program(command, out, err) != 0)
    return fail("rustc failed:\n" + read_text(err));
  if (run_program({binary.string()}, out, err) != 0) return fail("the program failed:\n" + read_text(err));
  return read_text(out);
}

// compile_and_run of every program, several at a time (rustc -O is the slow part of
// the tests that run generated programs); the results in the programs' order.
inline std::vector<Result<std::string>> compile_and_run_all(const fs::path& rustc,
                                                            const std::vector<std::string>& programs,
                                                            const std::vector<std::string>& flags = {}) {
  const std::size_t lanes = std::max(2u, std::thread::hardware_concurrency() / 2);
  std::vector<std::future<Result<std::string>>> running;
  std::vector<Result<std::string>> results;
  results.reserve(programs.size());
  for (std::size_t next = 0; results.size() < programs.size();) {
    while (next < programs.size() && running.size() - results.size() < lanes)
      running.push_back(std::async(std::launch::async, [&, k = next++] { return compile_and_run(rustc, programs[k], flags); }));
    results.push_back(running[results.size()].get());
  }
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
  if (run_program({rustc.string(), "--edition", "2021", "-D", "warnings", "--crate-type", "lib", "--emit=metadata",
                   "--out-dir", scratch.path().string(), source.string()},
                  out, err) != 0)
    return fail("rustc failed:\n" + read_text(err));
  return ok_status();
}

}  // namespace qv::test
