// Block code as a user writes it, against the evaluator and rustc. A user block with
// inputs of the four kinds (Float a, Logic c, Integer n, Q31 p) and outputs of the four
// kinds (Float y, Logic z, Integer w, Q31 v), each output on a labelled Scope, is
// simulated as Simulate runs it with the pre-run check off, and exported as a desktop
// program in both styles:
//   (a) Simulate refuses nothing that the evaluator runs to the end;
//   (b) a program not refused builds with rustc -O -D warnings and prints the rows of
//       the simulation (built only, when the simulation stops on a type error);
//   (c) a program refused, forced through the emitter, is one rustc rejects, unless
//       Simulate refuses it too (no program is generated from code that never ran).
// The minimal cases of the faults once found stand in tables; random programs of
// every section, operator, kind, `if` (on conditions that change, never hold and
// always hold), `let` and if-block (with decisions) follow, a quarter of them for a
// block of the output y alone, which the audit-friendly program gives a struct whose
// methods compute it. QV_BLOCK_CODE_PROGRAMS=N
// runs N random programs (default 300); QV_BLOCK_CODE_SEED=S starts elsewhere.
#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/number_format.h"
#include "base/text.h"
#include "model/column_names.h"
#include "codegen/desktop_harness.h"
#include "codegen/program_fixtures.h"
#include "lang/rustc_runner.h"
#include "simulation/scope_blocks.h"
#include "simulation/sim_test_blocks.h"
#include "simulation/simulation_run.h"

namespace qv::test {
namespace {

using ST = SignalType;

constexpr float k_dt = 0.05f;
constexpr float k_duration = 1.0f;

// The driver of the user block's inputs: a ramp that changes sign, a condition that
// changes, an integer and a Q31 value.
CodeSections driver_code(std::string_view integer) {
  return {{"evaluate", "fa = t * 4.0 - 1.5; fc = t > 0.35; fk = " + std::string(integer) + "; fq = q31(t * 0.5);"}};
}

const Ports k_user_inputs{{"a", ST::Float}, {"c", ST::Logic}, {"n", ST::Integer}, {"p", ST::Q31}};
const Ports k_user_outputs{{"y", ST::Float}, {"z", ST::Logic}, {"w", ST::Integer}, {"v", ST::Q31}};

// The model of one program; none (with the message) when the block does not build. The
// user block has the outputs `outputs` (a prefix of k_user_outputs): with one only, the
// audit-friendly program gives it a struct whose methods compute it.
Result<Simulation> model(const CodeSections& user, std::string_view integer = "7",
                         const Ports& outputs = k_user_outputs, const ParameterValues& parameters = {}) {
  std::vector<std::string> output_names;
  std::vector<ST> output_types;
  for (const auto& [name, type] : outputs) {
    output_names.push_back(name);
    output_types.push_back(type);
  }
  Result<GenericBlock> block = GenericBlock::create("User", {"a", "c", "n", "p"},
                                                    {ST::Float, ST::Logic, ST::Integer, ST::Q31}, output_names,
                                                    output_types, parameters, user, true);
  if (!block) return fail(block.error());
  std::vector<FlatBlock> flat{{1, "", {}},
                              {2, "", {{"a", {1, "fa"}}, {"c", {1, "fc"}}, {"n", {1, "fk"}}, {"p", {1, "fq"}}}}};
  for (std::uint64_t i = 0; i < outputs.size(); ++i)
    flat.push_back({10 + i, output_names[i], {{"in", {2, output_names[i]}}}});
  Sheet sheet = flat_sheet(flat);
  sheet.blocks[0].block_type_id = "Source";
  sheet.blocks[1].block_type_id = "User";
  for (std::size_t i = 2; i < sheet.blocks.size(); ++i) sheet.blocks[i].block_type_id = "Scope";
  std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks;
  blocks.emplace_back(1, generic("Source", {}, {{"fa", ST::Float}, {"fc", ST::Logic}, {"fk", ST::Integer}, {"fq", ST::Q31}},
                                 driver_code(integer)));
  blocks.emplace_back(2, std::make_unique<GenericBlock>(std::move(*block)));
  std::set<std::uint64_t> scopes;
  for (std::uint64_t i = 0; i < outputs.size(); ++i) {
    blocks.emplace_back(10 + i, std::make_unique<ScopeBlock>());
    scopes.insert(10 + i);
  }
  Simulation sim = simulate(sheet, std::move(blocks), IntegrationMethod::Euler, k_dt, scopes);
  sim.duration = k_duration;
  return sim;
}

// What one program gives on each side.
struct Outcome {
  std::string label;
  std::optional<std::string> simulate_refusal;  // certain_stop_refusal
  std::optional<std::string> run_error;         // the evaluator's, the check off
  std::optional<ProgramError> stop;             // where and when the run stopped
  std::optional<std::string> export_refusal;    // generation_refusal
  std::vector<std::string> rows;                // the run's, when it ran to the end
  std::vector<std::string> programs;            // Compact, Auditable (forced through when refused)
};

Outcome outcome(std::string label, Simulation sim) {
  Outcome o;
  o.label = std::move(label);
  o.simulate_refusal = certain_stop_refusal(sim);
  o.export_refusal = generation_refusal(sim);
  for (const char* style : {"Compact", "Auditable"}) {
    const ExportSettings settings{k_dt, k_duration, IntegrationMethod::Euler, style};
    Result<std::string> program = desktop_program(sim, nullptr, settings, std::nullopt);
    o.programs.push_back(program ? *program : "emitter failed: " + program.error());
  }
  o.rows = expected_rows(sim, sim.duration);
  o.run_error = program_error_message(sim);
  o.stop = sim.program_error;
  if (o.run_error) o.rows.clear();
  return o;
}

// Why a run's stop does not point at the operator that failed: it must name the user block
// (index 1; the driver cannot stop) and a line of the section that ran, one statement a
// line, holding the operator the message names. Empty when it does.
std::string misplaced_stop(const ProgramError& e, const CodeSections& code) {
  static const std::pair<std::string_view, std::string_view> k_tokens[] = {
      {"Add (+)", "+"},   {"Sub (-)", "-"},   {"Mul (*)", "*"},       {"Div (/)", "/"},       {"Mod (%)", "%"},
      {"min()", "min("}, {"max()", "max("}, {"clamp()", "clamp("}, {"unary minus", "-"}};
  const std::string where = "stopped in block " + std::to_string(e.stop.block) + ", `" +
                            std::string(phase_section(e.phase)) + "` line " + std::to_string(e.stop.line);
  const auto section = code.find(phase_section(e.phase));
  if (e.stop.block != 1 || section == code.end() || e.stop.line == 0) return where;
  std::istringstream lines(section->second);
  std::string line;
  for (std::uint32_t n = 0; n < e.stop.line; ++n)
    if (!std::getline(lines, line)) return where + ", beyond the section";
  for (const auto& [named, token] : k_tokens)
    if (e.stop.message.find(named) != std::string::npos)
      return line.find(token) != std::string::npos ? "" : where + ", whose text `" + line + "` has no " + std::string(token);
  return where + ", for an operator the check does not know";
}

// ---- rustc -------------------------------------------------------------------------------------

// Builds one program up to its MIR (with the lints on constants) without linking or
// running it: whether rustc takes it, every warning an error.
bool rustc_takes(const fs::path& rustc, const std::string& program) {
  const ScratchFolder scratch;
  const fs::path source = scratch.path() / "check.rs";
  std::ofstream(source) << program;
  return run_compiler({rustc.string(), "--edition", "2021", "-D", "warnings", "--emit=mir", "--out-dir",
                       scratch.path().string(), source.string()},
                      scratch.path() / "out.txt", scratch.path() / "err.txt") == 0;
}

// The programs built as one crate with rustc -O and run: each program's output, or
// none for all when the crate does not build.
std::optional<std::vector<std::string>> run_together(const fs::path& rustc, const std::vector<const std::string*>& programs) {
  const std::optional<std::string> crate = crate_of(programs);
  if (!crate) return std::nullopt;
  const Result<std::string> out = compile_and_run(rustc, *crate, {"-O"});
  if (!out) return std::nullopt;
  return program_outputs(*out, programs.size());
}

// The programs checked as one crate up to its MIR, every warning an error: for each,
// whether rustc reports no error inside it. Only errors with a code (a type error) and
// the lints on constants that overflow or divide by zero count against a program, so
// that one program's other lint cannot pass for another's rejection. The MIR holds
// those lints, which a check of the metadata alone never runs.
std::vector<char> taken_together(const fs::path& rustc, const std::vector<const std::string*>& programs) {
  std::vector<std::size_t> first_lines;
  const std::optional<std::string> crate = crate_of(programs, &first_lines);
  if (!crate) return std::vector<char>(programs.size(), 0);
  const ScratchFolder scratch;
  const fs::path source = scratch.path() / "check.rs", err = scratch.path() / "err.txt";
  std::ofstream(source) << *crate;
  const int status = run_compiler({rustc.string(), "--edition", "2021", "-D", "warnings", "--emit=mir",
                                   "--out-dir", scratch.path().string(), source.string()},
                                  scratch.path() / "out.txt", err);
  std::vector<char> taken(programs.size(), status == 0);
  if (status == 0) return taken;
  // Each error points at its line: "error[E0308]: …", then " --> …/check.rs:{line}:{column}".
  std::fill(taken.begin(), taken.end(), 1);
  std::stringstream in(read_text(err));
  bool coded = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("error") || line.starts_with("warning"))
      coded = line.starts_with("error[E") || line.starts_with("error: this arithmetic operation will overflow") ||
              line.starts_with("error: this operation will panic at runtime");
    const std::size_t at = line.find("check.rs:");
    if (!coded || line.find("--> ") == std::string::npos || at == std::string::npos) continue;
    const std::size_t number = std::strtoul(line.c_str() + at + 9, nullptr, 10);
    const auto module = std::upper_bound(first_lines.begin(), first_lines.end(), number);
    if (module != first_lines.begin()) taken[static_cast<std::size_t>(module - first_lines.begin()) - 1] = 0;
  }
  return taken;
}

