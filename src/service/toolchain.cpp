#include "service/toolchain.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <future>
#include <system_error>

#include "base/platform.h"
#include "base/text.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A probe that does not answer in this time counts as failed: the check must end.
constexpr std::chrono::milliseconds k_probe_timeout{5'000};

// A probe's output when it started and exited with 0.
std::optional<std::string> probe_output(const std::vector<std::string>& argv,
                                        const TransferCancelled& cancelled = {}) {
  auto run = platform::run_capturing_output(argv, k_probe_timeout, cancelled);
  if (!run || run->exit_code != 0) return std::nullopt;
  return std::move(run->output);
}

std::string first_line(std::string_view text) { return std::string(trim(text.substr(0, text.find('\n')))); }

// The folder of the first line that `which tool` prints.
std::optional<std::string> which_folder(const std::string& tool, const TransferCancelled& cancelled = {}) {
  const auto out = probe_output({"which", tool}, cancelled);
  if (!out) return std::nullopt;
  const std::string path = first_line(trim(lossy_utf8(*out)));
  if (path.empty()) return std::nullopt;
  const fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent.string();
}

std::optional<std::string> cc_folder(const TransferCancelled& cancelled) {
  for (const char* tool : {"cc", "clang", "gcc"})
    if (auto folder = which_folder(tool, cancelled)) return folder;
  return std::nullopt;
}

std::optional<std::string> rustlib_folder(const TransferCancelled& cancelled) {
  const auto out = probe_output({"rustc", "--print", "sysroot"}, cancelled);
  if (!out) return std::nullopt;
  const std::string sysroot(trim(lossy_utf8(*out)));
  if (sysroot.empty()) return std::nullopt;
  return sysroot + "/lib/rustlib";
}

bool complete(const ComponentRows& rows) {
  return !rows.components.empty() && std::all_of(rows.components.begin(), rows.components.end(),
                                                 [](const ToolchainComponent& c) { return c.found || !c.required; });
}

// An executable file named `tool` in a folder of PATH.
bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  for (const std::string_view folder : split_on(path, ":")) {
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + tool;
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return true;
  }
  return false;
}

// What `tool --version` gave, asked once.
struct ToolAnswer {
  enum class State : std::uint8_t { Answered, Missing, Silent, Failing };
  State state = State::Missing;
  std::string output;  // Answered: its standard output
  std::string failure;  // Failing: why
  std::string words = {};  // Failing: what it said of it, if anything
  bool answered() const { return state == State::Answered; }
};

// The longest a tool's own words are shown.
constexpr std::size_t k_words_limit = 600;

// What a failing tool said, as one line: its first paragraph (a backtrace or details
// follow a blank line), of its error stream, else of its output; colours left out.
std::string tool_words(const platform::CapturedRun& run) {
  const std::string text = lossy_utf8(trim(run.errors).empty() ? run.output : run.errors);
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    plain += text[i] == '\t' || text[i] == '\r' ? ' ' : text[i];
  }
  std::string words;
  for (const std::string_view line : split_on(plain, "\n")) {
    const std::string_view content = trim(line);
    if (content.empty()) {
      if (words.empty()) continue;
      break;
    }
    words += (words.empty() ? "" : " ") + std::string(content);
  }
  if (words.size() > k_words_limit) words = words.substr(0, complete_utf8_length(words.substr(0, k_words_limit))) + "\u2026";
  return words;
}

ToolAnswer ask_version(const std::string& tool, const TransferCancelled& cancelled) {
  auto run = platform::run_capturing_output({tool, "--version"}, k_probe_timeout, cancelled);
  if (run && run->exit_code == 0) return {ToolAnswer::State::Answered, std::move(run->output), {}};
  if (!on_path(tool)) return {};
  if (!run) {
    if (run.error().find("did not finish") != std::string::npos) return {ToolAnswer::State::Silent, {}, {}};
    return {ToolAnswer::State::Failing, {}, run.error()};
  }
  return {ToolAnswer::State::Failing, {},
          run->exit_code < 0 ? "ended by a signal" : "exit code " + std::to_string(run->exit_code), tool_words(*run)};
}

// The system's tools, each asked once and all at the same time, so that tools that
// hang cost the time limit once; those of a job that can be called off one after the
// other, so that none starts once it is (a probe refuses to start then).
struct SystemTools {
  ToolAnswer rustc, cargo, cc, rustup;
};

