// The blocks that open a loop at a snapshot: on the loop's path, each passing no small
// change of its input on.
#include <algorithm>
#include <deque>
#include <numeric>
#include <optional>
#include <vector>

#include "analysis/carried_values.h"
#include "analysis/linearisation.h"

namespace qv {
namespace {

using StatementKind::AssignCommitFloat;
using StatementKind::AssignCommitQ31;
using StatementKind::AssignWorkFloat;
using StatementKind::AssignWorkQ31;

// The wires between blocks: for each block the blocks its inputs read, and the reverse.
struct Wiring {
  std::vector<std::vector<std::size_t>> drivers, readers;
};

// The block whose output slot an input reads, by the area of the slot.
class SlotOwners {
 public:
  explicit SlotOwners(const Simulation& sim) {
    for (std::size_t b = 0; b < sim.layouts.size(); ++b) {
      const BlockLayout& l = sim.layouts[b];
      own(floats_, l.float_work_base, l.float_work_count, b);
      own(logic_, l.logic_work_base, l.logic_work_count, b);
      own(q31_, l.q31_work_base, l.q31_work_count, b);
      own(integer_, l.integer_work_base, l.integer_work_count, b);
    }
  }

  std::optional<std::size_t> of(const InputRef& input) const {
    using R = InputRef::Kind;
    switch (input.kind) {
      case R::WorkFloat:
      case R::CommitFloat: return at(floats_, input.slot);
      case R::WorkLogic:
      case R::CommitLogic: return at(logic_, input.slot);
      case R::WorkQ31:
      case R::CommitQ31: return at(q31_, input.slot);
      case R::WorkInteger:
      case R::CommitInteger: return at(integer_, input.slot);
      case R::Constant:
      case R::Absent: break;
    }
    return std::nullopt;
  }