// The lines of a program's output after its banner.
std::vector<std::string> printed_rows(const std::string& output) {
  std::vector<std::string> lines;
  std::stringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() >= 3) lines.erase(lines.begin(), lines.begin() + 3);
  return lines;
}

struct Counts {
  std::size_t programs = 0, simulate_refused = 0, ran_to_end = 0, stopped = 0, export_refused = 0, built_and_ran = 0,
              built_only = 0, compared = 0;
};

// Checks (a), (b) and (c) over the outcomes; failures name the program.
Counts check(const fs::path& rustc, const std::vector<Outcome>& all, const std::vector<std::string>& sources) {
  Counts n;
  n.programs = all.size();
  struct Job {
    std::size_t program;
    const std::string* text;
  };
  std::vector<Job> to_run, to_build, to_reject;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Outcome& o = all[k];
    n.simulate_refused += o.simulate_refusal.has_value();
    n.ran_to_end += !o.run_error;
    n.stopped += o.run_error.has_value();
    n.export_refused += o.export_refusal.has_value();
    EXPECT_FALSE(o.simulate_refusal && !o.run_error)
        << o.label << ": Simulate refuses code the evaluator runs to the end: " << *o.simulate_refusal << "\n" << sources[k];
    EXPECT_TRUE(!o.simulate_refusal || o.export_refusal == o.simulate_refusal)
        << o.label << ": the exports take code Simulate refuses (" << *o.simulate_refusal << ")\n" << sources[k];
    for (const std::string& p : o.programs) {
      if (o.simulate_refusal) continue;  // no program of code that never ran
      if (o.export_refusal) to_reject.push_back({k, &p});
      else if (o.run_error) to_build.push_back({k, &p});
      else to_run.push_back({k, &p});
    }
  }
  n.built_only = to_build.size() / 2;
  n.built_and_ran = to_run.size() / 2;

  // Every crate in one pool: the refused ones type-checked (each must be rejected), the
  // ones whose run stops type-checked (each taken), the others built with -O and run.
  // rustc's front end, most of a crate's build, runs on one thread, so a crate takes a
  // core: the programs that run are cut into a multiple of the lanes' count of crates
  // of at most k_per_run_crate, built first, and the type checks, quicker, fill the
  // lanes that the last of those builds leave free. (A crate has a fixed cost of its
  // own, rustc's start, the standard library's metadata and the link: fewer, larger
  // crates cost less.)
  constexpr std::size_t k_per_run_crate = 32, k_per_crate = 24;
  const std::size_t lanes = std::max(2u, std::thread::hardware_concurrency());
  struct Crate {
    const std::vector<Job>* jobs;
    std::size_t first, last;
  };
  std::vector<Crate> crates;
  const auto cut = [&](const std::vector<Job>& jobs, std::size_t count) {
    for (std::size_t c = 0; c < count; ++c)
      if (jobs.size() * c / count < jobs.size() * (c + 1) / count)
        crates.push_back({&jobs, jobs.size() * c / count, jobs.size() * (c + 1) / count});
  };
  const std::size_t run_waves = (to_run.size() + lanes * k_per_run_crate - 1) / (lanes * k_per_run_crate);
  cut(to_run, run_waves * lanes);
  const std::size_t run_crates = crates.size();
  for (const std::vector<Job>* jobs : {&to_build, &to_reject})
    cut(*jobs, (jobs->size() + k_per_crate - 1) / k_per_crate);
  struct Built {
    std::optional<std::vector<std::string>> outputs;  // a crate run: each program's output
    std::vector<char> taken;                          // a crate type-checked: each program's verdict
  };
  const std::vector<Built> built = side_by_side(
      crates.size(),
      [&](std::size_t c) {
        std::vector<const std::string*> texts;
        for (std::size_t i = crates[c].first; i < crates[c].last; ++i) texts.push_back((*crates[c].jobs)[i].text);
        return c < run_crates ? Built{run_together(rustc, texts), {}}
                              : Built{std::nullopt, taken_together(rustc, texts)};
      },
      lanes);

  for (std::size_t c = run_crates; c < crates.size(); ++c) {
    const bool refused = crates[c].jobs == &to_reject;
    for (std::size_t i = crates[c].first; i < crates[c].last; ++i) {
      const Job& job = (*crates[c].jobs)[i];
      const Outcome& o = all[job.program];
      const bool builds = built[c].taken[i - crates[c].first];
      if (refused)
        EXPECT_FALSE(builds) << o.label << ": refused (" << *o.export_refusal << ") but rustc builds it\n"
                             << sources[job.program];
      else
        EXPECT_TRUE(builds) << o.label << ": not refused, but rustc rejects it\n" << sources[job.program] << "\n"
                            << *job.text;
    }
  }

  for (std::size_t c = 0; c < run_crates; ++c)
    for (std::size_t i = crates[c].first; i < crates[c].last; ++i) {
      const Outcome& o = all[to_run[i].program];
      const std::string& source = sources[to_run[i].program];
      const std::optional<std::vector<std::string>>& outputs = built[c].outputs;
      if (!outputs) {  // which one does not build
        ADD_FAILURE() << "a crate of programs not refused does not build or run";
        EXPECT_TRUE(rustc_takes(rustc, *to_run[i].text))
            << o.label << ": not refused, but rustc rejects it\n" << source << "\n" << *to_run[i].text;
        continue;
      }
      ++n.compared;
      const std::vector<std::string> printed = printed_rows((*outputs)[i - crates[c].first]);
      // A run that diverges stops where the simulation stops.
      if (printed.size() < o.rows.size()) {
        ADD_FAILURE() << o.label << ": " << printed.size() << " rows printed, " << o.rows.size() << " simulated\n"
                      << source;
        continue;
      }
      for (std::size_t r = 0; r < o.rows.size(); ++r)
        if (printed[r] != o.rows[r]) {
          ADD_FAILURE() << o.label << ", row " << r << ":\n  printed   " << printed[r] << "\n  simulated " << o.rows[r]
                        << "\n" << source;
          break;
        }
    }
  return n;
}