// The words of the tools that failed, "{tool} says: {words}", each message once: tools
// that say the same but for their own names (rustup's proxies) are said by the first.
std::vector<std::string> failing_tools_words(const SystemTools& tools) {
  std::vector<std::string> said, seen;
  const std::pair<const char*, const ToolAnswer*> asked[] = {
      {"rustc", &tools.rustc}, {"cargo", &tools.cargo}, {"cc", &tools.cc}};
  for (const auto& [tool, answer] : asked) {
    if (answer->state != ToolAnswer::State::Failing || answer->words.empty()) continue;
    std::string message = replace_all(answer->words, tool, "\x01");
    if (std::find(seen.begin(), seen.end(), message) != seen.end()) continue;
    seen.push_back(std::move(message));
    said.push_back(std::string(tool) + " says: " + answer->words);
  }
  return said;
}

SystemTools ask_system_tools(const TransferCancelled& cancelled) {
  if (cancelled)
    return {ask_version("rustc", cancelled), ask_version("cargo", cancelled), ask_version("cc", cancelled),
            ask_version("rustup", cancelled)};
  const auto ask = [&](const char* tool) {
    return std::async(std::launch::async, ask_version, std::string(tool), std::cref(cancelled));
  };
  auto rustc = ask("rustc"), cargo = ask("cargo"), cc = ask("cc"), rustup = ask("rustup");
  return {rustc.get(), cargo.get(), cc.get(), rustup.get()};
}

// The tools of one row that did not answer as they should, by kind.
struct RowTrouble {
  std::vector<std::string> missing, silent, failing, problems;
  // Notes `tool`'s answer; true when it answered.
  bool note(const std::string& tool, const ToolAnswer& answer) {
    switch (answer.state) {
      case ToolAnswer::State::Answered: return true;
      case ToolAnswer::State::Missing:
        missing.push_back(tool);
        problems.push_back(tool + " missing");
        break;
      case ToolAnswer::State::Silent:
        silent.push_back(tool);
        problems.push_back(tool + " not answering");
        break;
      case ToolAnswer::State::Failing: fail(tool, answer.failure); break;
    }
    return false;
  }
  void fail(const std::string& tool, const std::string& why) {
    failing.push_back(tool + ": " + why);
    problems.push_back(tool + " failing (" + why + ")");
  }
  // Checks the version `tool` printed against the `minimum` that `needed_by` asks for:
  // one older is too old, and a tool that prints no version cannot show it is not.
  void check_version(const std::string& tool, const std::string& printed, const std::string& minimum,
                     const std::string& needed_by, const std::string& row, ToolchainShortfall& shortfall) {
    const auto need = parse_rust_version(minimum);
    if (!need) return;
    const std::string needed = minimum + " or newer needed" + (needed_by.empty() ? "" : " by " + needed_by);
    const auto have = parse_rust_version(printed);
    if (!have) {
      fail(tool, "its --version printed no version (" + debug_quoted(first_line(printed)) + "); " + needed);
    } else if (*have < *need) {
      const std::string text = tool + " " + std::to_string((*have)[0]) + "." + std::to_string((*have)[1]) + "." +
                               std::to_string((*have)[2]) + "; " + needed;
      shortfall.too_old.push_back(row + " (" + text + ")");
      problems.push_back("too old (" + text + ")");
    }
  }
};

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : std::string(separator)) + item;
  return text;
}

// Files a row's troubles in the shortfall as "{row} ({tools})", one item per kind.
void file_trouble(const std::string& row, const RowTrouble& trouble, ToolchainShortfall& shortfall) {
  const auto item = [&](std::vector<std::string>& items, const std::vector<std::string>& tools) {
    if (!tools.empty()) items.push_back(row + " (" + joined(tools, ", ") + ")");
  };
  item(shortfall.missing, trouble.missing);
  item(shortfall.silent, trouble.silent);
  item(shortfall.failing, trouble.failing);
}

