/*
 * Turns a state diagram into the generated block that runs it. analyze_state_machine reads the
 * states in order, then walks the wiring backwards from each state's entry inputs to its
 * transitions, and from those to the states they leave, collecting everything in a
 * StateMachineModel. generate_state_machine_code writes that model as block code, and
 * build_state_machine_block wraps the code in a block with matching pins. A state's position in
 * the model is the {i} in "enter_{i}", "deactivate_{i}" and "timeout_{i}", so code, pins and the
 * wiring in flatten_state_machine agree only while that order is kept. build_entry_merge_block
 * stands apart and serves states with several entry inputs.
 */
#include "model/flattener/state_machine_block.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/number_format.h"
#include "model/flattener/flatten.h"
#include "model/port_sync/state_list.h"

namespace qv {

namespace {

// Deeper walks give up, so a loop of logic blocks on the diagram ends.
constexpr int k_max_walk_depth = 50;

// Gives 0 for a missing parameter or one that is neither int nor float. Fractions are cut off, so
// 2.9 becomes 2.
std::uint64_t state_id_of(const Block& state) {
  const ParameterValue* v = state.parameter("state_id");
  if (!v) return 0;
  // Widening through the signed type keeps the sign bits: -1 becomes 2^64 - 1, whose low 32 bits
  // read as -1 again in state_values.
  if (v->is_int()) return static_cast<std::uint64_t>(static_cast<std::int64_t>(v->as_int()));
  if (!v->is_float()) return 0;
  const float f = v->as_float();
  if (!(f > 0)) return 0;  // negative and NaN
  // The bound is 2^64. Casting a float that large to uint64_t is undefined behaviour, so it is
  // clamped before the cast.
  if (f >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

// An int value counts as absent here and gives 0, just as a missing parameter does.
float float_parameter(const Block& block, std::string_view name) {
  const ParameterValue* v = block.parameter(name);
  return v && v->is_float() ? v->as_float() : 0.0f;
}

// The two walks of the transition analysis over one definition sheet. Both are
// remembered per (block, input, depth): gates that feed both inputs of the next gate
// from one block would otherwise double the work at every level.
class TransitionWalks {
 public:
  // Keeps a reference to state_ids and pointers into the definition's blocks, so both must outlive
  // this object. If a block id occurs twice, the first block wins.
  TransitionWalks(const Sheet& definition, const std::unordered_map<ObjectId, std::uint64_t>& state_ids)
      : state_ids_(state_ids) {
    for (const Block& block : definition.blocks) {
      blocks_.try_emplace(block.id, &block);
      for (const auto& [input, source] : block.input_sources)
        if (const SignalSource::Driven* d = source.driver()) drivers_.try_emplace(Key{block.id, input, 0}, *d);
    }
  }

  // The Transition blocks whose output reaches input `input` of `block` through
  // LogicAnd, LogicOr and LogicNot gates; each once, in walk order.
  const std::vector<ObjectId>& collect_upstream_transitions(ObjectId block, const std::string& input, int depth) {
    // The depth belongs to the key because the depth limit makes the answer depend on it: a walk
    // begun near the limit sees less than one begun at 0.
    const Key key{block, input, depth};
    if (auto it = upstream_.find(key); it != upstream_.end()) return it->second;
    std::vector<ObjectId> found;
    const Block* driver = depth <= k_max_walk_depth ? driving_block(block, input) : nullptr;
    if (driver) {
      const std::string& type = driver->block_type_id;
      auto take = [&](const std::string& from) {
        // The recursive call adds entries to upstream_ while outer calls are still running.
        // References to unordered_map elements survive a rehash, so the list being read here stays
        // valid.
        for (ObjectId t : collect_upstream_transitions(driver->id, from, depth + 1))
          if (std::find(found.begin(), found.end(), t) == found.end()) found.push_back(t);
      };
      // A Transition ends the walk, so transitions further upstream, behind the state it leaves,
      // are not collected for this input.
      if (type == "Transition") {
        found.push_back(driver->id);
      } else if (type == "LogicAnd" || type == "LogicOr") {
        take("in1");
        take("in2");
      } else if (type == "LogicNot" && depth < k_max_walk_depth) {
        take("in");
      }
    }
    // Stored only once the recursion is done. A loop of gates therefore never meets its own
    // unfinished entry; it goes round with a growing depth until the limit yields an empty list.
    return upstream_.emplace(key, std::move(found)).first->second;
  }

  // The state_id of the state whose "active" or "timeout" output reaches input `input`
  // of `block` through comparators and logic gates.
  std::optional<std::uint64_t> find_source_state(ObjectId block, const std::string& input, int depth) {
    if (depth > k_max_walk_depth) return std::nullopt;
    const Key key{block, input, depth};
    if (auto it = source_state_.find(key); it != source_state_.end()) return it->second;
    std::optional<std::uint64_t> state;
    const auto driven = drivers_.find(Key{block, input, 0});
    if (driven != drivers_.end()) {
      const SignalSource::Driven& d = driven->second;
      const auto state_id = state_ids_.find(d.block_id);
      const auto found = blocks_.find(d.block_id);
      // Tested before the gate types, so the walk stops at the nearest state. Another output of a
      // State block falls through to the type checks, matches none of them and gives no state.
      if (state_id != state_ids_.end() && (d.port_name == "active" || d.port_name == "timeout")) {
        state = state_id->second;
      } else if (found != blocks_.end()) {
        const std::string& type = found->second->block_type_id;
        // The second input is walked only when the first leads to no state; if both lead to one,
        // the first input decides.
        auto first_of = [&](std::string_view a, std::string_view b) {
          std::optional<std::uint64_t> s = find_source_state(d.block_id, std::string(a), depth + 1);
          return s ? s : find_source_state(d.block_id, std::string(b), depth + 1);
        };
        if (type == "Comparator")
          state = first_of("positive", "negative");
        else if (type == "LogicAnd" || type == "LogicOr")
          state = first_of("in1", "in2");
        else if (type == "LogicNot")
          state = find_source_state(d.block_id, "in", depth + 1);
      }
    }
    // A failed search is remembered too, so dead ends are not walked again.
    source_state_.emplace(key, state);
    return state;
  }

 private:
  // Serves three maps. In drivers_ the depth has no meaning and is fixed at 0, so each lookup
  // there must pass 0 as well.
  struct Key {
    ObjectId block;
    std::string input;
    int depth;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<ObjectId>{}(k.block) ^ (std::hash<std::string>{}(k.input) * 31) ^
             (static_cast<std::size_t>(k.depth) << 7);
    }
  };

  // Null when nothing drives the input or when the driver's id is not on this sheet; the walk then
  // ends without a transition.
  const Block* driving_block(ObjectId block, const std::string& input) const {
    const auto driven = drivers_.find(Key{block, input, 0});
    if (driven == drivers_.end()) return nullptr;
    const auto found = blocks_.find(driven->second.block_id);
    return found == blocks_.end() ? nullptr : found->second;
  }

  const std::unordered_map<ObjectId, std::uint64_t>& state_ids_;
  std::unordered_map<ObjectId, const Block*> blocks_;
  std::unordered_map<Key, SignalSource::Driven, KeyHash> drivers_;  // depth 0 only
  std::unordered_map<Key, std::vector<ObjectId>, KeyHash> upstream_;
  std::unordered_map<Key, std::optional<std::uint64_t>, KeyHash> source_state_;
};

}  // namespace

// Each state adds one element to states, state_values, state_names and timeouts, so one index fits
// all four lists. A diagram without states gives empty lists.
StateMachineModel analyze_state_machine(const Sheet& definition, const Block& machine) {
  const std::vector<const Block*> states = states_in_order(definition);

  StateMachineModel model;
  std::unordered_map<ObjectId, std::uint64_t> state_ids;
  for (const Block* state : states) {
    MachineStateEntry entry{state->id, state_id_of(*state), {}};
    const std::string* name = state->string_parameter("state_name");
    entry.state_name = name ? *name : "State" + std::to_string(entry.state_id);
    const ParameterValue* timeout_enabled = state->parameter("timeout_enabled");
    const bool timeout = timeout_enabled && timeout_enabled->is_bool() && timeout_enabled->as_bool();
    // The block code works with 32-bit values: an id of 2^32 + 5 is stored as 5, and 4294967295 as
    // -1.
    model.state_values.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.state_id)));
    model.state_names.push_back(entry.state_name);
    model.timeouts.push_back(timeout ? float_parameter(*state, "timeout_duration") : 0.0f);
    state_ids.emplace(state->id, entry.state_id);
    model.states.push_back(std::move(entry));
  }
  const ParameterValue* initial = machine.parameter("initial_state");
  // Only an int "initial_state" counts. Otherwise the first state in order is the start, so ids 1,
  // 2, 3 give 1, and a diagram without states gives 0.
  model.initial_value = initial && initial->is_int() ? initial->as_int()
                        : model.state_values.empty() ? 0
                                                     : model.state_values.front();

  TransitionWalks walks(definition, state_ids);
  // Index i means the same state in states and model.states. A transition that reaches two entry
  // inputs of one state is recorded once for each.
  for (std::size_t i = 0; i < states.size(); ++i)
    for (const std::string& entry_input : state_entry_inputs(*states[i]))
      for (ObjectId transition : walks.collect_upstream_transitions(states[i]->id, entry_input, 0)) {
        const std::optional<std::uint64_t> from = walks.find_source_state(transition, "in", 0);
        // A transition that cannot be traced back to a state adds no edge and so cannot call for
        // the timer.
        if (!from) continue;
        float dwell = 0;
        // The walk returns an id rather than a block, so the state is looked up again; with
        // repeated ids the first in state order supplies the dwell time.
        for (std::size_t j = 0; j < states.size(); ++j)
          if (model.states[j].state_id == *from) {
            dwell = float_parameter(*states[j], "dwell_time");
            break;
          }
        model.transitions.push_back({transition, *from, model.states[i].state_id, dwell});
      }

  model.needs_timer = std::any_of(model.timeouts.begin(), model.timeouts.end(), [](float t) { return t > 0; }) ||
                      std::any_of(model.transitions.begin(), model.transitions.end(),
                                  [](const TransitionEdge& e) { return e.dwell_time > 0; });
  return model;
}