std::string section_text(const CodeSections& code) {
  std::string out;
  for (const auto& [section, text] : code) out += "  " + section + ": " + text + "\n";
  return out;
}

// Every row of the outcome's run (after its header) holds `value` in column `output`.
void expect_column_holds(const Outcome& o, const std::string& label, std::string_view output, double value) {
  ASSERT_GE(o.rows.size(), 2u) << label;
  const std::vector<std::string_view> header = split_on(o.rows[0], ",");
  const auto column = std::find(header.begin(), header.end(), output);
  ASSERT_NE(column, header.end()) << o.rows[0];
  for (std::size_t r = 1; r < o.rows.size(); ++r)
    EXPECT_EQ(std::stod(std::string(split_on(o.rows[r], ",").at(static_cast<std::size_t>(column - header.begin())))),
              value)
        << label << ", row " << r << ": " << o.rows[r];
}

// ---- The minimal cases ---------------------------------------------------------------------------

TEST(BlockCodeAgainstRustc, MinimalCasesRunAsTheEvaluatorRunsThemAndBuildWhenNotRefused) {
  const std::optional<fs::path> rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the programs cannot be built on this machine";
  enum Run { RunsToEnd, StopsOnEveryRun };
  const struct {
    const char* label;
    CodeSections code;
    Run run;
    const char* simulate_refusal;  // empty: not refused
    const char* export_refusal;    // empty: not refused
  } cases[] = {
      // Simulate refused code that runs: the operator sits in a branch never taken.
      {"if-expression, branch never taken", {{"evaluate", "y = if t < 0.0 { a * 2 } else { a };"}}, RunsToEnd, "",
       "block 0002 (User), `evaluate` line 1, cannot be generated (rustc rejects the operator the language refuses "
       "here): Strict Type Error: Mul (*) operator requires two Float operands. Got Float and Integer(2). Use "
       "explicit conversion or Q31-specific operator (*q)."},
      {"if-block in evaluate", {{"evaluate", "if t < 0.0 {\n  y = a * 2;\n} else {\n  y = a;\n}"}}, RunsToEnd, "",
       "`evaluate` line 2"},
      {"if-block in post_step",
       {{"evaluate", "y = x1;"}, {"post_step", "x1 = a;\nif t < 0.0 { x1 = a * 2 } else { x1 = a }"}}, RunsToEnd, "",
       "`post_step` line 2"},
      {"if-block in initialization", {{"evaluate", "y = x1;"}, {"initialization", "if t < 0.0 { x1 = a * 2 }"}},
       RunsToEnd, "", "`initialization` line 1"},
      {"post_step decision, x1 stays 0",
       {{"evaluate", "y = x1 + x2;"}, {"post_step", "if x1 > 0 { x1 = n * 2; x2 = 1 }"}}, RunsToEnd, "", ""},
      {"divisor of two kinds", {{"evaluate", "y = a / if n > 100 { 7 } else { a };"}}, RunsToEnd, "",
       "Div (/) operator requires two Float operands. Got Float and Integer."},
      // The run stops on the operator it reaches, which Simulate leaves to the run.
      {"operator the run reaches", {{"evaluate", "y = if t < 0.0 { c % a } else { c - a };"}}, StopsOnEveryRun, "",
       "Mod (%)"},
      // The same code in both forms: left to the run alike.
      {"let of two kinds", {{"evaluate", "y = let u = if t >= 0.0 { c } else { a } in u + 1.5;"}}, StopsOnEveryRun,
       "", "Add (+) operator requires two Float or Integer operands. Got Bool and Float(1.5)."},
      {"the same inline", {{"evaluate", "y = if t >= 0.0 { c } else { a } + 1.5;"}}, StopsOnEveryRun, "",
       "Add (+) operator requires two Float or Integer operands. Got Bool and Float(1.5)."},
      // Exports rustc rejected: they build now and print the simulation's rows.
      {"Float condition of an if-block", {{"evaluate", "if a { y = 1.0; } else { y = 2.0; }"}}, RunsToEnd, "", ""},
      {"sum of an if of two kinds", {{"evaluate", "y = if c { 1 } else { 2.5 } + a;"}}, RunsToEnd, "", ""},
      {"comparison with an if of two kinds", {{"evaluate", "z = a > if c { a } else { 2 };"}}, RunsToEnd, "", ""},
      {"let of two kinds, unread", {{"evaluate", "y = let u = if c { a } else { c } in 1.5;"}}, RunsToEnd, "", ""},
      {"let unread", {{"evaluate", "y = let u = a in 1.5;"}}, RunsToEnd, "", ""},
      // Code that stops every run is refused before it, named by block, section and line,
      // by Simulate and the exports alike (rustc would build these).
      {"stops every run", {{"evaluate", "y = a;\nw = n * 2;"}}, StopsOnEveryRun,
       "block 0002 (User), `evaluate` line 2, stops every run: Strict Type Error: Mul (*) operator requires two Float "
       "operands. Got Integer and Integer(2). Use explicit conversion or Q31-specific operator (*q).",
       "block 0002 (User), `evaluate` line 2, stops every run: Strict Type Error: Mul (*) operator requires two Float "
       "operands. Got Integer and Integer(2). Use explicit conversion or Q31-specific operator (*q)."},
      {"stops every run in a condition", {{"evaluate", "y = x1;"}, {"update_output", "x1 = if -p > 0 { 1.0 } else { 2.0 };"}}, StopsOnEveryRun,
       "`update_output` line 1, stops every run: Strict Type Error: unary minus requires a Float or Integer operand. "
       "Got Q31.",
       "`update_output` line 1, stops every run: Strict Type Error: unary minus requires a Float or Integer operand. "
       "Got Q31."},
      // n is 7: the desktop program printed -1589934592 and panicked where the run stops.
      {"n times a billion", {{"evaluate", "y = float(n * 1000000000);"}}, StopsOnEveryRun,
       "`evaluate` line 1, stops every run: Strict Type Error: Mul (*) operator requires two Float operands. Got "
       "Integer and Integer(1000000000).",
       "`evaluate` line 1, stops every run: Strict Type Error: Mul (*) operator requires two Float operands. Got "
       "Integer and Integer(1000000000)."},
      {"n over n - 7", {{"evaluate", "y = float(n / (n - 7));"}}, StopsOnEveryRun,
       "`evaluate` line 1, stops every run: Strict Type Error: Div (/) operator requires two Float operands. Got "
       "Integer and Integer.",
       "`evaluate` line 1, stops every run: Strict Type Error: Div (/) operator requires two Float operands. Got "
       "Integer and Integer."},
      {"65536 squared", {{"evaluate", "y = float(65536 * 65536);"}}, StopsOnEveryRun,
       "`evaluate` line 1, stops every run: Strict Type Error: Mul (*) operator requires two Float operands. Got "
       "Integer(65536) and Integer(65536).",
       "`evaluate` line 1, stops every run: Strict Type Error: Mul (*) operator requires two Float operands. Got "
       "Integer(65536) and Integer(65536)."},
      {"Q31 product", {{"evaluate", "y = float(q31(0.25) * to_q31(0.5));"}}, StopsOnEveryRun,
       "`evaluate` line 1, stops every run: Strict Type Error: Mul (*) operator requires two Float operands. Got "
       "Q31 and Q31.",
       "`evaluate` line 1, stops every run: Strict Type Error: Mul (*) operator requires two Float operands. Got "
       "Q31 and Q31."},
      // The same where no run goes: rustc rejects the arithmetic of its constants.
      {"65536 squared in a branch", {{"evaluate", "y = if t < 0.0 {\n  float(65536 * 65536)\n} else { a };"}},
       RunsToEnd, "",
       "block 0002 (User), `evaluate` line 2, cannot be generated (rustc rejects the arithmetic of its constants, "
       "which overflows i32): Strict Type Error: Mul (*) operator requires two Float operands. Got Integer(65536) "
       "and Integer(65536)."},
      {"Q31 product in a branch",
       {{"evaluate", "y = x1;"}, {"update_output", "x1 = if t < 0.0 { float(q31(0.25) * to_q31(0.5)) } else { a };"}},
       RunsToEnd, "",
       "`update_output` line 1, cannot be generated (rustc rejects the arithmetic of its constants, which overflows "
       "i32): Strict Type Error: Mul (*) operator requires two Float operands. Got Q31(536870912) and "
       "Q31(1073741824)."},
      {"negated Q31 minimum in a branch", {{"evaluate", "v = if c && t < 0.0 { -q31(-1.0) } else { p };"}}, RunsToEnd,
       "", "cannot be generated (rustc rejects the arithmetic of its constants, which overflows i32): Strict Type "
       "Error: unary minus requires a Float or Integer operand. Got Q31(-2147483648)."},
      {"division by a constant 0 in a branch", {{"post_step", "x1 = a;\nif t < 0.0 { n1 = n / 0; x1 = 1.0 }"}},
       RunsToEnd, "",
       "`post_step` line 2, cannot be generated (rustc rejects the division of its constants, which divides by "
       "zero): Strict Type Error: Div (/) operator requires two Float operands. Got Integer and Integer(0)."},
      {"let of a constant in a branch", {{"evaluate", "w = if t < 0.0 { let k = 46341 in k * k } else { n };"}},
       RunsToEnd, "", "Got Integer(46341) and Integer(46341)."},
      // Where rustc knows the branch is never taken it builds the program, as the run never goes there.
      {"65536 squared in a branch never built", {{"evaluate", "y = if false { float(65536 * 65536) } else { a };"}},
       RunsToEnd, "", ""},
      {"constants that fit", {{"evaluate", "w = if t < 0.0 { 46340 * 46340 } else { n };"}}, RunsToEnd, "", ""},
  };
  std::vector<Outcome> all;
  std::vector<std::string> sources;
  for (const auto& c : cases) {
    Result<Simulation> sim = model(c.code);
    ASSERT_TRUE(sim.ok()) << c.label << ": " << sim.error();
    all.push_back(outcome(c.label, std::move(*sim)));
    const Outcome& o = all.back();
    sources.push_back(section_text(c.code));
    EXPECT_EQ(!o.run_error, c.run == RunsToEnd) << c.label << ": " << o.run_error.value_or("");
    if (*c.simulate_refusal == '\0')
      EXPECT_FALSE(o.simulate_refusal) << c.label << ": " << *o.simulate_refusal;
    else
      EXPECT_NE(o.simulate_refusal.value_or("").find(c.simulate_refusal), std::string::npos)
          << c.label << ": " << o.simulate_refusal.value_or("not refused");
    if (*c.export_refusal == '\0')
      EXPECT_FALSE(o.export_refusal) << c.label << ": " << *o.export_refusal;
    else
      EXPECT_NE(o.export_refusal.value_or("").find(c.export_refusal), std::string::npos)
          << c.label << ": " << o.export_refusal.value_or("not refused");
  }
  // The run that stops names the operator it stops on.
  EXPECT_NE(all[6].run_error.value_or("").find("Sub (-)"), std::string::npos) << all[6].run_error.value_or("");
  check(*rustc, all, sources);
}