ComponentRows system_rows(const SystemTools& tools, const RustMinimum& minimum, const TransferCancelled& cancelled) {
  ComponentRows rows;
  rows.location = which_folder("rustc", cancelled).value_or("Global PATH");
  ToolchainShortfall& shortfall = rows.shortfall;

  const std::string rust_name = "Rust Compiler";
  ToolchainComponent rust{rust_name, std::nullopt, which_folder("rustc", cancelled), "System rustc + cargo on PATH.",
                          false};
  RowTrouble rust_trouble;
  std::optional<std::string> rustc_version;
  if (tools.rustc.answered() && is_valid_utf8(tools.rustc.output)) rustc_version = std::string(trim(tools.rustc.output));
  if (rust_trouble.note("rustc", tools.rustc)) {
    rust.version = rustc_version;
    rust_trouble.check_version("rustc", rustc_version.value_or(lossy_utf8(tools.rustc.output)), minimum.version,
                               minimum.needed_by, rust_name, shortfall);
  }
  if (rust_trouble.note("cargo", tools.cargo) && !minimum.cargo_version.empty()) {
    // cargo comes with its own version: a rustc new enough says nothing of it.
    rust_trouble.check_version("cargo", first_line(lossy_utf8(tools.cargo.output)), minimum.cargo_version,
                               minimum.cargo_needed_by, rust_name, shortfall);
  }
  file_trouble(rust_name, rust_trouble, shortfall);
  rust.found = rust_trouble.problems.empty();
  if (!rust.found) rust.problem = joined(rust_trouble.problems, "; ");

  const std::string cc_name = "C Compiler / Linker";
  ToolchainComponent cc{cc_name, std::nullopt, cc_folder(cancelled),
                        "The host linker your system rustc requires (MSVC link.exe or MinGW gcc).", false};
  RowTrouble cc_trouble;
  cc.found = cc_trouble.note("cc", tools.cc);
  file_trouble(cc_name, cc_trouble, shortfall);
  if (cc.found) {
    if (const std::string text = lossy_utf8(tools.cc.output); !text.empty()) cc.version = first_line(text);
  } else {
    cc.problem = joined(cc_trouble.problems, "; ");
  }

  // rustup lists the targets it installed; a Rust from elsewhere has them in its sysroot.
  ToolchainComponent target{"cortex-m Target", std::nullopt, std::nullopt,
                            "The thumbv7em-none-eabihf cross-compile target (rustup target add).", false};
  const std::optional<std::string> rustlib = tools.rustc.answered() ? rustlib_folder(cancelled) : std::nullopt;
  std::error_code ec;
  // A rustup that answers its listing is asked even if its --version failed; one that hangs is not.
  const bool rustup_usable =
      tools.rustup.state == ToolAnswer::State::Answered || tools.rustup.state == ToolAnswer::State::Failing;
  const std::optional<std::string> listed =
      rustup_usable ? probe_output({"rustup", "target", "list", "--installed"}, cancelled) : std::nullopt;
  target.found = (listed && lossy_utf8(*listed).find(k_firmware_target) != std::string::npos) ||
                 (rustlib && fs::is_directory(fs::path(*rustlib) / k_firmware_target, ec));
  if (target.found) {
    target.version = rustc_version;
    target.location = rustlib;
  } else if (!tools.rustc.answered() && !listed) {
    // Follows from the rows above: a rustup without a toolchain lists no targets either.
    target.problem = rustup_usable ? "not checked: rustc does not answer, and rustup cannot list its targets"
                                   : "not checked: neither rustc nor rustup answers";
  } else {
    shortfall.missing.push_back(target.name);
  }
  rows.components = {std::move(rust), std::move(cc), std::move(target)};
  return rows;
}

}  // namespace

Result<fs::path> tools_path() {
  const fs::path data = platform::data_home();
  if (data.empty() || !data.is_absolute()) return fail("Could not determine the user's data folder");
  return data / "com.velmorrow.quorvane" / "tools";
}

Result<fs::path> tools_dir() {
  auto path = tools_path();
  if (!path) return path;
  const fs::path& dir = *path;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Cannot create " + dir.string() + ": " + ec.message());
  return dir;
}

bool read_toolchain_stamp(const fs::path& tools) {
  const auto text = platform::read_file(tools / "version.txt");
  return text && is_valid_utf8(*text) && trim(*text) == k_toolchain_stamp;
}

bool tool_answers(const std::string& tool, const TransferCancelled& cancelled) {
  return probe_output({tool, "--version"}, cancelled).has_value();
}

bool has_system_toolchain(const TransferCancelled& cancelled) {
  return tool_answers("rustc", cancelled) && tool_answers("cargo", cancelled) && tool_answers("cc", cancelled);
}

bool rustup_target_installed(std::string_view target, const TransferCancelled& cancelled) {
  const auto out = probe_output({"rustup", "target", "list", "--installed"}, cancelled);
  return out && lossy_utf8(*out).find(target) != std::string::npos;
}

std::optional<std::string> which_tool() { return which_folder("rustc"); }

std::optional<std::string> rustc_host_info() {
  const auto out = probe_output({"rustc", "-vV"});
  if (!out) return std::nullopt;
  const std::string text = lossy_utf8(*out);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with("host: ")) return std::string(trim(line.substr(6)));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return std::nullopt;
}