 private:
  using Owners = std::vector<std::optional<std::size_t>>;
  static void own(Owners& owners, std::size_t base, std::size_t count, std::size_t block) {
    if (owners.size() < base + count) owners.resize(base + count);
    for (std::size_t s = base; s < base + count; ++s) owners[s] = block;
  }
  static std::optional<std::size_t> at(const Owners& owners, std::size_t slot) {
    return slot < owners.size() ? owners[slot] : std::nullopt;
  }
  Owners floats_, logic_, q31_, integer_;
};

bool reads_float(const InputRef& input) {
  return input.kind == InputRef::Kind::WorkFloat || input.kind == InputRef::Kind::CommitFloat;
}

Wiring wiring(const Simulation& sim, const SlotOwners& owners) {
  Wiring w{std::vector<std::vector<std::size_t>>(sim.layouts.size()),
           std::vector<std::vector<std::size_t>>(sim.layouts.size())};
  for (std::size_t b = 0; b < sim.layouts.size(); ++b)
    for (const InputRef& input : sim.layouts[b].inputs)
      if (const std::optional<std::size_t> driver = owners.of(input)) {
        w.drivers[b].push_back(*driver);
        w.readers[*driver].push_back(b);
      }
  return w;
}

// The nodes reachable from `starts` along `next`, a start itself only when it lies on a
// cycle.
std::vector<bool> reachable(const std::vector<std::size_t>& starts,
                            const std::vector<std::vector<std::size_t>>& next) {
  std::vector<bool> seen(next.size(), false);
  std::deque<std::size_t> queue(starts.begin(), starts.end());
  while (!queue.empty()) {
    const std::size_t b = queue.front();
    queue.pop_front();
    for (std::size_t n : next[b])
      if (!seen[n]) {
        seen[n] = true;
        queue.push_back(n);
      }
  }
  return seen;
}

bool within(std::size_t slot, std::size_t base, std::size_t count) { return slot >= base && slot < base + count; }

// The statements of `program` that block `b` runs: those marked with it, and the unmarked
// ones that write its output and commit slots (outputs that mirror states, commit copies).
PhaseProgram statements_of(const PhaseProgram& program, std::size_t b, const BlockLayout& l) {
  PhaseProgram out;
  for (const Statement& s : program) {
    if (s.block() == b) {
      out.push_back(s);
    } else if (s.block() == kNoBlock) {
      const bool float_slot = (s.kind() == AssignWorkFloat || s.kind() == AssignCommitFloat) &&
                              within(s.target(), l.float_work_base, l.float_work_count);
      const bool q31_slot = (s.kind() == AssignWorkQ31 || s.kind() == AssignCommitQ31) &&
                            within(s.target(), l.q31_work_base, l.q31_work_count);
      if (float_slot || q31_slot) out.push_back(s);
    }
  }
  return out;
}

// `program` without its writes to logic, integer and Q1.31 memories and outputs, which
// linearisation holds at the snapshot's value.
PhaseProgram without_held_writes(const PhaseProgram& program) {
  PhaseProgram out;
  for (const Statement& s : program) {
    switch (s.kind()) {
      case StatementKind::AssignLogicMemory:
      case StatementKind::AssignQ31Memory:
      case StatementKind::AssignIntegerMemory:
      case StatementKind::AssignWorkLogic:
      case StatementKind::AssignWorkQ31:
      case StatementKind::AssignWorkInteger: continue;
      case StatementKind::If:
        out.push_back(Statement::branch(s.expr(), without_held_writes(s.then_list()),
                                        without_held_writes(s.else_list())));
        continue;
      default: out.push_back(s);
    }
  }
  return out;
}

// Whether block `b` passes a small change of the float slots `inputs` on to its output
// slots `outputs` at the signals of `at`: through its statements directly, or through its
// float states (their rates; for those its step may write, `written_states`, their values
// after the step), its memories and the outputs its step carries (their next values).
// None when a quantizer stops a slope or an input does not hold a float.
std::optional<bool> passes(WideRuns& runs, const WideAreas& at, std::size_t b, const std::vector<std::size_t>& inputs,
                           const std::vector<std::size_t>& outputs, const std::vector<std::size_t>& carried_outputs,
                           const std::vector<std::size_t>& written_states) {
  const Simulation& sim = runs.sim;
  const BlockLayout& l = sim.layouts[b];
  const PhaseProgram evaluate = statements_of(sim.evaluate, b, l);
  const PhaseProgram update = without_held_writes(statements_of(sim.update_output, b, l));
  const PhaseProgram post = without_held_writes(statements_of(sim.post_step, b, l));
  const PhaseProgram pre = without_held_writes(statements_of(sim.pre_step, b, l));

  enum class Kind { Input, State, Memory, Output };
  struct Node {
    Kind kind;
    std::size_t slot;
  };
  std::vector<Node> nodes;
  for (std::size_t slot : inputs) {
    if (slot >= at.work_float.size() || at.work_float[slot].kind != Value::Kind::Float) return std::nullopt;
    nodes.push_back({Kind::Input, slot});
  }
  for (std::size_t j = 0; j < l.float_state_count; ++j) nodes.push_back({Kind::State, l.float_state_base + j});
  // The block's states that its step may write: where the step's integration leaves
  // them, its sections find them.
  std::vector<std::size_t> written;
  for (std::size_t j : written_states)
    if (within(j, l.float_state_base, l.float_state_count) && j < at.state_float.size()) written.push_back(j);
  const auto is_written = [&](std::size_t j) { return std::find(written.begin(), written.end(), j) != written.end(); };
  for (std::size_t j = 0; j < l.float_memory_count; ++j) nodes.push_back({Kind::Memory, l.float_memory_base + j});
  for (std::size_t slot : carried_outputs)
    if (within(slot, l.float_work_base, l.float_work_count)) nodes.push_back({Kind::Output, slot});
  const auto cell = [](WideAreas& w, const Node& n) -> WideValue* {
    std::vector<WideValue>& area = n.kind == Kind::Input || n.kind == Kind::Output ? w.work_float
                                   : n.kind == Kind::State                        ? w.state_float
                                                                                  : w.memory_float;
    return n.slot < area.size() ? &area[n.slot] : nullptr;
  };

  // A change of node a moves the nodes `moves[a]` and, when `reaches_output[a]`, an output.
  std::vector<std::vector<std::size_t>> moves(nodes.size());
  std::vector<bool> reaches_output(nodes.size(), false);
  for (std::size_t first = 0; first < nodes.size(); first += kLanes) {
    const std::size_t count = std::min(kLanes, nodes.size() - first);
    WideAreas seeded = at;
    for (std::size_t lane = 0; lane < count; ++lane) {
      const Node& n = nodes[first + lane];
      if (WideValue* v = cell(seeded, n)) v->d.v[lane] = 1;
      // An input from a later block, or one without direct feedthrough, is read committed.
      if (n.kind == Kind::Input && n.slot < seeded.commit_float.size()) seeded.commit_float[n.slot].d.v[lane] = 1;
    }
    bool quantized = false;
    WideAreas evaluated = seeded;
    const std::vector<WideValue> rates = runs.run(evaluate, evaluated, quantized);
    // The discrete part of the step: the evaluation's outputs, then update-output,
    // post-step and the next pre-step.
    WideAreas stepped = seeded, outputs_of_step = evaluated;
    keep_work(outputs_of_step, stepped);
    for (std::size_t j : written)
      if (j < rates.size()) stepped.state_float[j] = integrated(seeded.state_float[j], rates[j], sim.dt);
    (void)runs.run(update, stepped, quantized);
    (void)runs.run(post, stepped, quantized);
    (void)runs.run(pre, stepped, quantized);
    if (quantized) return std::nullopt;

    for (std::size_t lane = 0; lane < count; ++lane) {
      const std::size_t a = first + lane;
      for (std::size_t o : outputs)
        if (o < evaluated.work_float.size() && evaluated.work_float[o].d.v[lane] != 0) reaches_output[a] = true;
      for (std::size_t c = 0; c < nodes.size(); ++c) {
        const Node& n = nodes[c];
        const WideValue* moved = n.kind == Kind::State && is_written(n.slot) ? cell(stepped, n)
                                 : n.kind == Kind::State ? (n.slot < rates.size() ? &rates[n.slot] : nullptr)
                                 : n.kind == Kind::Memory || n.kind == Kind::Output ? cell(stepped, n)
                                                                                    : nullptr;
        if (moved && moved->d.v[lane] != 0) moves[a].push_back(c);
      }
    }
  }

  // The inputs are nodes 0 … inputs.size() − 1.
  std::vector<std::size_t> input_nodes(inputs.size());
  std::iota(input_nodes.begin(), input_nodes.end(), std::size_t{0});
  const std::vector<bool> moved = reachable(input_nodes, moves);
  for (std::size_t a = 0; a < nodes.size(); ++a)
    if (reaches_output[a] && (a < inputs.size() || moved[a])) return true;
  return false;
}

}  // namespace

std::vector<bool> blocks_on_loop(const Simulation& sim, const FrequencyProbeSite& site) {
  std::vector<bool> on_path(sim.layouts.size(), false);
  const auto probe_it = std::find_if(sim.layouts.begin(), sim.layouts.end(),
                                     [&](const BlockLayout& l) { return l.block_id == site.block_id; });
  if (probe_it == sim.layouts.end()) return on_path;
  const auto probe = static_cast<std::size_t>(probe_it - sim.layouts.begin());
  const Wiring w = wiring(sim, SlotOwners(sim));
  const std::vector<bool> downstream = reachable({probe}, w.readers), upstream = reachable({probe}, w.drivers);
  // On the path: after the probe's output and before its input; the probe itself is
  // where the loop is opened.
  for (std::size_t b = 0; b < on_path.size(); ++b) on_path[b] = b != probe && downstream[b] && upstream[b];
  return on_path;
}

std::vector<BlockPassingNothing> blocks_passing_nothing(Simulation& sim, const SimulationSnapshot& snapshot,
                                                        const FrequencyProbeSite& site,
                                                        std::vector<std::size_t>* unjudged) {
  std::vector<BlockPassingNothing> out;
  const auto probe_it = std::find_if(sim.layouts.begin(), sim.layouts.end(),
                                     [&](const BlockLayout& l) { return l.block_id == site.block_id; });
  if (probe_it == sim.layouts.end()) return out;
  const auto probe = static_cast<std::size_t>(probe_it - sim.layouts.begin());

  const SlotOwners owners(sim);
  const Wiring w = wiring(sim, owners);
  const std::vector<bool> on_path = blocks_on_loop(sim, site);
  const auto in_loop = [&](std::size_t b) { return b == probe || on_path[b]; };

  WideRuns runs(sim, snapshot);
  const WideAreas at = runs.evaluated();
  const std::vector<std::size_t> carried_outputs = stepped_float_outputs(sim);
  const std::vector<std::size_t> written_states = stepped_float_states(sim);
  for (std::size_t b = 0; b < on_path.size(); ++b) {
    if (!on_path[b]) continue;
    const BlockLayout& l = sim.layouts[b];
    // Its float inputs from the loop, and its float outputs that the loop reads.
    std::vector<std::size_t> inputs, outputs;
    for (const InputRef& input : l.inputs) {
      const std::optional<std::size_t> driver = owners.of(input);
      if (reads_float(input) && driver && in_loop(*driver) &&
          std::find(inputs.begin(), inputs.end(), input.slot) == inputs.end())
        inputs.push_back(input.slot);
    }
    for (std::size_t reader : w.readers[b]) {
      if (!in_loop(reader)) continue;
      for (const InputRef& input : sim.layouts[reader].inputs)
        if (reads_float(input) && within(input.slot, l.float_work_base, l.float_work_count) &&
            std::find(outputs.begin(), outputs.end(), input.slot) == outputs.end())
          outputs.push_back(input.slot);
    }
    const std::optional<bool> passed =
        inputs.empty() || outputs.empty() ? std::nullopt : passes(runs, at, b, inputs, outputs, carried_outputs, written_states);
    if (!passed) {
      if (unjudged) unjudged->push_back(b);
    } else if (!*passed) {
      const Wide output = l.float_work_count > 0 && l.float_work_base < at.work_float.size()
                              ? at.work_float[l.float_work_base].f
                              : 0;
      out.push_back({b, output});
    }
  }
  return out;
}

}  // namespace qv