// The plain "enter" takes the place of left input 0, so the numbered left names start at 1, while
// top and bottom start at 0. Counts of 3, 1 and 0 give "enter", "enter_l1", "enter_l2",
// "enter_t0".
std::vector<std::string> state_entry_inputs(const Block& state) {
  const auto [left, top, bottom] = state_entry_counts(state);
  std::vector<std::string> names;
  if (left >= 1) names.emplace_back("enter");
  for (std::int32_t i = 1; i < left; ++i) names.push_back("enter_l" + std::to_string(i));
  for (std::int32_t i = 0; i < top; ++i) names.push_back("enter_t" + std::to_string(i));
  for (std::int32_t i = 0; i < bottom; ++i) names.push_back("enter_b" + std::to_string(i));
  // The list is never empty: flatten_state_machine builds a merge block for any size but 1, and
  // build_entry_merge_block needs at least one input.
  if (names.empty()) names.emplace_back("enter");
  return names;
}

StateMachineCode generate_state_machine_code(const StateMachineModel& model) {
  const std::string v = std::to_string(model.initial_value);
  StateMachineCode code;
  code.init = "n = " + v + "; state = " + v + ";";
  // A positive timeout implies needs_timer in an analysed model, so the timeout tests below never
  // name a counter that was not initialised.
  if (model.needs_timer) code.init += " n2 = 0;";

  std::string& u = code.update;
  if (model.needs_timer) {
    // The time in the current state counts steps, n2·dt, rather than adding dt up, which
    // drifts; it stops counting at the longest timeout.
    float longest = 0;
    for (const float timeout : model.timeouts) longest = std::max(longest, timeout);
    u += "n2 = if n != state { 0 } else if float(n2) * dt >= " + format_debug(longest) + " { n2 } else { n2 + 1 }; ";
  }
  // The chain sets the priority: start_pulse first, then the lowest enter index, and with no input
  // set the value stays. Values 1 and 2 with initial value 1 give "n = if start_pulse { 1 } else
  // if enter_0 { 1 } else if enter_1 { 2 } else { n }; ".
  u += "n = if start_pulse { " + v + " }";
  const std::size_t n = model.state_values.size();
  for (std::size_t i = 0; i < n; ++i)
    u += " else if enter_" + std::to_string(i) + " { " + std::to_string(model.state_values[i]) + " }";
  u += " else { n }; ";
  // Placed after the assignment to n, so the state just chosen is the one left on and states with
  // other values are switched off.
  for (std::size_t i = 0; i < n; ++i)
    u += "deactivate_" + std::to_string(i) + " = if n != " + std::to_string(model.state_values[i]) +
         " { true } else { false }; ";
  u += "state = n; ";
  // build_state_machine_block adds a timeout pin under the same test; change both together, or the
  // code and the pins no longer match.
  for (std::size_t i = 0; i < n; ++i)
    if (model.timeouts[i] > 0)
      u += "timeout_" + std::to_string(i) + " = if n == " + std::to_string(model.state_values[i]) +
           " && float(n2) * dt >= " + format_debug(model.timeouts[i]) + " { true } else { false }; ";
  return code;
}