PortableToolchainState portable_toolchain_state() {
  PortableToolchainState state;
  const auto tools = tools_path();
  if (!tools) return state;
  state.folder = *tools;
  std::error_code ec;
  state.present = fs::exists(*tools / "rust", ec) || fs::exists(*tools / "zig", ec);
  if (!state.present) return state;
  for (const std::string& part : {std::string("rust/bin/rustc"), std::string("rust/bin/cargo"), std::string("zig/zig"),
                                 "rust/lib/rustlib/" + std::string(k_firmware_target)})
    if (!fs::exists(*tools / part, ec)) state.lacking.push_back(part);
  if (!read_toolchain_stamp(*tools)) state.lacking.push_back("the version stamp " + std::string(k_toolchain_stamp));
  return state;
}

std::string PortableToolchainState::incomplete_text() const {
  std::string lacked;
  for (const std::string& part : lacking) lacked += (lacked.empty() ? "" : ", ") + part;
  return "Portable toolchain in " + platform::path_text(folder) + " is incomplete (lacking: " + lacked +
         "): not used.";
}

ComponentRows check_system_toolchain(const RustMinimum& minimum) { return system_rows(ask_system_tools({}), minimum, {}); }

// The rows follow what portable_toolchain_state finds, the one look at the managed
// folder that Auto, Program and the installation take too: a row is found only with
// all its programs, and one whose folder is there without them names what it lacks.
ComponentRows check_portable_toolchain() {
  ComponentRows rows;
  const PortableToolchainState state = portable_toolchain_state();  // a check only looks: it creates no folder
  if (state.folder.empty()) {
    rows.summary_override = "Could not determine tools directory.";
    return rows;
  }
  const fs::path& t = state.folder;
  const auto lacks = [&](std::string_view part) {
    return !state.present || std::find(state.lacking.begin(), state.lacking.end(), part) != state.lacking.end();
  };
  std::error_code ec;
  // `parts`: what the row stands for, by its path in the folder. A row of programs whose
  // `folder` is there names the programs it lacks, as the system's rows name their tools.
  const auto row = [&](const char* name, const std::vector<std::string_view>& parts, const char* folder,
                       std::string_view version, const fs::path& location, const char* hint) {
    ToolchainComponent c{name, std::nullopt, std::nullopt, hint, true};
    std::vector<std::string> missing;
    for (const std::string_view part : parts)
      if (lacks(part)) missing.push_back(fs::path(part).filename().string());
    c.found = missing.empty();
    if (c.found) {
      c.version = std::string(version);
      c.location = platform::path_text(location);
    } else if (folder && fs::exists(t / folder, ec)) {
      RowTrouble trouble;
      for (const std::string& program : missing) trouble.note(program, ToolAnswer{});
      c.problem = joined(trouble.problems, "; ");
      file_trouble(name, trouble, rows.shortfall);
    } else {
      rows.shortfall.missing.push_back(name);
    }
    return c;
  };
  const std::string target = "rust/lib/rustlib/" + std::string(k_firmware_target);
  rows.components = {
      row("Rust Compiler", {"rust/bin/rustc", "rust/bin/cargo"}, "rust", k_managed_rust_version, t / "rust",
          "Managed rustc + cargo (includes rust-lld for the firmware target)."),
      row("C Compiler / Linker", {"zig/zig"}, "zig", k_managed_zig_version, t / "zig",
          "Zig: compiles C in dependencies and links the firmware target."),
      row("cortex-m Target", {target}, nullptr, k_managed_rust_version, t / "rust/lib/rustlib",
          "The thumbv7em-none-eabihf cross-compile std for STM32."),
  };
  if (rows.components[0].found && rows.components[1].found) {
    rows.location = platform::path_text(t);
    if (!read_toolchain_stamp(t)) rows.summary_override = "Portable Toolchain version mismatch (will auto-update).";
  }
  return rows;
}

std::string ToolchainShortfall::text(std::string_view subject) const {
  std::vector<std::string> clauses;
  const auto clause = [&](std::string_view kind, const std::vector<std::string>& items) {
    if (!items.empty()) clauses.push_back(std::string(subject) + std::string(kind) + ": " + joined(items, ", "));
  };
  clause("missing", missing);
  clause("too old", too_old);
  clause("not answering", silent);
  clause("failing", failing);
  return joined(clauses, "; ");
}