// Integer literals of every width, as a user writes masks and sign bits: each is its
// low 32 bits (0xFFFFFFFF and 4294967295 are -1, 0x80000000 is -2147483648,
// 0x100000005 is 5), simulated without a refusal, and exported as programs that build
// with rustc -O -D warnings and print the simulation's rows. Each row's output, on every
// step, is the value worked out by hand (n is the driver's integer; the values are
// whole floats, as the scope holds them).
TEST(BlockCodeAgainstRustc, IntegerLiteralsAreTheirLow32BitsInTheRunAndInTheBuiltProgram) {
  const std::optional<fs::path> rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the programs cannot be built on this machine";
  const struct {
    const char* code;
    const char* n;       // the driver's integer
    const char* output;  // the column checked
    double value;        // its sample on every row
  } cases[] = {
      {"w = 0xFFFFFFFF;", "7", "w", -1},
      {"w = 0x80000000;", "7", "w", -2147483648},
      {"w = 4294967295;", "7", "w", -1},
      {"w = 2147483648;", "7", "w", -2147483648},
      {"w = 0x100000005;", "7", "w", 5},
      {"w = -0x80000000;", "7", "w", -2147483648},
      {"w = -4294967295;", "7", "w", 1},
      {"w = n & 0xFF000000;", "-19088744", "w", -33554432},
      {"w = n & 0xFF000000;", "305419896", "w", 301989888},
      {"w = n & 0x80000000;", "-19088744", "w", -2147483648},
      {"w = n;", "0xFEDCBA98", "w", -19088744},
      {"w = n ^ 0xFFFFFFFF;", "7", "w", -8},
      {"w = let k = 0x80000000 in k | n;", "256", "w", -2147483392},
      {"w = 0x80000000 + n;", "256", "w", -2147483392},
      {"w = min(n, 0x80000000);", "7", "w", -2147483648},
      {"w = max(n, 0xFFFFFFFF);", "-19088744", "w", -1},
      {"w = if t < 0.0 { 0xFFFFFFFF } else { n };", "7", "w", 7},
      {"if (n & 0x80000000) != 0 {\n  w = 1;\n} else {\n  w = 2;\n}", "-19088744", "w", 1},
      {"y = float(0xFFFFFFFF);", "7", "y", -1.0},
      {"y = float(0x80000000);", "7", "y", -2147483648.0},
      {"z = 0xFFFFFFFF < n;", "7", "z", 1},
      {"z = n == 0xFEDCBA98;", "-19088744", "z", 1},
  };
  std::vector<Outcome> all;
  std::vector<std::string> sources;
  for (const auto& c : cases) {
    const CodeSections code{{"evaluate", c.code}};
    Result<Simulation> sim = model(code, c.n);
    ASSERT_TRUE(sim.ok()) << c.code << ": " << sim.error();
    all.push_back(outcome(c.code, std::move(*sim)));
    sources.push_back(section_text(code) + "  n = " + c.n + "\n");
    const Outcome& o = all.back();
    EXPECT_FALSE(o.simulate_refusal) << c.code << ": " << *o.simulate_refusal;
    EXPECT_FALSE(o.export_refusal) << c.code << ": " << *o.export_refusal;
    EXPECT_FALSE(o.run_error) << c.code << ": " << *o.run_error;
    expect_column_holds(o, c.code, c.output, c.value);
  }
  const Counts n = check(*rustc, all, sources);
  EXPECT_EQ(n.compared, 2 * std::size(cases));
}