Block build_state_machine_block(const StateMachineModel& model, const StateMachineCode& code, ObjectId id,
                                Vec2 position, const BlockRegistry& catalogue) {
  std::string names;
  for (const std::string& name : model.state_names) names += (names.empty() ? "" : ", ") + name;
  Block block = make_generated_block(id, "StateMachine", catalogue,
                                     {{"_compiled_init", ParameterValue::string_value(code.init)},
                                      {"_compiled_eval", ParameterValue::string_value(code.eval)},
                                      {"_compiled_update", ParameterValue::string_value(code.update)},
                                      {"state_names", ParameterValue::string_value(names)},
                                      {"initial_state", ParameterValue::int_value(model.initial_value)}},
                                     position);
  // The block sits in a ring: its outputs act on the State copies, whose outputs lead through
  // transitions back to its enter inputs. The state is written in the update section, and this
  // flag declares that no input passes straight to an output.
  block.feedthrough_override = false;

  const float n = static_cast<float>(model.states.size());
  // The enter pins are 10 apart and start_pulse lies 5 left of the first. Three states put
  // start_pulse at x = -20 and the enter pins at -15, -5 and 5.
  std::vector<PrimitiveKind> pins{
      generated_input("start_pulse", {-5 * n - 5, -10}, SignalType::Logic, true, Direction::Down)};
  for (std::size_t i = 0; i < model.states.size(); ++i)
    pins.push_back(generated_input("enter_" + std::to_string(i), {-5 * n + 10 * static_cast<float>(i), -10},
                                   SignalType::Logic, true, Direction::Down));
  pins.push_back(generated_output("state", {0, 10}, SignalType::Integer, false, Direction::Down));
  for (std::size_t i = 0; i < model.states.size(); ++i)
    pins.push_back(generated_output("deactivate_" + std::to_string(i), {15 + 10 * static_cast<float>(i), 0},
                                    SignalType::Logic, false, Direction::Right));
  // Pins keep their state's index, leaving gaps: if only state 2 has a timeout, the single pin is
  // "timeout_2" at x = 35, below "deactivate_2".
  for (std::size_t i = 0; i < model.states.size(); ++i)
    if (model.timeouts[i] > 0)
      pins.push_back(generated_output("timeout_" + std::to_string(i), {15 + 10 * static_cast<float>(i), 5},
                                      SignalType::Logic, false, Direction::Right));
  block.custom_primitives = std::move(pins);
  return block;
}

