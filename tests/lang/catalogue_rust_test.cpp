// Every block type of the catalogue behaves the same in simulation and in the
// generated Rust: one model holds a block of each type, all inputs driven by a
// stimulus; its five phase programs run here through the evaluator and, rendered
// statement by statement, in a program compiled by the host's rustc. Every memory
// area must agree bit for bit at each checkpoint of a few hundred Euler steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "lang/catalogue_blocks.h"
#include "lang/rust_render.h"
#include "lang/rustc_runner.h"
#include "simulation/sim_fixture.h"

namespace qv {
namespace {

using ST = SignalType;
using test::result_text;

// A single test drives this code: it builds the model, steps it here while dump() collects texts,
// then assembles Rust source from strings and compares that program's output with the texts. The
// comparison goes by position, so areas_of(), dump() and the generated Rust dump must keep one
// order of areas. StatementWriter turns the phase programs into Rust functions that work on the
// fields named by areas_of(). The generated main spells out the start-up and step order itself, so
// a change to the order in TinySimulation has to be made there too.
constexpr float kDt = 0.01f;
constexpr int kSteps = 300;
// Feeds both the C++ step loop and the condition written into the Rust main, so the two sides dump
// at the same steps. With the dump after preparation that makes five dumps.
constexpr int kCheckpoints[] = {1, 10, 100, kSteps};

// The areas in the order both sides print them, with their Rust element types.
struct Area {
  // Becomes a field name of the generated struct S, so it must match the names that
  // StatementWriter assigns to, such as d_q31_sat.
  const char* name;
  // Also picks the starting value in the generated main: 0.0 for f32, false for bool and 0
  // otherwise.
  const char* type;
  std::size_t size;
};

// The sizes come from the model that ran, so the Rust arrays get the same lengths. An empty area
// becomes an array of length 0 and prints nothing.
std::vector<Area> areas_of(const MemoryAreas& m, const DerivativeAreas& d) {
  return {
      {"state_float", "f32", m.state_float.size()},     {"state_q31_sat", "i32", m.state_q31_sat.size()},
      {"state_q31_wrap", "i32", m.state_q31_wrap.size()}, {"memory_float", "f32", m.memory_float.size()},
      {"memory_logic", "bool", m.memory_logic.size()},  {"memory_q31", "i32", m.memory_q31.size()},
      {"memory_integer", "i32", m.memory_integer.size()}, {"work_float", "f32", m.work_float.size()},
      {"work_logic", "bool", m.work_logic.size()},      {"work_q31", "i32", m.work_q31.size()},
      {"work_integer", "i32", m.work_integer.size()},   {"commit_float", "f32", m.commit_float.size()},
      {"commit_logic", "bool", m.commit_logic.size()},  {"commit_q31", "i32", m.commit_q31.size()},
      {"commit_integer", "i32", m.commit_integer.size()}, {"d_state_float", "f32", d.state_float.size()},
      {"d_q31_sat", "i32", d.state_q31_sat.size()},     {"d_q31_wrap", "i32", d.state_q31_wrap.size()},
  };
}

// Appends one text per slot. The calls at the end must follow the order of areas_of(), or slots of
// different areas would be compared with each other.
void dump(const MemoryAreas& m, const DerivativeAreas& d, std::vector<std::string>& out) {
  auto floats = [&](const std::vector<float>& v) {
    for (float f : v) out.push_back(result_text(Value::float_value(f)));
  };
  // These slots hold a Value of some kind, while the Rust side keeps them in f32 arrays, so they
  // are converted before printing: Q31(1073741824) is printed as the float 0.5.
  auto values = [&](const std::vector<Value>& v) {
    for (Value x : v) out.push_back(result_text(Value::float_value(x.to_float())));
  };
  auto ints = [&](const std::vector<std::int32_t>& v) {
    for (std::int32_t i : v) out.push_back(result_text(Value::integer_value(i)));
  };
  auto bools = [&](const LogicArea& v) {
    for (std::uint8_t b : v) out.push_back(result_text(Value::bool_value(b != 0)));
  };
  floats(m.state_float);
  ints(m.state_q31_sat);
  ints(m.state_q31_wrap);
  floats(m.memory_float);
  bools(m.memory_logic);
  ints(m.memory_q31);
  ints(m.memory_integer);
  values(m.work_float);
  bools(m.work_logic);
  ints(m.work_q31);
  ints(m.work_integer);
  values(m.commit_float);
  bools(m.commit_logic);
  ints(m.commit_q31);
  ints(m.commit_integer);
  floats(d.state_float);
  ints(d.state_q31_sat);
  ints(d.state_q31_wrap);
}

// The statements of a phase program as the body of a Rust function over `s`.
class StatementWriter {
 public:
  // The caller passes the length of the longest area, so each slot index has a name in all four
  // lists; a shorter area just gets more names than slots.
  explicit StatementWriter(std::size_t sizes) {
    for (std::size_t i = 0; i < sizes; ++i) {
      states_.push_back("s.state_float[" + std::to_string(i) + "]");
      floats_.push_back("s.memory_float[" + std::to_string(i) + "]");
      logic_.push_back("s.memory_logic[" + std::to_string(i) + "]");
      integers_.push_back("s.memory_integer[" + std::to_string(i) + "]");
    }
    // Maps names used in expressions to the Rust text that stands for them. The map grows while
    // programs are rendered, because each Decide adds its own name.
    bindings_ = {{"t", "t"},
                 {"dt", "dt"},
                 {"SYS_WORK_FLOAT", "s.work_float"},
                 {"SYS_WORK_LOGIC", "s.work_logic"},
                 {"SYS_WORK_Q31", "s.work_q31"},
                 {"SYS_WORK_INTEGER", "s.work_integer"},
                 {"SYS_COMMIT_FLOAT", "s.commit_float"},
                 {"SYS_COMMIT_LOGIC", "s.commit_logic"},
                 {"SYS_COMMIT_Q31", "s.commit_q31"},
                 {"SYS_COMMIT_INTEGER", "s.commit_integer"},
                 {"SYS_Q31_MEMORY", "s.memory_q31"},
                 {"SYS_STATE_Q31_SAT", "s.state_q31_sat"},
                 {"SYS_STATE_Q31_WRAP", "s.state_q31_wrap"}};
  }