// Comparisons that their operands' types or values decide, as the language writes them:
// against the i32 limits (decimal and hexadecimal literals, either side, constants on
// both sides, a decision, a `let`, an Integer parameter of 2147483647, Q31 parameters at
// either limit), against the f32 limits and a parameter that is NaN. rustc lints two of
// these under -D warnings: an i32 ordering against the literal 2147483647 ("comparison
// is useless due to type limits") and a comparison with f32::NAN ("incorrect NaN
// comparison"). Each is simulated without a refusal and exported in both styles as
// programs that build with rustc -O -D warnings and print the simulation's rows; the
// output checked holds the value worked out by hand on every row. The block's outputs
// set its parameters' class: y and z (Float: `big` is 2147483648.0, `bad` NaN), y, z
// and w (Integer: `big` is 2147483647), all four (Q31: `lim` is 2147483647 raw, `low`
// -2147483648 raw). n is 7, a runs from -1.5 to 2.5, p from 0 to 0.5.
TEST(BlockCodeAgainstRustc, ComparisonsThatTheirTypesDecideBuildWithoutWarnings) {
  const std::optional<fs::path> rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the programs cannot be built on this machine";
  const ParameterValues parameters{{"big", Value::integer_value(2147483647)},
                                   {"lim", Value::integer_value(1)},
                                   {"low", Value::integer_value(-1)},
                                   {"bad", Value::float_value(std::numeric_limits<float>::quiet_NaN())}};
  constexpr std::size_t k_float = 2, k_integer = 3, k_q31 = 4;  // outputs, setting the class
  const struct {
    CodeSections code;
    std::size_t outputs;
    const char* output;  // the column checked; none for a value that moves
    double value;
  } cases[] = {
      // The issue's, then their mirrors.
      {{{"evaluate", "z = n > 2147483647;"}}, k_q31, "z", 0},
      {{{"evaluate", "y = if n <= 2147483647 { 1.5 } else { -2.0 };"}}, k_q31, "y", 1.5},
      {{{"evaluate", "z = 0x7FFFFFFF >= n;"}}, k_q31, "z", 1},
      {{{"evaluate", "z = -0x80000000 > 0x7FFFFFFF;"}}, k_q31, "z", 0},
      {{{"evaluate", "y = x1;"}, {"post_step", "x1 = if n > 2147483647 { 0.0 } else { x1 + a * dt };"}},
       k_q31, nullptr, 0},
      {{{"evaluate", "z = n <= 2147483647;"}}, k_q31, "z", 1},
      {{{"evaluate", "z = 2147483647 < n;"}}, k_q31, "z", 0},
      {{{"evaluate", "z = 0x7FFFFFFF > n;"}}, k_q31, "z", 1},
      {{{"evaluate", "z = n >= -2147483648;"}}, k_q31, "z", 1},
      {{{"evaluate", "z = n < -0x80000000;"}}, k_q31, "z", 0},
      {{{"evaluate", "z = -2147483648 <= n;"}}, k_q31, "z", 1},
      {{{"evaluate", "z = n == 2147483647;"}}, k_q31, "z", 0},
      {{{"evaluate", "z = n != 0x7FFFFFFF;"}}, k_q31, "z", 1},
      // Constants on both sides.
      {{{"evaluate", "z = 0x7FFFFFFF >= 5;"}}, k_q31, "z", 1},
      {{{"evaluate", "z = 5 > 0x7FFFFFFF;"}}, k_q31, "z", 0},
      {{{"evaluate", "z = 0x7FFFFFFF <= 2147483647;"}}, k_q31, "z", 1},
      {{{"evaluate", "w = if 0xFFFFFFFF > 0x7FFFFFFF { 1 } else { 2 };"}}, k_q31, "w", 2},
      {{{"evaluate", "y = if 5 > 0x7FFFFFFF { float(65536 * 65536) } else { 1.5 };"}}, k_q31, "y", 1.5},
      // A decision, a `let`.
      {{{"evaluate", "y = x1 + x2;"},
        {"post_step", "if n > 2147483647 { x1 = 0.0; x2 = 1.0 } else { x1 = x1 + a * dt }"}},
       k_q31, nullptr, 0},
      {{{"evaluate", "z = let m = 2147483647 in n > m;"}}, k_q31, "z", 0},
      // Parameters: Integer, Q1.31 at either limit.
      {{{"evaluate", "z = n > big;"}}, k_integer, "z", 0},
      {{{"evaluate", "z = big >= n;"}}, k_integer, "z", 1},
      {{{"evaluate", "z = p > lim;"}}, k_q31, "z", 0},
      {{{"evaluate", "z = lim >= p;"}}, k_q31, "z", 1},
      {{{"evaluate", "z = p <= lim;"}}, k_q31, "z", 1},
      {{{"evaluate", "z = p < low;"}}, k_q31, "z", 0},
      {{{"evaluate", "z = low <= p;"}}, k_q31, "z", 1},
      {{{"evaluate", "y = x1;"}, {"post_step", "x1 = if p >= lim { 0.0 } else { x1 + a * dt };"}}, k_q31, nullptr, 0},
      // Float limits, and NaN.
      {{{"evaluate", "z = a < 3.4028235e38;"}}, k_float, "z", 1},
      {{{"evaluate", "z = a <= 1e39;"}}, k_float, "z", 1},
      {{{"evaluate", "z = -1e39 < a;"}}, k_float, "z", 1},
      {{{"evaluate", "z = a > big;"}}, k_float, "z", 0},
      {{{"evaluate", "z = a < bad;"}}, k_float, "z", 0},
      {{{"evaluate", "z = let m = a * 2.0 in m < bad;"}}, k_float, "z", 0},
      {{{"evaluate", "z = (a / 0.0) < bad;"}}, k_float, "z", 0},
      {{{"evaluate", "z = bad >= a;"}}, k_float, "z", 0},
      {{{"evaluate", "z = a == bad;"}}, k_float, "z", 0},
      {{{"evaluate", "z = a != bad;"}}, k_float, "z", 1},
      {{{"evaluate", "z = bad != bad;"}}, k_float, "z", 1},
      {{{"evaluate", "z = p < bad;"}}, k_float, "z", 0},
      {{{"evaluate", "z = n == bad;"}}, k_float, "z", 0},
      {{{"evaluate", "z = n != bad;"}}, k_float, "z", 1},
      {{{"evaluate", "y = if a > bad { 1.0 } else { 2.0 };"}}, k_float, "y", 2},
      {{{"evaluate", "y = if a < bad { float(65536 * 65536) } else { 1.5 };"}}, k_float, "y", 1.5},
  };
  std::vector<Outcome> all;
  std::vector<std::string> sources;
  for (const auto& c : cases) {
    const std::string label = section_text(c.code);
    Result<Simulation> sim = model(c.code, "7", Ports(k_user_outputs.begin(), k_user_outputs.begin() + c.outputs),
                                   parameters);
    ASSERT_TRUE(sim.ok()) << label << sim.error();
    all.push_back(outcome(label, std::move(*sim)));
    sources.push_back(label);
    const Outcome& o = all.back();
    EXPECT_FALSE(o.simulate_refusal) << label << *o.simulate_refusal;
    EXPECT_FALSE(o.export_refusal) << label << *o.export_refusal;
    EXPECT_FALSE(o.run_error) << label << *o.run_error;
    if (c.output) expect_column_holds(o, label, c.output, c.value);
  }
  const Counts n = check(*rustc, all, sources);
  EXPECT_EQ(n.compared, 2 * std::size(cases));
}

