/*
 * Builds the text of a complete Rust desktop program from a flattened project. desktop_program
 * simulates the project, wraps the simulation in a context, emits the model and appends the `main`
 * made by emit_desktop_harness. That `main` fills `sys` from the blocks' initial values, runs the
 * start-up evaluations, then prints one CSV row and takes one step per pass. The pieces are plain
 * text joined in order, so names such as `sys`, `view`, `dt` and `t` must agree between the
 * functions that write them.
 */
#include "codegen/desktop_harness.h"

#include <algorithm>
#include <set>
#include <vector>

#include "base/number_format.h"
#include "codegen/compact_emitter.h"
#include "simulation/engine/simulation.h"
#include "simulation/simulation_run.h"

namespace qv {

namespace {

std::string count(std::size_t n) { return std::to_string(n); }

// Initial values of one area in stored order: each block's own values up to its
// layout count (missing ones as `zero`), then `zero` up to the area's total.
template <typename T, typename Initial, typename Count>
std::vector<T> initial_values(const Simulation& sim, Initial initial, Count layout_count, std::size_t total, T zero) {
  // With a total of 4, layout counts 2 and 1, and blocks that supply {5} and {7}, the result is
  // {5, 0, 7, 0}: one gap filled inside the first block, one at the end.
  std::vector<T> values;
  values.reserve(total);
  // Blocks and layouts are paired by index, so the shorter list sets the limit.
  const std::size_t blocks = std::min(sim.blocks.size(), sim.layouts.size());
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::vector<T> own = initial(*sim.blocks[i]);
    const std::size_t n = layout_count(sim.layouts[i]);
    // Exactly `n` values are pushed per block, and surplus ones are dropped; otherwise the values
    // of later blocks would shift away from their slots.
    for (std::size_t k = 0; k < n; ++k) values.push_back(k < own.size() ? own[k] : zero);
  }
  if (values.size() < total) values.resize(total, zero);
  return values;
}

std::string joined_floats(const std::vector<float>& values) {
  // An empty list gives empty text, which the caller's brackets turn into `[]`, a valid
  // zero-length array.
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + format_debug(values[i]);
  return out;
}
std::string joined_logic(const std::vector<bool>& values) {
  std::string out;
  // The separator is made a std::string first because two character pointers cannot be added.
  for (std::size_t i = 0; i < values.size(); ++i) out += std::string(i ? ", " : "") + (values[i] ? "true" : "false");
  return out;
}

// The argument list of evaluate_derivatives over the SystemState `s`, with `state` as
// the float states it evaluates.
std::string evaluate_call(std::string_view t, std::string_view s, std::string_view state) {
  // Work and derivative arrays are borrowed mutably while memory, states and commits are shared
  // borrows; Rust accepts this in one call because they are separate fields. `dt` is the variable
  // of the surrounding `main`. The text ends its line but has no indent, so callers add one.
  const std::string v(s);
  return "evaluate_derivatives(" + std::string(t) + ", " + std::string(state) + ", &" + v + ".memory_float, &" + v +
         ".memory_logic, &" + v + ".memory_q31, &" + v + ".memory_integer, &mut " + v + ".work_float, &mut " + v +
         ".work_logic, &mut " + v + ".work_q31, &mut " + v + ".work_integer, &mut " + v + ".d_state_float, &mut " + v +
         ".d_state_q31_sat, &mut " + v + ".d_state_q31_wrap, &" + v + ".state_q31_sat, &" + v + ".state_q31_wrap, &" +
         v + ".commit_float, &" + v + ".commit_logic, &" + v + ".commit_q31, &" + v + ".commit_integer, dt);\n";
}

// Float states, float memory and logic memory take their start values from the blocks; the q31 and
// integer areas, the derivatives, the work arrays and the commits start at zero or false.
void write_state_literal(std::string& out, const CodegenContext& ctx, IntegrationMethod method) {
  const Simulation& sim = ctx.simulation;
  const AreaSizes& n = sim.sizes;
  const auto states = initial_values<float>(
      sim, [](const SimBlock& b) { return b.initial_float_states(); },
      [](const BlockLayout& l) { return l.float_state_count; }, n.state_float, 0.0f);
  const auto memory = initial_values<float>(
      sim, [](const SimBlock& b) { return b.initial_float_memory(); },
      [](const BlockLayout& l) { return l.float_memory_count; }, n.memory_float, 0.0f);
  const auto logic = initial_values<bool>(
      sim, [](const SimBlock& b) { return b.initial_logic_memory(); },
      [](const BlockLayout& l) { return l.logic_memory_count; }, n.memory_logic, false);

  out += "    let mut sys = SystemState {\n";
  out += "        state_float: [" + joined_floats(states) + "],\n";
  out += "        d_state_float: [0.0; " + count(n.state_float) + "],\n";
  // step() of a Tustin model reads the previous derivatives: zero before the first step.
  if (method == IntegrationMethod::Tustin) out += "        prev_d_state_float: [0.0; " + count(n.state_float) + "],\n";
  out += "        state_q31_sat: [0; " + count(n.state_q31_sat) + "],\n";
  out += "        d_state_q31_sat: [0; " + count(n.state_q31_sat) + "],\n";
  out += "        state_q31_wrap: [0; " + count(n.state_q31_wrap) + "],\n";
  out += "        d_state_q31_wrap: [0; " + count(n.state_q31_wrap) + "],\n";
  out += "        memory_float: [" + joined_floats(memory) + "],\n";
  out += "        memory_logic: [" + joined_logic(logic) + "],\n";
  out += "        memory_q31: [0; " + count(n.memory_q31) + "],\n";
  out += "        memory_integer: [0; " + count(n.memory_integer) + "],\n";
  out += "        work_float: [0.0; " + count(n.work_float) + "],\n";
  out += "        work_logic: [false; " + count(n.work_logic) + "],\n";
  out += "        work_q31: [0; " + count(n.work_q31) + "],\n";
  out += "        work_integer: [0; " + count(n.work_integer) + "],\n";
  // Commit arrays take the sizes of the work arrays because start-up assigns each work array whole
  // to its commit array, and Rust requires equal lengths for that.
  out += "        commit_float: [0.0; " + count(n.work_float) + "],\n";
  out += "        commit_logic: [false; " + count(n.work_logic) + "],\n";
  out += "        commit_q31: [0; " + count(n.work_q31) + "],\n";
  out += "        commit_integer: [0; " + count(n.work_integer) + "],\n";
  write_controller_inits(out, ctx, "        ");
  out += "    };\n\n";
}

// Simulation::initialize evaluates once before the initialization program, so that
// initial values taken from an input (a rate limiter's, a high-pass filter's) see it.
void write_start_up(std::string& out, const CodegenContext& ctx) {
  // The evaluation may read registers, which exist only once the register file does.
  if (ctx.desktop_target && !ctx.register_file_map.empty()) out += "    init_register_file();\n";
  // Both evaluations of the start-up see the zeroed commit arrays, as the outputs are committed
  // only after the second one.
  out += "    " + evaluate_call("0.0", "sys", "&sys.state_float");
  out += "    initialization(&mut sys);\n";
  out += "    // Prime Outputs (t=0)\n";
  // The initialization may have changed the state, so the outputs are computed again before they
  // are copied into the commit arrays that the first step reads.
  out += "    " + evaluate_call("0.0", "sys", "&sys.state_float");
  out += "    sys.commit_float = sys.work_float;\n";
  out += "    sys.commit_logic = sys.work_logic;\n";
  out += "    sys.commit_q31 = sys.work_q31;\n";
  out += "    sys.commit_integer = sys.work_integer;\n\n";
}

// Collects what next_labelled_scope returns until it gives null. The pointers refer to elements of
// `sim.probes`, so they hold only while that list lives unchanged.
std::vector<const ScopeProbe*> labelled_scopes(const Simulation& sim) {
  std::vector<const ScopeProbe*> probes;
  std::size_t cursor = 0;
  while (const ScopeProbe* probe = next_labelled_scope(sim, cursor)) probes.push_back(probe);
  return probes;
}

// The row of one labelled probe, read from the SystemState `view`.
std::string probe_cell(const ScopeProbe& probe) {
  // The probe's slot indexes the work array of its signal type. Each cell starts with a comma
  // because the time is printed before it.
  const std::string index = count(probe.slot);
  switch (probe.signal_type) {
    case SignalType::Integer: return "    print!(\",{}\", view.work_integer[" + index + "]);\n";
    // Rust prints these floats through `{}` as 1 and 0, so a logic column holds no decimals.
    case SignalType::Logic: return "    print!(\",{}\", if view.work_logic[" + index + "] { 1.0 } else { 0.0 });\n";
    // Prints the stored number as it is, with no scaling to a fraction.
    case SignalType::Q31: return "    print!(\",{}\", view.work_q31[" + index + "]);\n";
    default: return "    print!(\",{:.6}\", view.work_float[" + index + "]);\n";
  }
}

}  // namespace

