// Every block struct method computes what the compact line it replaces computes, and
// what the simulation computes, bit for bit: one model holds a block of each catalogue
// type, each input driven by a source of its own; every slot and t take edge values
// (NaN, ±0, infinities, i32 extremes), row after row, and the compact line and the
// method call run on the same values in a program compiled by the host's rustc.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "codegen/auditable/structural/phase_code.h"
#include "codegen/phase_functions.h"
#include "lang/evaluator.h"
#include "lang/rustc_runner.h"
#include "codegen/auditable/structural_fixture.h"

namespace qv::test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kFloats[] = {kNan, -0.0f, 0.0f, -kInf, kInf, 1.5f, -2.5f, 1e-45f, 3.4e38f, 0.75f, 40.0f};
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntegers[] = {kMin, kMax, -1, 0, 1, 7, 40, -40, 1073741824, kMin + 1, 31};
constexpr std::size_t kValues = std::size(kFloats);  // a prime
static_assert(std::size(kIntegers) == kValues);
constexpr std::size_t kRows = kValues * kValues;

// Row r gives slot i value (r mod 11 + i·⌊r/11⌋) mod 11 of its list, so any two slots
// whose distance is no multiple of 11 meet in every pair of values over the rows. The
// generated program computes the same (value_index, below); logic slots are true at
// even values.
std::size_t value_index(std::size_t row, std::size_t i) { return (row % kValues + i * (row / kValues)) % kValues; }
float float_at(std::size_t row, std::size_t i) { return kFloats[value_index(row, i)]; }
std::int32_t integer_at(std::size_t row, std::size_t i) { return kIntegers[value_index(row, i)]; }
bool logic_at(std::size_t row, std::size_t i) { return value_index(row, i) % 2 == 0; }
float time_at(std::size_t row) { return kFloats[row % kValues]; }

// Every catalogue type with each input driven from a source block of its own.
FlatModel every_catalogue_type_separately_driven() {
  FlatModel model;
  std::uint64_t source = 0x1000;
  std::uint64_t id = 0x100;
  for (const BlockType& type : compiled_in_catalogue().block_types) {
    if (type.name == "Subsystem" || type.name == "SheetInput" || type.name == "SheetOutput") continue;
    Block block = FlatModel().add(type.name, id).last();
    const std::vector<PrimitiveKind>& primitives =
        block.custom_primitives ? *block.custom_primitives : catalogue_type(block.block_type_id).primitives;
    for (const PrimitiveKind& primitive : primitives)
      if (const auto* input = std::get_if<InputPrimitive>(&primitive)) {
        const char* source_type = "Constant";
        if (input->signal_type == SignalType::Logic) source_type = "LogicConstant";
        if (input->signal_type == SignalType::Integer) source_type = "ConstantInteger";
        if (input->signal_type == SignalType::Q31) source_type = "ConstantQ31";
        model.add(source_type, source);
        block.input_sources[input->name] = SignalSource::driven("out", ObjectId{source++});
      }
    model.sheet.blocks.push_back(std::move(block));
    ++id;
  }
  return model;
}

// The memory of row `row`, sized as the simulation's.
MemoryAreas row_memory(const AreaSizes& n, std::size_t row) {
  MemoryAreas m;
  const auto floats = [&](std::size_t size) {
    std::vector<float> v;
    for (std::size_t i = 0; i < size; ++i) v.push_back(float_at(row, i));
    return v;
  };
  const auto values = [&](std::size_t size) {
    std::vector<Value> v;
    for (std::size_t i = 0; i < size; ++i) v.push_back(Value::float_value(float_at(row, i)));
    return v;
  };
  const auto integers = [&](std::size_t size) {
    std::vector<std::int32_t> v;
    for (std::size_t i = 0; i < size; ++i) v.push_back(integer_at(row, i));
    return v;
  };
  const auto logic = [&](std::size_t size) {
    LogicArea v;
    for (std::size_t i = 0; i < size; ++i) v.push_back(logic_at(row, i) ? 1 : 0);
    return v;
  };
  m.state_float = floats(n.state_float);
  m.state_q31_sat = integers(n.state_q31_sat);
  m.state_q31_wrap = integers(n.state_q31_wrap);
  m.memory_float = floats(n.memory_float);
  m.memory_logic = logic(n.memory_logic);
  m.memory_q31 = integers(n.memory_q31);
  m.memory_integer = integers(n.memory_integer);
  m.work_float = values(n.work_float);
  m.work_logic = logic(n.work_logic);
  m.work_q31 = integers(n.work_q31);
  m.work_integer = integers(n.work_integer);
  m.commit_float = values(n.commit_float);
  m.commit_logic = logic(n.commit_logic);
  m.commit_q31 = integers(n.commit_q31);
  m.commit_integer = integers(n.commit_integer);
  return m;
}