// Names in the generated Rust, as the block of four outputs and as a block of one (whose
// struct's methods compute it in the audit-friendly program): both styles build with
// rustc -D warnings and print the simulation's rows. The `let`s of every section are
// those rustc warns of or takes for something else when written as they stand: hidden
// by a `let` of the same name, never read, of the name of t, dt, an input, a struct's
// field, the system state, a keyword, a constant or a variant, not in snake case, `_`,
// not ASCII, or of a name the renderer gives its own values. The methods' parameters:
// an input and a memory of one name, names only the types read, an input's type.
TEST(BlockCodeAgainstRustc, NamesBuildWithoutWarningsAndComputeAsTheEvaluator) {
  const std::optional<fs::path> rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the programs cannot be built on this machine";
  const struct {
    const char* label;
    CodeSections code;
  } cases[] = {
      {"hidden, evaluate", {{"evaluate", "y = let u = 2.0 in let u = 3.0 in u * a;"}}},
      {"hidden, derivative", {{"evaluate", "y = s1;\nds1 = let u = 2.0 in let u = 3.0 in u * a;"}}},
      {"hidden, initialization", {{"evaluate", "y = x1;"}, {"initialization", "x1 = let u = 2.0 in let u = 3.0 in u;"}}},
      {"hidden, update_output", {{"evaluate", "y = x1;"}, {"update_output", "x1 = let u = 2.0 in let u = 3.0 in u * a;"}}},
      {"hidden, post_step", {{"evaluate", "y = x1;"}, {"post_step", "x1 = let u = 2.0 in let u = 3.0 in u * a;"}}},
      {"hidden, pre_step", {{"evaluate", "y = x1;"}, {"pre_step", "x1 = let u = 2.0 in let u = 3.0 in u * t;"}}},
      {"hidden, a decision's condition",
       {{"evaluate", "y = x1 + x2;"},
        {"post_step", "if let u = a in let u = 0.5 in a > u { x1 = a; x2 = 1.0; } else { x2 = 0.0; }"}}},
      {"hidden, read in the value of the other", {{"evaluate", "y = let u = a in let u = u * 2.0 in u + 1.0;"}}},
      {"never read", {{"evaluate", "y = let u = a in let v = u in 1.5;"}}},
      {"t", {{"evaluate", "y = let t = 2.0 in t * a;"}}},
      {"t, update_output", {{"evaluate", "y = x1;"}, {"update_output", "x1 = let t = 2.0 in t * a;"}}},
      {"dt, post_step", {{"evaluate", "y = x1;"}, {"post_step", "x1 = let dt = 0.5 in dt * a;"}}},
      {"an input", {{"evaluate", "y = let a = 2.0 in a * 3.0;"}}},
      {"an input read by its number", {{"evaluate", "y = let a = 2.0 in a + in1;"}}},
      {"the field of a memory", {{"evaluate", "y = let prev = 2.0 in prev + x1;"}, {"post_step", "x1 = a;"}}},
      {"the field of a state", {{"evaluate", "y = s1;\nds1 = let state = 2.0 in state - s1;"}}},
      {"the system state", {{"evaluate", "y = x1;"}, {"update_output", "x1 = let sys = 2.0 in sys * a;"}}},
      {"an array of the derivatives' function", {{"evaluate", "y = let work_float = 2.0 in work_float * a;"}}},
      {"keywords", {{"evaluate", "y = let fn = 2.0 in let true = fn in let self = true in let Self = self in Self * a;"}}},
      {"not snake case", {{"evaluate", "y = let Kp = 2.0 in let kP = Kp in let x__y = kP in x__y * a;"}}},
      {"a constant and a variant", {{"evaluate", "y = let Q31_ONE = 2.0 in let None = Q31_ONE in None * float(p);"}}},
      {"underscore, not ASCII", {{"evaluate", "y = let _ = 2.0 in let u\u00aa = _ in u\u00aa * a;"}}},
      {"a crate", {{"evaluate", "y = let libm = 2.0 in sin(libm) * a;"}}},
      {"a name the renderer gives its own values",
       {{"evaluate", "y = let _k0 = a in let u = if c { 1.0 } else { 2 } in float(u) + _k0;"}}},
      {"an input and a memory of one name", {{"evaluate", "y = float(n) + float(n1);"}, {"post_step", "n1 = n + 1;"}}},
      {"names only the types read", {{"evaluate", "y = if c == p { 1.0 } else { a };"}}},
      {"float() of a sum of inputs", {{"evaluate", "y = float(n + p) / 2.0;"}}},
  };
  std::vector<Outcome> all;
  std::vector<std::string> sources;
  for (const auto& c : cases)
    for (const bool one_output : {false, true}) {
      const std::string label = std::string(c.label) + (one_output ? ", one output" : ", four outputs");
      Result<Simulation> sim = model(c.code, "7", one_output ? Ports{k_user_outputs[0]} : k_user_outputs);
      ASSERT_TRUE(sim.ok()) << label << ": " << sim.error();
      all.push_back(outcome(label, std::move(*sim)));
      sources.push_back(section_text(c.code));
      const Outcome& o = all.back();
      EXPECT_FALSE(o.export_refusal) << label << ": " << *o.export_refusal;
      EXPECT_FALSE(o.run_error) << label << ": " << *o.run_error;
    }
  const Counts n = check(*rustc, all, sources);
  EXPECT_EQ(n.compared, all.size() * 2);
}