  std::string function(const char* name, const PhaseProgram& program) {
    // Not every phase reads the time: the wrapper uses its parameters itself.
    std::string out = "fn " + std::string(name) + "(s: &mut S, t: f32, dt: f32) {\n    let _ = (t, dt);\n";
    // Program order matters for the rendering itself, since a Decide binds a name that later
    // statements look up.
    for (const Statement& st : program) statement(st, out, "    ");
    return out + "}\n";
  }

 private:
  std::string code(const Expr& e) { return codegen(e, states_, floats_, logic_, integers_, bindings_, false); }

  void statement(const Statement& st, std::string& out, const std::string& indent) {
    using S = StatementKind;
    // Gives the field of S for each assignment kind. A kind absent from this table makes
    // arrays.at() throw in the default case instead of rendering a wrong target.
    static const std::map<S, const char*> arrays = {
        {S::AssignWorkFloat, "work_float"},       {S::AssignWorkLogic, "work_logic"},
        {S::AssignStateFloat, "state_float"},     {S::AssignFloatMemory, "memory_float"},
        {S::AssignLogicMemory, "memory_logic"},   {S::AssignQ31Memory, "memory_q31"},
        {S::AssignDerivative, "d_state_float"},   {S::AssignCommitFloat, "commit_float"},
        {S::AssignCommitLogic, "commit_logic"},   {S::AssignWorkQ31, "work_q31"},
        {S::AssignStateQ31Sat, "state_q31_sat"},  {S::AssignStateQ31Wrap, "state_q31_wrap"},
        {S::AssignDerivativeQ31Sat, "d_q31_sat"}, {S::AssignDerivativeQ31Wrap, "d_q31_wrap"},
        {S::AssignCommitQ31, "commit_q31"},       {S::AssignWorkInteger, "work_integer"},
        {S::AssignIntegerMemory, "memory_integer"}, {S::AssignCommitInteger, "commit_integer"},
    };
    switch (st.kind()) {
      // The text has to be a single line, because anything after a line break would land in the
      // Rust code.
      case S::Comment: out += indent + "// " + st.text() + "\n"; return;
      case S::Decide:
        out += indent + codegen_decision(st.text(), st.expr(), states_, floats_, logic_, integers_, bindings_, false) +
               "\n";
        // Bound to itself once the decision is rendered, so later expressions that read the name
        // get the Rust variable.
        bindings_[st.text()] = st.text();
        return;
      case S::If:
        // Both lists recurse with deeper indentation. The else part is written even when its list
        // is empty, which is valid Rust.
        out += indent + "if " + code(st.expr()) + " {\n";
        for (const Statement& inner : st.then_list()) statement(inner, out, indent + "    ");
        out += indent + "} else {\n";
        for (const Statement& inner : st.else_list()) statement(inner, out, indent + "    ");
        out += indent + "}\n";
        return;
      default:
        out += indent + "s." + arrays.at(st.kind()) + "[" + std::to_string(st.target()) + "] = " + code(st.expr()) +
               ";\n";
    }
  }