// A GainProbe's struct reads its GAIN constant where the compact line reads the float
// memory that holds the gain (which only the root-locus sweep changes): the memory
// slot and gain of each probe, for both sides to hold.
std::vector<std::pair<std::size_t, float>> probe_gains(const CodegenContext& ctx) {
  std::vector<std::pair<std::size_t, float>> gains;
  for (const StructuralBlock& block : collect_structural_blocks(ctx))
    if (block.block_type == "GainProbe")
      gains.emplace_back(layout_of(ctx.simulation, block.id).float_memory_base,
                         sim_block_of(ctx.simulation, block.id).parameter_values().at("gain").to_float());
  return gains;
}

// The edge values and the rows as the generated program computes them.
std::string rust_rows() {
  std::string floats, integers;
  for (std::size_t i = 0; i < kValues; ++i) {
    floats += (i ? ", " : "") + f32_literal(kFloats[i]);
    integers += (i ? ", " : "") + std::to_string(kIntegers[i]) + "i32";
  }
  const std::string n = std::to_string(kValues);
  return "fn float_values() -> [f32; " + n + "] { [" + floats + "] }\n" +
         "const INTEGERS: [i32; " + n + "] = [" + integers + "];\n" +
         "fn value_index(row: usize, i: usize) -> usize { (row % " + n + " + i * (row / " + n + ")) % " + n + " }\n" +
         "fn floats<const N: usize>(row: usize) -> [f32; N] {\n"
         "    core::array::from_fn(|i| float_values()[value_index(row, i)])\n}\n"
         "fn integers<const N: usize>(row: usize) -> [i32; N] { core::array::from_fn(|i| INTEGERS[value_index(row, i)]) }\n"
         "fn logic<const N: usize>(row: usize) -> [bool; N] { core::array::from_fn(|i| value_index(row, i) % 2 == 0) }\n";
}

// main(): for every row, the locals of evaluate_derivatives filled as row_memory fills
// them, handed to check().
std::string rust_main(const AreaSizes& n, std::span<const std::pair<std::size_t, float>> gains, float dt) {
  const auto sized = [](std::size_t size) { return std::to_string(size); };
  std::string out = "fn main() {\n    for row in 0.." + std::to_string(kRows) + " {\n";
  // Only the float memory takes the probes' gains.
  const auto array = [&](const char* name, const char* fill, std::size_t size) {
    const bool written = std::string_view(name) == "float_memory" && !gains.empty();
    out += std::string("        let ") + (written ? "mut " : "") + name + " = " + fill + "::<" + sized(size) + ">(row);\n";
  };
  array("state", "floats", n.state_float);
  array("state_q31_sat", "integers", n.state_q31_sat);
  array("state_q31_wrap", "integers", n.state_q31_wrap);
  array("float_memory", "floats", n.memory_float);
  array("logic_memory", "logic", n.memory_logic);
  array("q31_memory", "integers", n.memory_q31);
  array("integer_memory", "integers", n.memory_integer);
  array("work_float", "floats", n.work_float);
  array("work_logic", "logic", n.work_logic);
  array("work_q31", "integers", n.work_q31);
  array("work_integer", "integers", n.work_integer);
  array("commit_float", "floats", n.commit_float);
  array("commit_logic", "logic", n.commit_logic);
  array("commit_q31", "integers", n.commit_q31);
  array("commit_integer", "integers", n.commit_integer);
  for (const auto& [slot, gain] : gains)
    out += "        float_memory[" + std::to_string(slot) + "] = " + f32_literal(gain) + ";\n";
  out += "        let t = float_values()[row % " + std::to_string(kValues) + "];\n";
  out += "        check(t, &state, &float_memory, &logic_memory, &q31_memory, &integer_memory, work_float, work_logic, "
         "work_q31, work_integer, [0.0; " + sized(n.state_float) + "], &state_q31_sat, &state_q31_wrap, &commit_float, "
         "&commit_logic, &commit_q31, &commit_integer, " + f32_literal(dt) + ");\n    }\n}\n";
  return out;
}