std::optional<std::array<int, 3>> parse_rust_version(std::string_view text) {
  if (text.starts_with("rustc ") || text.starts_with("cargo ")) text.remove_prefix(6);
  std::array<int, 3> version{};
  const char* p = text.data();
  const char* const end = p + text.size();
  for (std::size_t i = 0; i < version.size(); ++i) {
    const auto [next, error] = std::from_chars(p, end, version[i]);
    if (error != std::errc()) return std::nullopt;
    p = next;
    if (i + 1 < version.size()) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  return version;
}

ToolchainStatus check_toolchain(ToolchainMode mode, const RustMinimum& minimum, const TransferCancelled& cancelled) {
  // Portable uses nothing of the system: a system tool that hangs must not hold it up.
  const SystemTools tools = mode == ToolchainMode::Portable ? SystemTools{} : ask_system_tools(cancelled);
  // Called off: what was asked says nothing, and nothing more is asked.
  if (cancelled && cancelled()) return {"Cancelled", {}, std::nullopt, false};
  const bool system_tools = tools.rustc.answered() && tools.cargo.answered() && tools.cc.answered();
  bool system = mode == ToolchainMode::System || (mode == ToolchainMode::Auto && system_tools);
  ComponentRows rows = system ? system_rows(tools, minimum, cancelled) : check_portable_toolchain();
  ToolchainStatus status;
  // Auto: the system toolchain lacking a piece (the firmware target, or a rustc new
  // enough) gives way to a complete managed one, which the build then uses: its
  // programs and its stamp there, as portable_toolchain_env asks.
  const PortableToolchainState managed_state = portable_toolchain_state();
  if (mode == ToolchainMode::Auto && system && !complete(rows) && managed_state.complete()) {
    if (ComponentRows managed = check_portable_toolchain(); complete(managed)) {
      status.system_shortfall = rows.shortfall.text();
      rows = std::move(managed);
      system = false;
    }
  }
  // Auto without the system's tools: say what the system lacks as well as the portable.
  if (mode == ToolchainMode::Auto && !system && !complete(rows)) {
    const ComponentRows system_view = system_rows(tools, minimum, cancelled);
    status.system_shortfall = system_view.shortfall.text();
    const bool portable_absent =
        std::none_of(rows.components.begin(), rows.components.end(), [](const auto& c) { return c.found; });
    const std::string portable = rows.components.empty() ? rows.summary_override.value_or("no portable toolchain")
                                 : portable_absent       ? "no portable toolchain installed"
                                                         : rows.shortfall.text("portable toolchain ");
    status.summary = "Toolchain incomplete \xE2\x80\x94 " + system_view.shortfall.text("system toolchain ") + "; " +
                     portable + ".";
  } else if (rows.components.empty()) {
    status.summary = rows.summary_override.value_or("No toolchain available.");
  } else if (!complete(rows)) {
    if (system) status.system_shortfall = rows.shortfall.text();
    status.summary =
        rows.summary_override.value_or("Toolchain incomplete \xE2\x80\x94 " + rows.shortfall.text() + ".");
  } else {
    const char* ready_text = mode == ToolchainMode::Auto     ? "Toolchain ready."
                             : mode == ToolchainMode::System ? "Using System Toolchain."
                                                             : "Portable Toolchain ready.";
    status.summary = rows.summary_override.value_or(ready_text);
    status.ready = true;
  }
  // Program names a managed toolchain cut short that it does not build with; so does
  // the check, unless it takes it as ready (its stamp is old: the next Program renews it).
  if (managed_state.present && !managed_state.complete() && (system || !status.ready))
    status.incomplete_portable = managed_state.incomplete_text();
  status.components = std::move(rows.components);
  status.location = std::move(rows.location);
  status.system = system;
  status.rustc_on_path = tools.rustc.state != ToolAnswer::State::Missing;
  status.rustup = tools.rustup.answered();
  if (!status.ready) status.tool_words = failing_tools_words(tools);
  return status;
}

std::optional<std::string> system_rust_too_old(const RustMinimum& minimum, const TransferCancelled& cancelled) {
  ToolchainShortfall shortfall;
  RowTrouble trouble;
  const struct {
    const char* tool;
    const std::string& version;
    const std::string& needed_by;
  } asked[] = {{"rustc", minimum.version, minimum.needed_by}, {"cargo", minimum.cargo_version, minimum.cargo_needed_by}};
  for (const auto& a : asked) {
    if (a.version.empty() || (cancelled && cancelled())) continue;
    const ToolAnswer answer = ask_version(a.tool, cancelled);
    if (answer.answered())
      trouble.check_version(a.tool, first_line(lossy_utf8(answer.output)), a.version, a.needed_by, "Rust Compiler",
                            shortfall);
  }
  if (shortfall.too_old.empty()) return std::nullopt;
  return shortfall.text();
}

void toolchain_check_thread(ToolchainMode mode, RustMinimum minimum, Sender<ToolchainStatus> sender) {
  sender.send(check_toolchain(mode, minimum));
}

}  // namespace qv