// ---- Random programs ------------------------------------------------------------------------------

enum class Kind { Float, Logic, Integer, Q31 };
constexpr Kind k_kinds[] = {Kind::Float, Kind::Logic, Kind::Integer, Kind::Q31};

// Block code of the user block: every section, every operator, the four kinds (now and
// then one that the operator refuses), `if` on conditions that change, never hold and
// always hold, `let` (now and then of the name of an enclosing one, of t, dt, an input,
// a slot or a name the generated program has), and if-blocks that assign one target or
// several (a decision). With `one_output`, the block has the output y alone.
class CodeGenerator {
 public:
  CodeGenerator(std::uint32_t seed, bool one_output) : rng_(seed), one_output_(one_output) {}

  CodeSections program() {
    CodeSections code;
    code["initialization"] = memories(1);
    code["evaluate"] = evaluate();
    code["update_output"] = memories(pick(3));
    code["post_step"] = memories(pick(3));
    code["pre_step"] = memories(pick(2));
    for (auto it = code.begin(); it != code.end();) it = it->second.empty() ? code.erase(it) : std::next(it);
    return code;
  }

  std::string integer_driver() { return pick(2) ? "7" : "if t > 0.5 { 9 } else { -3 }"; }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  template <class T>
  const T& one_of(std::initializer_list<T> items) {
    return items.begin()[pick(static_cast<int>(items.size()))];
  }

  // A condition that changes during the run, never holds or always holds.
  std::string condition(int depth) {
    switch (pick(4)) {
      case 0: return one_of({"c", "a > 0.0", "t > 0.5", "l1", "n1 > 2"});
      case 1: return one_of({"t < 0.0", "false", "dt < 0.0"});
      case 2: return one_of({"t >= 0.0", "true", "dt > 0.0"});
      default: return expr(one_of(std::initializer_list<Kind>{Kind::Logic, Kind::Float, Kind::Integer}), depth);
    }
  }

  std::string atom(Kind k) {
    for (const auto& [name, kind] : lets_)
      if (kind == k && chance(40)) return name;
    switch (k) {
      case Kind::Float: return one_of({"a", "x1", "x2", "s1", "t", "dt", "1.5", "0.25", "-2.0", "3.0"});
      case Kind::Logic: return one_of({"c", "l1", "true", "false"});
      case Kind::Integer: return one_of({"n", "n1", "3", "-2", "7", "0", "2147483647", "-0x80000000"});
      default: return one_of({"p", "q1", "qs_s1"});
    }
  }