// The head of check(), whose parameters are named as evaluate_derivatives names them.
std::string rust_check_head(const AreaSizes& n) {
  const auto sized = [](std::size_t size) { return std::to_string(size); };
  return "fn check(t: f32, state: &[f32; " + sized(n.state_float) + "], float_memory: &[f32; " +
         sized(n.memory_float) + "], logic_memory: &[bool; " + sized(n.memory_logic) + "], q31_memory: &[i32; " +
         sized(n.memory_q31) + "], integer_memory: &[i32; " + sized(n.memory_integer) + "], work_float: [f32; " +
         sized(n.work_float) + "], work_logic: [bool; " + sized(n.work_logic) + "], work_q31: [i32; " +
         sized(n.work_q31) + "], work_integer: [i32; " + sized(n.work_integer) + "], d_state: [f32; " +
         sized(n.state_float) + "], state_q31_sat: &[i32; " + sized(n.state_q31_sat) + "], state_q31_wrap: &[i32; " +
         sized(n.state_q31_wrap) + "], commit_float: &[f32; " + sized(n.commit_float) + "], commit_logic: &[bool; " +
         sized(n.commit_logic) + "], commit_q31: &[i32; " + sized(n.commit_q31) + "], commit_integer: &[i32; " +
         sized(n.commit_integer) + "], dt: f32) {\n"
         "    let _ = (t, state, float_memory, logic_memory, q31_memory, integer_memory, state_q31_sat, state_q31_wrap);\n"
         "    let _ = (commit_float, commit_logic, commit_q31, commit_integer, dt);\n";
}

// What the simulation stores into the target of `s`, as the Rust side prints it.
std::string simulated(const Statement& s, MemoryAreas memory, std::size_t state_count, float t, float dt) {
  DerivativeAreas derivatives;
  derivatives.state_float.assign(state_count, 0.0f);
  VariableEnv env;
  set_variable(env, "t", Value::float_value(t));
  set_variable(env, "dt", Value::float_value(dt));
  const RunStatus run = execute({s}, env, std::nullopt, memory, derivatives);
  if (!run) return "error: " + run.error();
  const std::size_t i = s.target();
  switch (s.kind()) {
    case StatementKind::AssignWorkFloat: return result_text(memory.work_float[i]);
    case StatementKind::AssignWorkLogic: return result_text(Value::bool_value(memory.work_logic[i] != 0));
    case StatementKind::AssignWorkQ31:
    case StatementKind::AssignWorkInteger:
      return result_text(Value::integer_value(s.kind() == StatementKind::AssignWorkQ31 ? memory.work_q31[i]
                                                                                      : memory.work_integer[i]));
    case StatementKind::AssignDerivative: return result_text(Value::float_value(derivatives.state_float[i]));
    default: return "unexpected statement";
  }
}

// One replaced line: the block's compact line, its call of the struct, and the
// evaluate-program statement behind both.
struct Replaced {
  std::string block_type;
  TextPair lines;
  const Statement* statement = nullptr;
};

