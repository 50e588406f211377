/*
 * Turns a flat sheet and its blocks into a runnable Simulation by handing out ranges in shared
 * memory areas and then wiring everything to those ranges. A first pass over the execution order
 * fixes every block's layout and output slots; only then are inputs resolved, because a feedback
 * input may read a block that runs later. Blocks then move into the result, and the areas are
 * sized from the running totals and seeded. Probes, phase programs, flash and probe lists come
 * last, since they read the finished layouts. Throughout, index k means the same block in the
 * layouts and the blocks.
 */
#include "simulation/engine/setup.h"

#include <string>
#include <vector>

#include "simulation/phase_compiler.h"

namespace qv {
namespace {

// The slot is absolute within its area, not relative to the block, and serves the work and the
// commit area alike. An Any output keeps its type here although its slot lies in float work.
struct OutputSlot {
  SignalType type;
  std::size_t slot;  // in the work area of `type`
};

// Running totals of every area while slots are handed out.
struct Totals {
  // The state totals also size the derivatives, and the work totals size both the work and the
  // commit areas.
  std::size_t float_states = 0, q31_sat_states = 0, q31_wrap_states = 0;
  std::size_t float_memory = 0, logic_memory = 0, q31_memory = 0, integer_memory = 0;
  std::size_t float_work = 0, logic_work = 0, q31_work = 0, integer_work = 0;
  std::size_t inputs = 0;
};

// Gives a block `count` slots from the running total.
void take(std::size_t& total, std::size_t count, std::size_t& base, std::size_t& block_count) {
  // The base is read before the total grows: with a total of 5 and a count of 3, the block owns
  // slots 5 to 7 and the next one starts at 8. A count of zero gives an empty range and leaves the
  // total alone.
  base = total;
  block_count = count;
  total += count;
}

// The next slot of the work area that carries outputs of type `t`.
std::size_t take_output_slot(SignalType t, BlockLayout& l, Totals& totals) {
  // The block's work bases must be set before the first call. The post-increment returns the slot
  // before counting it, so with base 4 and two outputs already placed the result is 6, and the
  // total moves along with the count.
  switch (t) {
    case SignalType::Integer: ++totals.integer_work; return l.integer_work_base + l.integer_work_count++;
    case SignalType::Logic: ++totals.logic_work; return l.logic_work_base + l.logic_work_count++;
    case SignalType::Q31: ++totals.q31_work; return l.q31_work_base + l.q31_work_count++;
    case SignalType::Float:
    case SignalType::Any: break;
  }
  ++totals.float_work;
  return l.float_work_base + l.float_work_count++;
}

// Slots, in the order the blocks run; the work counts follow from the outputs.
BlockLayout lay_out_block(std::uint64_t id, const SimBlock& b, Totals& totals, std::vector<OutputSlot>& outputs) {
  BlockLayout l;
  l.block_id = id;
  take(totals.float_states, b.num_float_states(), l.float_state_base, l.float_state_count);
  take(totals.q31_sat_states, b.num_q31_sat_states(), l.q31_sat_state_base, l.q31_sat_state_count);
  take(totals.q31_wrap_states, b.num_q31_wrap_states(), l.q31_wrap_state_base, l.q31_wrap_state_count);
  take(totals.float_memory, b.float_memory_count(), l.float_memory_base, l.float_memory_count);
  take(totals.logic_memory, b.logic_memory_count(), l.logic_memory_base, l.logic_memory_count);
  take(totals.q31_memory, b.q31_memory_count(), l.q31_memory_base, l.q31_memory_count);
  take(totals.integer_memory, b.integer_memory_count(), l.integer_memory_base, l.integer_memory_count);
  // Recorded before any output is placed, so each type's outputs form one contiguous range even
  // when the block mixes types.
  l.float_work_base = totals.float_work;
  l.logic_work_base = totals.logic_work;
  l.q31_work_base = totals.q31_work;
  l.integer_work_base = totals.integer_work;
  for (std::size_t m = 0; m < b.num_outputs(); ++m) {
    const SignalType t = b.output_signal_type(m);
    // Pushed in output order, so entry m belongs to output m; input wiring and probes index by
    // that.
    outputs.push_back({t, take_output_slot(t, l, totals)});
  }
  l.input_count = b.num_inputs();
  totals.inputs += b.num_inputs();
  l.register_bindings = b.register_bindings();
  l.writes_registers = b.writes_registers();
  return l;
}

// How a reader sees an output of type `t`: this step's value or the committed one.
InputRef::Kind input_kind(SignalType t, bool current) {
  using RK = InputRef::Kind;
  switch (t) {
    case SignalType::Integer: return current ? RK::WorkInteger : RK::CommitInteger;
    case SignalType::Logic: return current ? RK::WorkLogic : RK::CommitLogic;
    case SignalType::Q31: return current ? RK::WorkQ31 : RK::CommitQ31;
    case SignalType::Float:
    case SignalType::Any: break;
  }
  return current ? RK::WorkFloat : RK::CommitFloat;
}

// Copies a block's initial values into its range, no further than its count.
template <class From, class To>
void seed(const From& values, To& area, std::size_t base, std::size_t count) {
  // Both bounds matter: surplus values would spill into the next block's range, and missing ones
  // leave the area's zeros in place.
  for (std::size_t m = 0; m < values.size() && m < count; ++m) area[base + m] = values[m];
}

// "label" when it is a non-empty text, else the decimal id.
std::string base_label(const Block* flat, std::uint64_t id) {
  if (flat)
    if (const std::string* label = flat->string_parameter("label"); label && !label->empty()) return *label;
  return std::to_string(id);
}

}  // namespace

Simulation build_simulation(const Sheet& flat_sheet, SimBlocksById blocks_by_id,
                            std::span<const std::uint64_t> execution_order, IntegrationMethod method,
                            const std::optional<std::set<std::uint64_t>>& probe_filter, float dt, float duration) {
  // The blocks that take part, each with its first position in the order.
  std::vector<std::uint64_t> ids;
  std::unordered_map<std::uint64_t, std::size_t> position;
  for (std::size_t p = 0; p < execution_order.size(); ++p) {
    const std::uint64_t id = execution_order[p];
    // The block test comes first, so an id without a block gets no position. With order 4, 9, 4, 2
    // and no block 9, ids becomes 4, 2 with positions 0 and 3; the gap is harmless because
    // positions are only compared.
    if (blocks_by_id.contains(id) && position.emplace(id, p).second) ids.push_back(id);
  }
  std::unordered_map<std::uint64_t, const Block*> flat_blocks;
  // These pointers refer to the caller's sheet and are used only during the build. If an id
  // repeats, the first block is kept.
  for (const Block& b : flat_sheet.blocks) flat_blocks.emplace(b.id.value, &b);
  const auto flat_block = [&](std::uint64_t id) -> const Block* {
    const auto it = flat_blocks.find(id);
    return it == flat_blocks.end() ? nullptr : it->second;
  };

  Simulation sim;
  Totals totals;
  std::unordered_map<std::uint64_t, std::vector<OutputSlot>> output_slots;
  // Indexing output_slots creates an entry even for a block without outputs, which the lookup in
  // the probe loop relies on.
  for (std::uint64_t id : ids) sim.layouts.push_back(lay_out_block(id, *blocks_by_id.at(id), totals, output_slots[id]));

  for (std::size_t k = 0; k < ids.size(); ++k) {
    const SimBlock& block = *blocks_by_id.at(ids[k]);
    BlockLayout& l = sim.layouts[k];
    // Defaults fill every input first, so each early exit below leaves a valid reference behind.
    for (std::size_t i = 0; i < block.num_inputs(); ++i) l.inputs.push_back(InputRef::constant(block.input_default(i)));
    const Block* flat = flat_block(ids[k]);
    if (!flat) continue;
    for (const auto& [name, source] : flat->input_sources) {
      const std::optional<std::size_t> i = block.input_index(name);
      const SignalSource::Driven* driver = source.driver();
      if (!i || *i >= block.num_inputs() || !driver) continue;
      const auto from = blocks_by_id.find(driver->block_id.value);
      if (from == blocks_by_id.end()) continue;
      const std::optional<std::size_t> j = from->second->output_index(driver->port_name);
      const auto slots = output_slots.find(from->first);
      // A driver outside the order has no slots entry and is skipped here, which also keeps
      // position.at below from throwing.
      if (!j || slots == output_slots.end() || *j >= slots->second.size()) continue;
      // If A at position 0 and B at position 1 feed each other, B reads A's work slot, while A
      // reads B's commit slot, or B's work slot when B has no direct feedthrough.
      const bool current =
          position.at(from->first) < position.at(ids[k]) || !from->second->has_direct_feedthrough();
      l.inputs[*i] = InputRef::slot_ref(input_kind(slots->second[*j].type, current), slots->second[*j].slot);
    }
  }

  // Moving waits until wiring is done, as that still looks drivers up by id. Ids are unique, so no
  // block is moved twice.
  for (std::uint64_t id : ids) sim.blocks.push_back(std::move(blocks_by_id.at(id)));
  blocks_by_id.clear();

  MemoryAreas& a = sim.areas;
  a.state_float.assign(totals.float_states, 0.0f);
  a.state_q31_sat.assign(totals.q31_sat_states, 0);
  a.state_q31_wrap.assign(totals.q31_wrap_states, 0);
  a.memory_float.assign(totals.float_memory, 0.0f);
  a.memory_logic.assign(totals.logic_memory, 0);
  a.memory_q31.assign(totals.q31_memory, 0);
  a.memory_integer.assign(totals.integer_memory, 0);
  a.work_float.assign(totals.float_work, Value());
  a.commit_float.assign(totals.float_work, Value());
  a.work_logic.assign(totals.logic_work, 0);
  a.commit_logic.assign(totals.logic_work, 0);
  a.work_q31.assign(totals.q31_work, 0);
  a.commit_q31.assign(totals.q31_work, 0);
  a.work_integer.assign(totals.integer_work, 0);
  a.commit_integer.assign(totals.integer_work, 0);
  for (std::size_t k = 0; k < sim.blocks.size(); ++k) {
    const SimBlock& b = *sim.blocks[k];
    const BlockLayout& l = sim.layouts[k];
    seed(b.initial_float_states(), a.state_float, l.float_state_base, l.float_state_count);
    seed(b.initial_float_memory(), a.memory_float, l.float_memory_base, l.float_memory_count);
    seed(b.initial_logic_memory(), a.memory_logic, l.logic_memory_base, l.logic_memory_count);
    seed(b.initial_q31_memory(), a.memory_q31, l.q31_memory_base, l.q31_memory_count);
    seed(b.initial_q31_sat_states(), a.state_q31_sat, l.q31_sat_state_base, l.q31_sat_state_count);
    seed(b.initial_q31_wrap_states(), a.state_q31_wrap, l.q31_wrap_state_base, l.q31_wrap_state_count);
  }

  for (std::size_t k = 0; k < sim.blocks.size(); ++k) {
    const std::uint64_t id = sim.layouts[k].block_id;
    // Done before the filter, so a block without probes still gets its trace entry.
    sim.traces[id];
    if (probe_filter && !probe_filter->contains(id)) continue;
    const std::string label = base_label(flat_block(id), id);
    const std::vector<OutputSlot>& slots = output_slots.at(id);
    for (std::size_t m = 0; m < slots.size(); ++m) {
      std::string name = "y" + std::to_string(m);
      // Built before name is moved from in the next statement. A block labelled "motor" with two
      // outputs gives "motor.y0" and "motor.y1".
      std::string probe_label = slots.size() == 1 ? label : label + "." + name;
      sim.probes.push_back({std::move(name), id, slots[m].slot, slots[m].type, std::move(probe_label)});
    }
  }

  // The blocks already sit in execution order, so the visiting order is simply 0, 1, 2 and so on.
  for (std::size_t k = 0; k < sim.blocks.size(); ++k) sim.order.push_back(k);
  sim.evaluate = compile_evaluation_phase(sim.blocks, sim.layouts, sim.order);
  sim.initialization = compile_initialization_phase(sim.blocks, sim.layouts);
  sim.pre_step = compile_pre_step_phase(sim.blocks, sim.layouts);
  sim.update_output = compile_update_phase(sim.blocks, sim.layouts, sim.order);
  sim.post_step = compile_post_step_phase(sim.blocks, sim.layouts);

  for (std::size_t k = 0; k < sim.blocks.size(); ++k) {
    const SimBlock& b = *sim.blocks[k];
    const BlockLayout& l = sim.layouts[k];
    for (std::size_t m = 0; m < l.float_memory_count; ++m) {
      if (b.is_unit_delay()) sim.unit_delay_slots.push_back(l.float_memory_base + m);
      if (b.is_gain_probe()) sim.gain_probes.push_back({l.block_id, l.float_memory_base + m});
    }
    // The site stores input 0 and the first float memory and work slots, so a block lacking one of
    // them is left out.
    if (b.is_frequency_probe() && l.float_memory_count > 0 && l.float_work_count > 0 && !l.inputs.empty())
      sim.frequency_probes.push_back({l.inputs[0], l.block_id, l.float_memory_base, l.float_work_base});
    // An address bound by several blocks gets a single entry.
    for (const RegisterBinding& binding : l.register_bindings) sim.registers.values.emplace(binding.address, 0);
  }

  FlashSetup flash = build_flash_devices(sim.layouts, sim.blocks);
  sim.flash_devices = std::move(flash.devices);
  sim.flash_device_index = std::move(flash.device_index);
  sim.flash_ops = std::move(flash.ops);

  sim.sheet = flat_sheet;
  sim.input_values.assign(totals.inputs, Value());
  sim.prev_d_state_float.assign(totals.float_states, 0.0f);
  sim.sizes = area_sizes(a, {});
  // Derivative slots match state slots one to one, so their sizes come straight from the state
  // totals.
  sim.sizes.derivative_float = totals.float_states;
  sim.sizes.derivative_q31_sat = totals.q31_sat_states;
  sim.sizes.derivative_q31_wrap = totals.q31_wrap_states;
  sim.dt = dt;
  sim.duration = duration;
  sim.method = method;
  return sim;
}

}  // namespace qv
