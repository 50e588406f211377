// The values the step carries: which they are, which linearisation holds, and how
// messages name them.
#include "analysis/carried_values.h"

#include <algorithm>
#include <tuple>

#include "analysis/poles.h"
#include "lang/expr_walk.h"
#include "model/ids.h"

namespace qv {
namespace {

using S = StatementKind;
using K = ExprKind;

// The phases of the step that may carry a value to the next: the next step's pre-step
// runs before its evaluation, as this step's update-output and post-step do.
std::vector<const PhaseProgram*> stepping_phases(const Simulation& sim) {
  return {&sim.pre_step, &sim.update_output, &sim.post_step};
}

// Calls `each(statement)` on every assignment of `kind` in `program` (in its if-lists
// too) that writes anything but the slot's own value (`read` of it): a block's step
// keeps the values it does not write by such a copy.
template <class Each>
void each_write(std::span<const Statement> program, StatementKind kind, ExprKind read, Each&& each) {
  for (const Statement& s : program) {
    if (s.kind() == S::If) {
      each_write(s.then_list(), kind, read, each);
      each_write(s.else_list(), kind, read, each);
      continue;
    }
    if (s.kind() != kind || (s.expr().kind() == read && s.expr().index() == s.target())) continue;
    each(s);
  }
}

// Marks in `read` the slots of `kind` that a statement (its lists too) reads.
void note_reads(const Statement& s, ExprKind kind, std::vector<bool>& read) {
  if (s.kind() != S::Comment)
    visit_nodes(s.expr(), [&](const Expr& e) {
      if (e.kind() == kind && e.index() < read.size()) read[e.index()] = true;
    });
  for (const auto* list : {&s.then_list(), &s.else_list()})
    for (const Statement& inner : *list) note_reads(inner, kind, read);
}

// The work slots that the evaluation writes at its top level before any statement reads
// them: whatever the step left there, the next evaluation does not read it.
std::vector<bool> overwritten_by_evaluation(const Simulation& sim, StatementKind assign, ExprKind read,
                                            std::size_t size) {
  std::vector<bool> overwritten(size, false), read_first(size, false);
  for (const Statement& s : sim.evaluate) {
    note_reads(s, read, read_first);
    if (s.kind() == assign && s.target() < size && !read_first[s.target()]) overwritten[s.target()] = true;
  }
  return overwritten;
}

// Whether an expression reads any slot: one that reads only time and constants (a
// source's output) is the same whatever the model does.
bool reads_a_slot(const Expr& e) {
  bool reads = false;
  visit_nodes(e, [&](const Expr& node) {
    // The kinds from BlockInput to LocalIntegerMemory name slots.
    reads = reads || (node.kind() >= K::BlockInput && node.kind() <= K::LocalIntegerMemory);
  });
  return reads;
}

// The work slots of one kind that the step writes from the model's values and the next
// evaluation reads as it was left.
std::vector<bool> carried_outputs(const Simulation& sim, StatementKind assign, ExprKind read, std::size_t size) {
  std::vector<bool> carried(size, false);
  for (const PhaseProgram* program : stepping_phases(sim))
    each_write(*program, assign, read, [&](const Statement& s) {
      if (s.target() < size && reads_a_slot(s.expr())) carried[s.target()] = true;
    });
  const std::vector<bool> overwritten = overwritten_by_evaluation(sim, assign, read, size);
  for (std::size_t slot = 0; slot < size; ++slot) carried[slot] = carried[slot] && !overwritten[slot];
  return carried;
}

// The work-float slots that the evaluation reads before its first write of them (in a
// branch or not), which writes them from the model's values: a reader earlier in the
// order than a block without direct feedthrough whose output the evaluation computes (no
// state gives it first) reads what the step before left there.
std::vector<bool> read_before_written(const Simulation& sim, std::size_t size) {
  std::vector<bool> stale(size, false), read(size, false), written(size, false);
  // The first write of each slot, in a branch or not; a plain assignment reads its
  // operands before it writes.
  const auto first_writes = [&](const Statement& s, const auto& self) -> void {
    if (s.kind() == S::If) {
      for (const auto* list : {&s.then_list(), &s.else_list()})
        for (const Statement& inner : *list) self(inner, self);
      return;
    }
    if (s.kind() != S::AssignWorkFloat || s.target() >= size || written[s.target()]) return;
    written[s.target()] = true;
    stale[s.target()] = read[s.target()] && reads_a_slot(s.expr());
  };
  for (const Statement& s : sim.evaluate) {
    if (s.kind() != S::If) note_reads(s, K::WorkFloat, read);
    first_writes(s, first_writes);
    if (s.kind() == S::If) note_reads(s, K::WorkFloat, read);
  }
  return stale;
}

// The block-local index of a global slot in [base, base + count).
std::optional<std::size_t> local(std::size_t slot, std::size_t base, std::size_t count) {
  if (slot < base || slot >= base + count) return std::nullopt;
  return slot - base;
}

// The output position of rank `rank` among the outputs of block `b` in the class of
// `kind` (logic, Q1.31 or integer work).
std::optional<std::size_t> output_of_rank(const SimBlock& b, MemoryKind kind, std::size_t rank) {
  const SignalType type = kind == MemoryKind::Logic ? SignalType::Logic
                          : kind == MemoryKind::Q31 ? SignalType::Q31
                                                    : SignalType::Integer;
  std::size_t seen = 0;
  for (std::size_t k = 0; k < b.num_outputs(); ++k)
    if (b.output_signal_type(k) == type && seen++ == rank) return k;
  return std::nullopt;
}

std::string_view kind_name(MemoryKind kind) {
  switch (kind) {
    case MemoryKind::Logic: return "logic";
    case MemoryKind::Q31: return "Q1.31";
    case MemoryKind::Integer: return "integer";
    case MemoryKind::Float: break;
  }
  return "float";
}

}  // namespace

std::vector<std::size_t> stepped_float_memories(const Simulation& sim) {
  std::vector<bool> written(sim.areas.memory_float.size(), false);
  for (const PhaseProgram* program : stepping_phases(sim))
    each_write(*program, S::AssignFloatMemory, K::FloatMemory, [&](const Statement& s) {
      if (s.target() < written.size()) written[s.target()] = true;
    });
  for (const FrequencyProbeSite& probe : sim.frequency_probes)
    if (probe.float_memory_base < written.size()) written[probe.float_memory_base] = false;
  // The unit delays' as listed, even outside memory, which linearisation stops on.
  std::vector<std::size_t> slots = sim.unit_delay_slots;
  for (std::size_t slot = 0; slot < written.size(); ++slot)
    if (written[slot]) slots.push_back(slot);
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  return slots;
}

std::vector<std::size_t> stepped_float_outputs(const Simulation& sim) {
  const std::size_t size = sim.areas.work_float.size();
  std::vector<bool> carried = carried_outputs(sim, S::AssignWorkFloat, K::WorkFloat, size);
  const std::vector<bool> stale = read_before_written(sim, size);
  for (std::size_t slot = 0; slot < size; ++slot) carried[slot] = carried[slot] || stale[slot];
  for (const FrequencyProbeSite& probe : sim.frequency_probes)
    if (probe.float_work_base < carried.size()) carried[probe.float_work_base] = false;
  std::vector<std::size_t> slots;
  for (std::size_t slot = 0; slot < carried.size(); ++slot)
    if (carried[slot]) slots.push_back(slot);
  return slots;
}

std::vector<std::size_t> stepped_float_commits(const Simulation& sim) {
  std::vector<bool> read(sim.areas.commit_float.size(), false);
  for (const Statement& s : sim.evaluate) note_reads(s, K::CommitFloat, read);
  std::vector<std::size_t> slots;
  for (std::size_t slot = 0; slot < read.size(); ++slot)
    if (read[slot]) slots.push_back(slot);
  return slots;
}

std::vector<std::size_t> stepped_float_states(const Simulation& sim) {
  std::vector<bool> written(sim.areas.state_float.size(), false);
  for (const PhaseProgram* program : stepping_phases(sim))
    each_write(*program, S::AssignStateFloat, K::StateFloat, [&](const Statement& s) {
      if (s.target() < written.size()) written[s.target()] = true;
    });
  std::vector<std::size_t> slots;
  for (std::size_t slot = 0; slot < written.size(); ++slot)
    if (written[slot]) slots.push_back(slot);
  return slots;
}

std::size_t carried_value_bound(const Simulation& sim) {
  return sim.sizes.state_float + stepped_float_memories(sim).size() + stepped_float_outputs(sim).size() +
         stepped_float_commits(sim).size();
}

std::vector<HeldValue> held_values(const Simulation& sim) {
  std::vector<HeldValue> held;
  const std::size_t blocks = std::min(sim.blocks.size(), sim.layouts.size());
  const auto add = [&](const HeldValue& v) {
    if (std::find(held.begin(), held.end(), v) == held.end()) held.push_back(v);
  };
  struct Memory {
    MemoryKind kind;
    S assign;
    K read;
    std::size_t BlockLayout::*base;
    std::size_t BlockLayout::*count;
  };
  const Memory memories[] = {
      {MemoryKind::Logic, S::AssignLogicMemory, K::LogicMemory, &BlockLayout::logic_memory_base,
       &BlockLayout::logic_memory_count},
      {MemoryKind::Q31, S::AssignQ31Memory, K::Q31Memory, &BlockLayout::q31_memory_base,
       &BlockLayout::q31_memory_count},
      {MemoryKind::Integer, S::AssignIntegerMemory, K::IntegerMemory, &BlockLayout::integer_memory_base,
       &BlockLayout::integer_memory_count},
  };
  const Memory outputs[] = {
      {MemoryKind::Logic, S::AssignWorkLogic, K::WorkLogic, &BlockLayout::logic_work_base,
       &BlockLayout::logic_work_count},
      {MemoryKind::Q31, S::AssignWorkQ31, K::WorkQ31, &BlockLayout::q31_work_base, &BlockLayout::q31_work_count},
      {MemoryKind::Integer, S::AssignWorkInteger, K::WorkInteger, &BlockLayout::integer_work_base,
       &BlockLayout::integer_work_count},
  };
  const std::size_t work_sizes[] = {sim.areas.work_logic.size(), sim.areas.work_q31.size(),
                                    sim.areas.work_integer.size()};
  std::vector<std::vector<bool>> carried;
  for (std::size_t k = 0; k < std::size(outputs); ++k)
    carried.push_back(carried_outputs(sim, outputs[k].assign, outputs[k].read, work_sizes[k]));

  std::vector<std::vector<HeldValue>> by_block(blocks);
  for (const PhaseProgram* program : stepping_phases(sim)) {
    for (const Memory& m : memories)
      each_write(*program, m.assign, m.read, [&](const Statement& s) {
        if (s.block() >= blocks) return;
        const BlockLayout& l = sim.layouts[s.block()];
        if (const std::optional<std::size_t> j = local(s.target(), l.*m.base, l.*m.count))
          by_block[s.block()].push_back({s.block(), m.kind, false, *j});
      });
    for (std::size_t k = 0; k < std::size(outputs); ++k) {
      const Memory& m = outputs[k];
      each_write(*program, m.assign, m.read, [&](const Statement& s) {
        if (s.block() >= blocks || s.target() >= carried[k].size() || !carried[k][s.target()]) return;
        const BlockLayout& l = sim.layouts[s.block()];
        if (const std::optional<std::size_t> rank = local(s.target(), l.*m.base, l.*m.count))
          if (const std::optional<std::size_t> at = output_of_rank(*sim.blocks[s.block()], m.kind, *rank))
            by_block[s.block()].push_back({s.block(), m.kind, true, *at});
      });
    }
  }
  for (std::vector<HeldValue>& values : by_block) {
    std::sort(values.begin(), values.end(), [](const HeldValue& a, const HeldValue& b) {
      return std::tuple(a.output, a.kind, a.index) < std::tuple(b.output, b.kind, b.index);
    });
    for (const HeldValue& v : values) add(v);
  }
  return held;
}

std::string simulation_block_name(const Simulation& sim, std::size_t block) {
  if (block < sim.block_names.size()) return sim.block_names[block];
  return "block " + format_object_id(ObjectId{sim.layouts[block].block_id});
}

std::string held_values_phrase(const Simulation& sim, std::span<const HeldValue> held, std::size_t block) {
  std::vector<std::string> parts;
  for (const HeldValue& v : held) {
    if (v.block != block) continue;
    const SimBlock& b = *sim.blocks[v.block];
    parts.push_back("its " + std::string(kind_name(v.kind)) + (v.output ? " output " : " memory ") +
                    (v.output ? b.output_name(v.index) : b.memory_name(v.kind, v.index)));
  }
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

std::optional<std::string> held_values_note(const Simulation& sim, std::span<const HeldValue> held,
                                            const std::vector<bool>& among, std::string_view what) {
  std::vector<std::string> entries;
  for (std::size_t b = 0; b < among.size(); ++b) {
    if (!among[b]) continue;
    const std::string phrase = held_values_phrase(sim, held, b);
    if (!phrase.empty()) entries.push_back(simulation_block_name(sim, b) + " holds " + phrase + " fixed");
  }
  if (entries.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "" : ", ") + entries[i];
  return text + ": the " + std::string(what) + " leave out " + (entries.size() == 1 ? "its" : "their") +
         " dynamics";
}

std::vector<bool> blocks_reading_signals(const Simulation& sim) {
  std::vector<bool> reading(sim.layouts.size(), false);
  for (std::size_t b = 0; b < reading.size(); ++b)
    for (const InputRef& input : sim.layouts[b].inputs)
      if (input.kind != InputRef::Kind::Constant && input.kind != InputRef::Kind::Absent) reading[b] = true;
  return reading;
}

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

// Calls `each(slot)` on every slot of `kind` that `e` reads.
template <class Each>
void each_read(const Expr& e, ExprKind kind, Each&& each) {
  visit_nodes(e, [&](const Expr& node) {
    if (node.kind() == kind) each(node.index());
  });
}

std::string input_name(const SimBlock& b, std::size_t input) {
  if (const std::optional<std::vector<std::string>> names = b.input_names())
    if (input < names->size() && !(*names)[input].empty()) return (*names)[input];
  return "input " + std::to_string(input + 1);
}

}  // namespace

std::vector<LateInput> late_inputs(const Simulation& sim) {
  const std::size_t blocks = std::min(sim.blocks.size(), sim.layouts.size());
  const std::vector<bool> stale = read_before_written(sim, sim.areas.work_float.size());
  // The work slots the evaluation has written so far, as it goes.
  std::vector<bool> written(sim.areas.work_float.size(), false);
  std::vector<std::vector<bool>> late(blocks);
  for (std::size_t b = 0; b < blocks; ++b) late[b].assign(sim.layouts[b].inputs.size(), false);
  const auto mark = [&](std::size_t b, InputRef::Kind kind, std::size_t slot) {
    const std::vector<InputRef>& inputs = sim.layouts[b].inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (inputs[i].kind == kind && inputs[i].slot == slot) late[b][i] = true;
  };
  // Only a float the statement computes passes a small change on: a condition, or a
  // logic output compared from the input, does not.
  const auto carries_slope = [](StatementKind kind) {
    return kind == S::AssignWorkFloat || kind == S::AssignDerivative || kind == S::AssignFloatMemory ||
           kind == S::AssignStateFloat || kind == S::AssignCommitFloat;
  };
  const auto visit = [&](const Statement& s, const auto& self) -> void {
    if (s.kind() == StatementKind::Comment) return;
    if (s.block() < blocks && carries_slope(s.kind())) {
      each_read(s.expr(), K::CommitFloat, [&](std::size_t slot) { mark(s.block(), InputRef::Kind::CommitFloat, slot); });
      each_read(s.expr(), K::WorkFloat, [&](std::size_t slot) {
        if (slot < stale.size() && stale[slot] && !written[slot]) mark(s.block(), InputRef::Kind::WorkFloat, slot);
      });
    }
    for (const auto* list : {&s.then_list(), &s.else_list()})
      for (const Statement& inner : *list) self(inner, self);
    if (s.kind() == S::AssignWorkFloat && s.target() < written.size()) written[s.target()] = true;
  };
  for (const Statement& s : sim.evaluate) visit(s, visit);
  std::vector<LateInput> out;
  for (std::size_t b = 0; b < blocks; ++b)
    for (std::size_t i = 0; i < late[b].size(); ++i)
      if (late[b][i]) out.push_back({b, i});
  return out;
}

namespace {

// ": the simulation and the poles take in a step late"; under RK4, whose later stages
// read what the step's first evaluation committed, ": the poles take in a step late, the
// simulation (RK4) a stage late".
std::string taken_late(const Simulation& sim, std::string_view what, const std::string& inputs) {
  if (sim.method == IntegrationMethod::RK4)
    return ": the " + std::string(what) + " take " + inputs + " a step late, the simulation (RK4) a stage late";
  return ": the simulation and the " + std::string(what) + " take " + inputs + " a step late";
}

}  // namespace

std::optional<std::string> late_inputs_note(const Simulation& sim, std::span<const LateInput> late,
                                            const std::vector<bool>& among, std::string_view what) {
  std::vector<std::string> entries;
  for (std::size_t b = 0; b < among.size(); ++b) {
    if (!among[b]) continue;
    std::vector<std::string> names;
    for (const LateInput& l : late)
      if (l.block == b) names.push_back(input_name(*sim.blocks[b], l.input));
    if (names.empty()) continue;
    const std::string inputs = (names.size() == 1 ? "its input " : "its inputs ") + listed(names);
    entries.push_back(simulation_block_name(sim, b) +
                      (sim.blocks[b]->has_direct_feedthrough()
                           ? " reads " + inputs + " before the step computes " + (names.size() == 1 ? "it" : "them")
                           : " declares no direct feedthrough but its evaluate reads " + inputs) +
                      taken_late(sim, what, names.size() == 1 ? names.front() : "them"));
  }
  if (entries.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "" : ", ") + entries[i];
  return text;
}

std::optional<std::size_t> state_block(const Simulation& sim, std::size_t state) {
  for (std::size_t b = 0; b < std::min(sim.blocks.size(), sim.layouts.size()); ++b)
    if (local(state, sim.layouts[b].float_state_base, sim.layouts[b].float_state_count)) return b;
  return std::nullopt;
}

std::string state_name(const Simulation& sim, std::size_t state) {
  const std::optional<std::size_t> b = state_block(sim, state);
  if (!b) return "s";
  const std::size_t j = state - sim.layouts[*b].float_state_base;
  const std::optional<std::vector<std::string>>& fields = sim.blocks[*b]->state_field_names();
  if (fields && j < fields->size() && !(*fields)[j].empty()) return (*fields)[j];
  return j == 0 ? "s" : "s" + std::to_string(j + 1);
}

std::string written_states_phrase(const Simulation& sim, std::size_t block, std::span<const std::size_t> states) {
  std::vector<std::string> names;
  for (std::size_t state : states) names.push_back(state_name(sim, state));
  return simulation_block_name(sim, block) + " writes its " + (names.size() == 1 ? "state " : "states ") +
         listed(names) + " in its step";
}

std::optional<std::string> written_states_note(const Simulation& sim, std::span<const std::size_t> states,
                                               const std::vector<bool>& among, std::string_view what) {
  std::vector<std::string> entries;
  for (std::size_t b = 0; b < among.size(); ++b) {
    if (!among[b]) continue;
    std::vector<std::size_t> own;
    for (std::size_t state : states)
      if (state_block(sim, state) == b) own.push_back(state);
    if (own.empty()) continue;
    const char* them = own.size() == 1 ? "it" : "them";
    entries.push_back(written_states_phrase(sim, b, own) + ": the " + std::string(what) + " take " + them +
                      " as the step carries " + them);
  }
  if (entries.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "" : ", ") + entries[i];
  return text;
}

std::optional<std::string> joined_notes(std::initializer_list<std::optional<std::string>> notes) {
  std::optional<std::string> text;
  for (const std::optional<std::string>& note : notes)
    if (note) text = text ? *text + "; " + *note : *note;
  return text;
}

}  // namespace qv