std::vector<Replaced> replaced_lines(const CodegenContext& ctx) {
  const PhaseNames names = evaluate_phase_names(ctx);
  std::vector<std::pair<std::string, const Statement*>> compact;
  for (const Statement& s : ctx.simulation.evaluate) {
    std::string line;
    emit_statements(ctx, line, std::span(&s, 1), "    ", names);
    compact.emplace_back(std::move(line), &s);
  }
  std::vector<Replaced> out;
  for (const StructuralBlock& block : collect_structural_blocks(ctx)) {
    if (block.block_type == "UnitDelay" || is_inlined_math_block(block.block_type)) continue;
    const Result<StructuralRewrite> rewrite = render_structural_phase_code(
        ctx, block, sim_block_of(ctx.simulation, block.id), layout_of(ctx.simulation, block.id));
    EXPECT_TRUE(rewrite.ok()) << block.block_type << ": " << (rewrite ? "" : rewrite.error());
    if (!rewrite) continue;
    for (const TextPair& pair : rewrite->eval_lines) {
      const auto s = std::ranges::find(compact, pair.first, &std::pair<std::string, const Statement*>::first);
      EXPECT_NE(s, compact.end()) << block.block_type << ": " << pair.first;
      if (s != compact.end()) out.push_back({block.block_type, pair, s->second});
    }
  }
  return out;
}

// "    work_float[5] = …;\n" → "work_float[5]".
std::string target_of(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  return line.substr(start, line.find(" = ") - start);
}

TEST(BlockStructsRustc, MethodsComputeWhatTheCompactLinesAndTheSimulationCompute) {
  const auto rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the generated Rust cannot be compiled on this machine";
  const Simulation sim = every_catalogue_type_separately_driven().simulate();
  const CodegenContext ctx = context_of(sim, true);
  const std::vector<Replaced> replaced = replaced_lines(ctx);
  ASSERT_FALSE(replaced.empty());

  // The structs of every type stand beside the lines that call a few of their methods.
  std::string program = "#![allow(dead_code)]\n" + rust_prelude() +
                        "fn register_read(address: u32) -> i32 { address as i32 }\n"
                        "fn register_write(address: u32, value: i32) { let _ = (address, value); }\n";
  for (const StructuralBlock& block : collect_structural_blocks(ctx)) program += struct_text(ctx, block);
  program += rust_rows() + rust_check_head(sim.sizes);
  for (const Replaced& r : replaced) {
    // Both lines write into a fresh copy of the array they write.
    const std::string target = target_of(r.lines.first);
    const std::string array = target.substr(0, target.find('['));
    program += "    {\n        let mut " + array + " = " + array + ";\n    " + r.lines.first + "        println!(\"{}\", " +
               target + ".bits());\n    " + r.lines.second + "        println!(\"{}\", " + target + ".bits());\n    }\n";
  }
  program += "}\n";
  const std::vector<std::pair<std::size_t, float>> gains = probe_gains(ctx);
  program += rust_main(sim.sizes, gains, sim.dt);

  std::vector<std::string> expected, labels;
  for (std::size_t row = 0; row < kRows; ++row) {
    MemoryAreas memory = row_memory(sim.sizes, row);
    for (const auto& [slot, gain] : gains) memory.memory_float.at(slot) = gain;
    for (const Replaced& r : replaced) {
      const std::string value = simulated(*r.statement, memory, sim.sizes.state_float, time_at(row), sim.dt);
      const std::string label = r.block_type + " row " + std::to_string(row) + "\n  compact: " + r.lines.first +
                                "  audit: " + r.lines.second;
      expected.insert(expected.end(), {value, value});
      labels.insert(labels.end(), {"compact line of " + label, "method of " + label});
    }
  }

  const Result<std::string> output = compile_and_run(*rustc, program);
  ASSERT_TRUE(output.ok()) << output.error();
  std::stringstream lines(*output);
  std::string line;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "the program printed " << i << " of " << expected.size() << " results";
    EXPECT_EQ(line, expected[i]) << labels[i];
  }
}

}  // namespace
}  // namespace qv::test
