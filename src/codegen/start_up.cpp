/*
 * Generates the Rust text that gives the model's state struct its first values and then brings it
 * to time zero. Initial values are gathered from the simulation's blocks, flattened in stored
 * block order and padded to each area's size, so that a slot index means the same in the text as
 * in the layouts. The struct fields and the start-up calls are separate pieces of text: the calls
 * work on a variable named sys, which must already hold the initialized arrays. Array lengths come
 * from the simulation's area sizes throughout.
 */
#include "codegen/start_up.h"

#include <algorithm>
#include <vector>

#include "codegen/context.h"
#include "lang/rust_literal.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

// Each block's own values up to its layout count (missing ones as `zero`), then `zero`
// up to `total`.
template <typename T, typename Initial>
std::vector<T> initial_values(const Simulation& sim, Initial initial, std::size_t BlockLayout::*count,
                              std::size_t total, T zero) {
  std::vector<T> values;
  values.reserve(total);
  // Blocks and layouts are paired by index, so the shorter list sets the limit.
  const std::size_t blocks = std::min(sim.blocks.size(), sim.layouts.size());
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::vector<T> own = initial(*sim.blocks[i]);
    const std::size_t n = sim.layouts[i].*count;
    // The layout decides how many slots a block takes, not the block: with a count of 3 and own
    // values {1, 2} it adds 1, 2, 0, and values beyond the count are dropped. This keeps the
    // following blocks at their offsets.
    for (std::size_t k = 0; k < n; ++k) values.push_back(k < own.size() ? own[k] : zero);
  }
  // Only pads, never cuts: the layout counts must not add up to more than total, or the list
  // outgrows its array.
  if (values.size() < total) values.resize(total, zero);
  return values;
}

// The separator goes before every element but the first, so an empty list gives an empty string
// and the caller's brackets become "[]".
template <typename T, typename Text>
std::string joined(const std::vector<T>& values, Text text) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += text(values[i]);
  }
  return out;
}

std::string joined_floats(const std::vector<float>& values) {
  return joined(values, [](float v) { return float_literal(v, k_shortest_decimals, ""); });
}
std::string joined_q31(const std::vector<std::int32_t>& values) {
  return joined(values, [](std::int32_t v) { return std::to_string(v); });
}

}  // namespace

// Each case pairs a block getter with the layout count of the same area; a mismatched pair would
// shift the values of later blocks. The result has no brackets, and a value outside the enum gives
// an empty string.
std::string initial_value_list(const Simulation& sim, InitialArea area) {
  const AreaSizes& n = sim.sizes;
  switch (area) {
    case InitialArea::FloatStates:
      return joined_floats(initial_values<float>(
          sim, [](const SimBlock& b) { return b.initial_float_states(); }, &BlockLayout::float_state_count,
          n.state_float, 0.0f));
    case InitialArea::Q31SatStates:
      return joined_q31(initial_values<std::int32_t>(
          sim, [](const SimBlock& b) { return b.initial_q31_sat_states(); }, &BlockLayout::q31_sat_state_count,
          n.state_q31_sat, 0));
    case InitialArea::Q31WrapStates:
      return joined_q31(initial_values<std::int32_t>(
          sim, [](const SimBlock& b) { return b.initial_q31_wrap_states(); }, &BlockLayout::q31_wrap_state_count,
          n.state_q31_wrap, 0));
    case InitialArea::FloatMemory:
      return joined_floats(initial_values<float>(
          sim, [](const SimBlock& b) { return b.initial_float_memory(); }, &BlockLayout::float_memory_count,
          n.memory_float, 0.0f));
    case InitialArea::LogicMemory:
      return joined(initial_values<bool>(
                        sim, [](const SimBlock& b) { return b.initial_logic_memory(); },
                        &BlockLayout::logic_memory_count, n.memory_logic, false),
                    [](bool v) { return std::string(v ? "true" : "false"); });
    case InitialArea::Q31Memory:
      return joined_q31(initial_values<std::int32_t>(
          sim, [](const SimBlock& b) { return b.initial_q31_memory(); }, &BlockLayout::q31_memory_count,
          n.memory_q31, 0));
  }
  return {};
}