  std::vector<std::string> states_, floats_, logic_, integers_;
  CodegenBindings bindings_;
};

TEST(CatalogueRust, EveryBlockTypeRunsTheSameInGeneratedRust) {
  const auto rustc = test::find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the rendered Rust cannot be compiled on this machine";

  // The stimulus drives every input with a signal of the input's class.
  std::vector<std::unique_ptr<SimBlock>> blocks;
  // The signals cover both signs: f swings between -1.5 and 2.5, q stays within 0.9 of zero and so
  // inside the Q31 range, and i starts at -20 and climbs by one per step as n1 counts, reaching
  // 279 in the evaluate of step 300.
  blocks.push_back(test::code_block(
      "Stimulus", {}, {}, {"f", "b", "i", "q"}, {ST::Float, ST::Logic, ST::Integer, ST::Q31},
      {{"evaluate", "f = sin(t * 3.0) * 2.0 + 0.5; b = sin(t * 7.0) > 0.2; i = n1 - 20; q = q31(sin(t * 2.0) * 0.9)"},
       {"update_output", "n1 = n1 + 1"}}));
  std::vector<test::Wire> wires;
  for (const BlockType& type : test::compiled_in_catalogue().block_types) {
    auto block = test::generic_block_of(type, test::inputs_added_by_flattening(type));
    ASSERT_TRUE(block.ok()) << type.name << ": " << block.error();
    for (std::size_t i = 0; i < block->num_inputs(); ++i) {
      // An input without a declared type is driven as a Float.
      const ST t = i < block->input_types().size() ? block->input_types()[i] : ST::Float;
      // The numbers are positions in the Stimulus output list f, b, i, q, so reordering that list
      // means changing them as well.
      const std::size_t source = t == ST::Logic ? 1 : t == ST::Integer ? 2 : t == ST::Q31 ? 3 : 0;
      // blocks.size() is the index this block is about to get, so its wires must be made before it
      // is appended. Block 0 is the stimulus.
      wires.push_back({0, source, blocks.size(), i});
    }
    blocks.push_back(std::make_unique<GenericBlock>(std::move(*block)));
  }
  test::TinySimulation sim(std::move(blocks), wires, kDt);

  // This side.
  std::vector<std::string> expected;
  // Dump 0 records the state after preparation and before the first step, so a difference in
  // start-up is told apart from one in stepping.
  sim.prepare();
  dump(sim.memory(), sim.derivatives(), expected);
  for (int step = 1; step <= kSteps; ++step) {
    sim.step();
    if (std::find(std::begin(kCheckpoints), std::end(kCheckpoints), step) != std::end(kCheckpoints))
      dump(sim.memory(), sim.derivatives(), expected);
  }

  // The Rust side.
  const std::vector<Area> areas = areas_of(sim.memory(), sim.derivatives());
  std::string program = test::rust_prelude();
  program += "struct S {\n";
  for (const Area& a : areas) program += "    " + std::string(a.name) + ": [" + a.type + "; " + std::to_string(a.size) + "],\n";
  program += "}\nfn dump(s: &S) {\n";
  for (const Area& a : areas) program += "    for v in s." + std::string(a.name) + ".iter() { println!(\"{}\", v.bits()); }\n";
  program += "}\n";
  std::size_t largest = 0;
  for (const Area& a : areas) largest = std::max(largest, a.size);
  StatementWriter writer(largest);
  const test::Programs& p = sim.programs();
  program += writer.function("evaluate", p.evaluate) + writer.function("initialization", p.initialization) +
             writer.function("pre_step", p.pre_step) + writer.function("update_output", p.update_output) +
             writer.function("post_step", p.post_step);
  program += "fn main() {\n    let mut s = S {\n";
  for (const Area& a : areas)
    program += "        " + std::string(a.name) + ": [" +
               (std::string_view(a.type) == "f32" ? "0.0" : std::string_view(a.type) == "bool" ? "false" : "0") + "; " +
               std::to_string(a.size) + "],\n";
  program += "    };\n";
  program += "    let dt: f32 = " + test::f32_literal(kDt) + ";\n    let mut t: f32 = 0.0;\n";
  // The second evaluate sees what initialization stored. Copying whole arrays compiles only while
  // each commit area is as long as its work area, as the length is part of a Rust array's type.
  program +=
      "    evaluate(&mut s, t, dt);\n    initialization(&mut s, t, dt);\n    evaluate(&mut s, t, dt);\n"
      "    s.commit_float = s.work_float;\n    s.commit_logic = s.work_logic;\n"
      "    s.commit_q31 = s.work_q31;\n    s.commit_integer = s.work_integer;\n    dump(&s);\n";
  program += "    for step in 1..=" + std::to_string(kSteps) + " {\n";
  // The order is part of the result: pre_step and evaluate see the old time, the float states then
  // take an Euler step, and update_output and post_step see the advanced time.
  program +=
      "        pre_step(&mut s, t, dt);\n        evaluate(&mut s, t, dt);\n"
      "        for i in 0..s.state_float.len() { s.state_float[i] += dt * s.d_state_float[i]; }\n"
      "        t += dt;\n        update_output(&mut s, t, dt);\n        post_step(&mut s, t, dt);\n";
  std::string checkpoints;
  // Builds the condition "step == 1 || step == 10 || step == 100 || step == 300".
  for (int c : kCheckpoints) checkpoints += (checkpoints.empty() ? "" : " || ") + std::string("step == ") + std::to_string(c);
  program += "        if " + checkpoints + " { dump(&s); }\n    }\n}\n";

  const Result<std::string> output = test::compile_and_run(*rustc, program);
  ASSERT_TRUE(output.ok()) << output.error();
  std::stringstream lines(*output);
  std::string line;
  std::size_t per_dump = 0;
  for (const Area& a : areas) per_dump += a.size;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "the program printed " << i << " of " << expected.size() << " values";
    // Name the area and slot of the first disagreement of each area.
    std::size_t at = i % per_dump;
    const Area* area = &areas.front();
    // Walks the areas, taking off each length until the position falls inside one. With lengths 3
    // and 2, position 4 becomes slot 1 of the second area; an empty area is passed over.
    for (const Area& a : areas) {
      if (at < a.size) {
        area = &a;
        break;
      }
      at -= a.size;
    }
    // Stops at the first mismatch. Dump 0 is the one after preparation, and dumps 1 to 4 belong to
    // the checkpoints in order.
    ASSERT_EQ(line, expected[i]) << area->name << "[" << at << "] in dump " << i / per_dump;
  }
}

}  // namespace
}  // namespace qv