  // An expression meant to be of kind `k`; now and then one of another kind.
  std::string expr(Kind k, int depth) {
    if (chance(3)) k = k_kinds[pick(4)];
    if (depth <= 0 || chance(25)) return atom(k);
    const auto sub = [&](Kind kind) { return expr(kind, depth - 1); };
    const auto any = [&] { return sub(k_kinds[pick(4)]); };
    if (chance(12)) {
      const Kind other = chance(30) ? k_kinds[pick(4)] : k;
      return "(if " + condition(depth - 1) + " { " + sub(k) + " } else { " + sub(other) + " })";
    }
    if (chance(8)) {
      const std::string name = let_name();
      const Kind bound = k_kinds[pick(4)];
      const std::string value = sub(bound);
      lets_.emplace_back(name, bound);
      const std::string body = sub(k);
      lets_.pop_back();
      return "(let " + name + " = " + value + " in " + body + ")";
    }
    switch (k) {
      case Kind::Float:
        switch (pick(9)) {
          case 0: return "(" + sub(Kind::Float) + " " + one_of({"+", "-", "*", "/", "%"}) + " " + sub(Kind::Float) + ")";
          case 1: return "(" + sub(Kind::Float) + " " + one_of({"+", "-"}) + " " + sub(chance(50) ? Kind::Integer : Kind::Float) + ")";
          case 2: return std::string(one_of({"min", "max"})) + "(" + sub(Kind::Float) + ", " + sub(Kind::Float) + ")";
          case 3: return "clamp(" + sub(Kind::Float) + ", " + sub(Kind::Float) + ", " + sub(Kind::Float) + ")";
          case 4: return "-" + sub(Kind::Float);
          case 5: return std::string(one_of({"abs", "floor"})) + "(" + any() + ")";
          case 6: return "float(" + any() + ")";
          case 7: return "(" + sub(Kind::Float) + " * " + sub(Kind::Float) + ")";
          default: return "(" + sub(Kind::Float) + " / " + sub(Kind::Float) + ")";
        }
      case Kind::Logic:
        switch (pick(5)) {
          case 0: return "(" + any() + " " + one_of({"<", ">", "<=", ">="}) + " " + any() + ")";
          case 1: return "(" + any() + " " + one_of({"==", "!="}) + " " + any() + ")";
          case 2: return "(" + any() + " " + one_of({"&&", "||", "^^"}) + " " + any() + ")";
          case 3: return "!" + any();
          default: return condition(depth - 1);
        }
      case Kind::Integer:
        switch (pick(6)) {
          case 0: return "(" + sub(Kind::Integer) + " " + one_of({"+", "-"}) + " " + any() + ")";
          case 1: return "(" + any() + " " + one_of({"&", "|", "^"}) + " " + any() + ")";
          case 2: return "(" + any() + " " + one_of({"<<", ">>"}) + " " + sub(Kind::Integer) + ")";
          case 3: return "~" + any();
          case 4: return std::string(one_of({"min", "max"})) + "(" + sub(Kind::Integer) + ", " + any() + ")";
          default: return "-" + sub(Kind::Integer);
        }
      default:
        switch (pick(3)) {
          case 0: return "(" + sub(Kind::Q31) + " " + one_of({"+^", "-^", "+%", "-%", "*q", "/q"}) + " " + any() + ")";
          case 1: return "q31(" + sub(Kind::Float) + ")";
          default: return "(" + any() + " *q " + sub(Kind::Q31) + ")";
        }
    }
  }

  std::string value(Kind k) { return expr(k, 1 + pick(3)); }

  std::string let_name() {
    const int roll = pick(100);
    if (roll < 15 && !lets_.empty()) return lets_[static_cast<std::size_t>(pick(static_cast<int>(lets_.size())))].first;
    if (roll < 30) return one_of({"t", "dt", "a", "in1", "x1", "s1", "sys", "state", "prev", "Kp"});
    return "u" + std::to_string(lets_.size());
  }

  // The outputs, each assigned once, some through an if-block; the derivative of s1.
  std::string evaluate() {
    std::string out;
    const char* outputs[] = {"y", "z", "w", "v"};
    for (int i = 0; i < (one_output_ ? 1 : 4); ++i)
      if (chance(20)) {
        const Kind k = k_kinds[i];
        out += "if " + condition(2) + " { " + outputs[i] + " = " + value(k) + "; } else { " + outputs[i] + " = " +
               value(k) + "; };\n";
      } else {
        out += std::string(outputs[i]) + " = " + value(k_kinds[i]) + ";\n";
      }
    if (chance(40)) out += "ds1 = " + value(Kind::Float) + ";\n";
    return out;
  }

  // Memories of the four kinds, some through an if-block of one or two targets.
  std::string memories(int count) {
    const std::pair<const char*, Kind> slots[] = {{"x1", Kind::Float},  {"x2", Kind::Float}, {"l1", Kind::Logic},
                                                  {"n1", Kind::Integer}, {"q1", Kind::Q31},  {"qs_s1", Kind::Q31}};
    std::string out;
    for (int i = 0; i < count; ++i) {
      const auto& [slot, kind] = slots[pick(6)];
      if (chance(30)) {
        const auto& [second, second_kind] = slots[pick(6)];
        std::string then = std::string(slot) + " = " + value(kind) + ";";
        if (chance(60)) then += " " + std::string(second) + " = " + value(second_kind) + ";";
        out += "if " + condition(2) + " { " + then + " }";
        if (chance(50)) out += " else { " + std::string(slot) + " = " + value(kind) + "; }";
        out += ";\n";
      } else {
        out += std::string(slot) + " = " + value(kind) + ";\n";
      }
    }
    return out;
  }

  std::mt19937 rng_;
  bool one_output_;
  std::vector<std::pair<std::string, Kind>> lets_;
};

// The random programs in four quarters, each its own test, so that the suite runs them
// beside its other tests: quarter q takes seeds seed + count·q/4 … seed + count·(q+1)/4 − 1.
class RandomBlockCode : public ::testing::TestWithParam<std::uint32_t> {};
constexpr std::uint32_t k_quarters = 4;

TEST_P(RandomBlockCode, ProgramsRunAsTheEvaluatorRunsThemAndBuildWhenNotRefused) {
  const std::optional<fs::path> rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the programs cannot be built on this machine";
  const std::uint32_t count = environment_number("QV_BLOCK_CODE_PROGRAMS", 300);
  const std::uint32_t seed = environment_number("QV_BLOCK_CODE_SEED", 1);
  const std::uint32_t first = seed + count * GetParam() / k_quarters, last = seed + count * (GetParam() + 1) / k_quarters;
  std::vector<Outcome> all;
  std::vector<std::string> sources;
  for (std::uint32_t program = first; program < last; ++program) {
    const bool one_output = program % 4 == 3;
    CodeGenerator generator(program, one_output);
    const CodeSections code = generator.program();
    const std::string integer = generator.integer_driver();
    const std::string& source =
        sources.emplace_back(std::string(one_output ? "  output y alone\n" : "") + "  n: " + integer + "\n" + section_text(code));
    Result<Simulation> sim = model(code, integer, one_output ? Ports{k_user_outputs[0]} : k_user_outputs);
    ASSERT_TRUE(sim.ok()) << sim.error() << "\n" << source;
    const Outcome& o = all.emplace_back(outcome("program " + std::to_string(program), std::move(*sim)));
    if (o.stop) {
      EXPECT_EQ(misplaced_stop(*o.stop, code), "") << *o.run_error << "\n" << source;
    }
  }
  const Counts n = check(*rustc, all, sources);
  std::cout << n.programs << " programs: " << n.ran_to_end << " run to the end, " << n.stopped
            << " stop on a type error (" << n.simulate_refused << " refused by Simulate); " << n.export_refused
            << " refused by the exports (each that Simulate runs rejected by rustc when forced through), "
            << n.built_and_ran
            << " built and print the simulation's rows, " << n.built_only << " built (their run stops)\n";
  EXPECT_EQ(n.compared, 2 * n.built_and_ran);  // every one that runs, in both styles
}

INSTANTIATE_TEST_SUITE_P(Quarter, RandomBlockCode, ::testing::Range(0u, k_quarters));

}  // namespace
}  // namespace qv::test