// Resumes at `cursor`, which the caller starts at 0 and passes back unchanged. If the first probe
// has no label and the second has one, the first call returns the second probe and leaves the
// cursor at 2; with two probes in all, the next call returns null.
const ScopeProbe* next_labelled_scope(const Simulation& sim, std::size_t& cursor) {
  while (cursor < sim.probes.size()) {
    // The cursor moves on before the tests, so a skipped probe is not looked at again and the loop
    // must end.
    const ScopeProbe& probe = sim.probes[cursor++];
    const auto block = std::find_if(sim.sheet.blocks.begin(), sim.sheet.blocks.end(),
                                    [&](const Block& b) { return b.id.value == probe.block_id; });
    if (block == sim.sheet.blocks.end()) continue;
    if (block->block_type_id != "Scope" && block->block_type_id != "DigitalScope") continue;
    if (block->string_parameter("label")) return &probe;
  }
  return nullptr;
}

void write_controller_inits(std::string& out, const CodegenContext& ctx, std::string_view indent) {
  for (const SystemStateController& c : system_state_layout(ctx).controllers)
    out += std::string(indent) + c.field + ": " + c.type_name + "::new(),\n";
}

// Makes a label fit for the format string of a println!. The label a"{b} becomes a\"{{b}}: the
// quote is escaped for the string literal, and the braces are doubled because println! would read
// single ones as a placeholder.
std::string format_string_text(std::string_view label) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(label.size());
  for (const char ch : label) {
    // Plain char may be signed; without the cast, bytes of multi-byte UTF-8 characters could
    // compare as below 0x20 and be escaped instead of copied.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (ch == '{' || ch == '}') {
      out += ch;
      out += ch;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u{";
      if (byte >= 0x10) out += k_hex[byte >> 4];
      out += k_hex[byte & 0xf];
      out += '}';
    } else {
      out += ch;
    }
  }
  return out;
}