void write_state_array_fields(std::string& out, const Simulation& sim, bool tustin, std::string_view indent) {
  const AreaSizes& n = sim.sizes;
  const auto field = [&](std::string_view name, const std::string& value) {
    out.append(indent).append(name).append(": ").append(value).append(",\n");
  };
  // Writes every element out, while zeroed uses Rust's repeat form, such as "[0.0; 4]" for a count
  // of 4.
  const auto initial = [&](InitialArea area) { return "[" + initial_value_list(sim, area) + "]"; };
  const auto zeroed = [](std::string_view zero, std::size_t count) {
    return "[" + std::string(zero) + "; " + std::to_string(count) + "]";
  };
  field("state_float", initial(InitialArea::FloatStates));
  field("d_state_float", zeroed("0.0", n.state_float));
  // The field is written only for tustin, so the struct declaration has to include it under the
  // same condition, as a Rust literal must name exactly the declared fields.
  if (tustin) field("prev_d_state_float", zeroed("0.0", n.state_float));
  field("state_q31_sat", initial(InitialArea::Q31SatStates));
  field("d_state_q31_sat", zeroed("0", n.state_q31_sat));
  field("state_q31_wrap", initial(InitialArea::Q31WrapStates));
  field("d_state_q31_wrap", zeroed("0", n.state_q31_wrap));
  field("memory_float", initial(InitialArea::FloatMemory));
  field("memory_logic", initial(InitialArea::LogicMemory));
  field("memory_q31", initial(InitialArea::Q31Memory));
  // Integer memory takes no values from the blocks here and starts at zero.
  field("memory_integer", zeroed("0", n.memory_integer));
  // Both areas take the work sizes, which lets a whole commit array be assigned from its work
  // array.
  for (std::string_view area : {"work", "commit"}) {
    field(std::string(area) + "_float", zeroed("0.0", n.work_float));
    field(std::string(area) + "_logic", zeroed("false", n.work_logic));
    field(std::string(area) + "_q31", zeroed("0", n.work_q31));
    field(std::string(area) + "_integer", zeroed("0", n.work_integer));
  }
}

// Builds the call with its arguments by position, so their order and borrow kinds must match the
// signature of the generated evaluate_derivatives. The state is a separate argument, inserted as
// given with its own "&", so it need not be the state array of s. The work and derivative arrays
// are borrowed mutably and the commit arrays read-only. The text ends in a line feed but has no
// indent.
std::string evaluate_call(std::string_view t, std::string_view s, std::string_view state, std::string_view dt) {
  const std::string v(s);
  return "evaluate_derivatives(" + std::string(t) + ", " + std::string(state) + ", &" + v + ".memory_float, &" + v +
         ".memory_logic, &" + v + ".memory_q31, &" + v + ".memory_integer, &mut " + v + ".work_float, &mut " + v +
         ".work_logic, &mut " + v + ".work_q31, &mut " + v + ".work_integer, &mut " + v + ".d_state_float, &mut " + v +
         ".d_state_q31_sat, &mut " + v + ".d_state_q31_wrap, &" + v + ".state_q31_sat, &" + v + ".state_q31_wrap, &" +
         v + ".commit_float, &" + v + ".commit_logic, &" + v + ".commit_q31, &" + v + ".commit_integer, " +
         std::string(dt) + ");\n";
}

void write_start_up(std::string& out, const CodegenContext& ctx, std::string_view indent, std::string_view dt) {
  const std::string i(indent);
  // The evaluation may read registers, which exist only once the register file does.
  if (ctx.desktop_target && !ctx.register_file_map.empty()) out += i + "init_register_file();\n";
  out += i + evaluate_call("0.0", "sys", "&sys.state_float", dt);
  // Runs between the two evaluations: the first fills the work slots from the initial states, and
  // the second recomputes them from the states and memory that initialization may have changed.
  out += i + "initialization(&mut sys);\n";
  out += i + "// Prime Outputs (t=0)\n";
  out += i + evaluate_call("0.0", "sys", "&sys.state_float", dt);
  // A run starts with the float, logic and integer commit areas cleared again; only the
  // Q31 one keeps the start-up's values.
  const AreaSizes& n = ctx.simulation.sizes;
  // Must follow the second evaluation, whose Q31 outputs it copies.
  out += i + "sys.commit_q31 = sys.work_q31;\n";
  // The length is part of a Rust array's type, so the commit sizes used here must equal the work
  // sizes the fields were written with.
  out += i + "sys.commit_float = [0.0; " + std::to_string(n.commit_float) + "];\n";
  out += i + "sys.commit_logic = [false; " + std::to_string(n.commit_logic) + "];\n";
  out += i + "sys.commit_integer = [0; " + std::to_string(n.commit_integer) + "];\n\n";
}

}  // namespace qv