// Needs at least one input, since the code reads in0 regardless and inputs - 1 is unsigned and
// would wrap at 0. Three inputs give "out = in0 || in1 || in2;".
Block build_entry_merge_block(std::size_t inputs, ObjectId id, Vec2 position, const BlockRegistry& catalogue) {
  std::string eval = "out = in0";
  for (std::size_t j = 1; j < inputs; ++j) eval += " || in" + std::to_string(j);
  eval += ";";
  Block block = make_generated_block(id, "GenericBlock", catalogue,
                                     {{"_compiled_init", ParameterValue::string_value("")},
                                      {"_compiled_eval", ParameterValue::string_value(eval)}},
                                     position);
  // The OR is computed in the eval section directly from the inputs, so the output depends on them
  // within the same step.
  block.feedthrough_override = true;
  std::vector<PrimitiveKind> pins;
  // Half the height of the pin column, which centres it on the output: three inputs give 5 and
  // pins at y = -5, 0 and 5.
  const float spread = 2.5f * static_cast<float>(inputs - 1);
  for (std::size_t j = 0; j < inputs; ++j)
    pins.push_back(generated_input("in" + std::to_string(j), {-10, 5 * static_cast<float>(j) - spread},
                                   SignalType::Logic, true, Direction::Right));
  pins.push_back(generated_output("out", {10, 0}, SignalType::Logic, false, Direction::Right));
  block.custom_primitives = std::move(pins);
  return block;
}

}  // namespace qv