std::string emit_desktop_harness(const CodegenContext& ctx, IntegrationMethod method) {
  const Simulation& sim = ctx.simulation;
  const std::string dashes = "    println!(\"" + std::string(60, '-') + "\");\n";
  std::string out = "\n// --- Runnable Harness ---\nfn main() {\n";
  out += dashes + "    println!(\"Simulation generated by Quorvane\");\n" + dashes;

  out += "    let dt = " + format_debug(sim.dt) + "f32;\n";
  out += "    let duration = " + format_debug(sim.duration) + ";\n";
  // The cast drops the fraction: a duration of 1.0 with dt 0.25 gives 4 steps, at t = 0, 0.25, 0.5
  // and 0.75, so no row is printed for the end time itself.
  out += "    let steps = (duration / dt) as usize;\n";

  write_state_literal(out, ctx, method);
  write_start_up(out, ctx);

  const std::vector<const ScopeProbe*> scopes = labelled_scopes(sim);
  const std::size_t states = sim.sizes.state_float;
  // The header has three forms: labelled scopes, else the float states as State0, State1 and so
  // on, else one constant column. The row code in the loop tests the same conditions in the same
  // order, and both must change together to keep the columns aligned.
  if (!scopes.empty()) {
    std::string labels;
    for (std::size_t i = 0; i < scopes.size(); ++i) labels += (i ? "," : "") + format_string_text(scopes[i]->label);
    out += "    println!(\"Time," + labels + "\");\n";
  } else if (states > 0) {
    std::string columns;
    for (std::size_t i = 0; i < states; ++i) columns += ",State" + count(i);
    out += "    println!(\"Time" + columns + "\");\n";
  } else {
    out += "    println!(\"Time,0.0\");\n";
  }

  // The row is computed on a copy: step() runs pre_step itself, and a second pre_step
  // on `sys` would advance the sources twice per step.
  out += "    for i in 0..steps {\n";
  // Time is computed from the step index rather than summed, so rounding errors do not build up
  // over a long run.
  out += "        let t = (i as f32) * dt;\n";
  out += "        // 1. Pre-Step (Sources)\n";
  // `sys` is used again by step(), so this assignment must copy; the generated SystemState
  // therefore has to be Copy.
  out += "        let mut view = sys;\n";
  out += "        pre_step(&mut view, t, dt);\n";
  out += "        // 2. Evaluate (Observability)\n";
  // Taken after pre_step, and used both for the evaluation and for the state columns.
  out += "        let current_state_float = view.state_float;\n";
  out += "        " + evaluate_call("t", "view", "&current_state_float");
  if (!scopes.empty()) {
    out += "    print!(\"{:.6}\", t);\n";
    for (const ScopeProbe* probe : scopes) out += probe_cell(*probe);
    out += "    println!(\"\");\n";
  } else if (states > 0) {
    out += "    print!(\"{:.6}\", t);\n";
    for (std::size_t i = 0; i < states; ++i) out += "    print!(\",{:.6}\", current_state_float[" + count(i) + "]);\n";
    out += "    println!(\"\");\n";
  } else {
    out += "    println!(\"{:.6},0.000000\", t);\n";
  }
  // Advances `sys` itself; everything computed in `view` is discarded at the end of the pass.
  out += "        step(&mut sys, t, dt);\n";
  out += "    }\n";
  out += "}\n";
  return out;
}

Result<std::string> desktop_program(const FlattenedProject& flat, const BlockRegistry& catalogue,
                                    const ExportSettings& settings, std::optional<Provenance> provenance) {
  Result<Simulation> sim = build_flat_simulation(flat.sheet, catalogue, settings.method,
                                                 scope_probe_filter(flat.sheet, catalogue), settings.timestep,
                                                 settings.duration);
  if (!sim) return fail(sim.error());
  // The context keeps a reference to the simulation, so `sim` must outlive it; declared first, it
  // is destroyed last.
  Result<CodegenContext> ctx = CodegenContext::create(*sim, false, true);
  if (!ctx) return fail(ctx.error());
  // Both fields are set before anything is emitted, because the name table is built at the first
  // lookup and then kept.
  ctx->provenance = std::move(provenance);
  ctx->block_origins = &flat.block_origins;
  Result<std::string> model = emit_generated_code(*ctx, settings.auditable(), settings.method);
  if (!model) return fail(model.error());
  // Model and harness get the same method: for Tustin the harness adds the previous derivatives to
  // the state literal, a field that the model's step() reads.
  return desktop_prelude() + *model + emit_desktop_harness(*ctx, settings.method);
}

}  // namespace qv
