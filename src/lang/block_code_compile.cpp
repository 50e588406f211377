// The compilation of block code: code sections into per-phase records.
#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/text.h"
#include "lang/block_code.h"
#include "lang/expr_walk.h"
#include "lang/parser.h"
#include "lang/script.h"

namespace qv {
namespace {

using K = ExprKind;
using Statements = std::vector<ScriptStatement>;

// The order decides which failure is reported first, and the compiler addresses its sections by
// position in this list (0, kEvaluate, 2, 3, 4). A change of order has to be carried into those
// indices and into the table of orders in name_memories.
constexpr std::array<std::string_view, 5> kSectionNames = {"initialization", "evaluate", "update_output", "post_step",
                                                           "pre_step"};
constexpr std::size_t kEvaluate = 1;

// ---- Targets ----------------------------------------------------------------------------

// What an assignment target may name.
enum class Target : std::uint8_t {
  Output,
  FloatState,
  Q31Sat,
  Q31Wrap,
  FloatMemory,
  LogicMemory,
  IntegerMemory,
  Q31Memory,
  Derivative,
  DerivativeQ31Sat,
  DerivativeQ31Wrap,
};

// The position or slot index that `name` gives in the name form of `kind`.
std::optional<std::size_t> match_target(Target kind, std::string_view name, const std::vector<std::string>& outputs) {
  switch (kind) {
    case Target::Output: return resolve_output_name(name, outputs);
    case Target::FloatState: return parse_slot_name(name, "s");
    // Both spellings share one numbering, so qs_s and qs are the same slot 0.
    case Target::Q31Sat:
      if (auto i = parse_slot_name(name, "qs_s")) return i;
      return parse_slot_name(name, "qs");
    case Target::Q31Wrap: return parse_slot_name(name, "qs_w");
    case Target::FloatMemory: return parse_float_memory_name(name);
    case Target::LogicMemory: return parse_slot_name(name, "l");
    case Target::IntegerMemory: return parse_integer_memory_name(name);
    case Target::Q31Memory: return parse_q31_memory_name(name);
    case Target::Derivative: return parse_slot_name(name, "ds");
    case Target::DerivativeQ31Sat: return parse_slot_name(name, "dqs_s");
    case Target::DerivativeQ31Wrap: return parse_slot_name(name, "dqs_w");
  }
  return std::nullopt;
}

// Orders of recognition per section.
constexpr Target kStateAndMemory[] = {Target::FloatState,  Target::Q31Sat,        Target::Q31Wrap,
                                      Target::FloatMemory, Target::LogicMemory,   Target::IntegerMemory,
                                      Target::Q31Memory};
// The order matters when an output has the name of a slot. Outputs come last here, so in a block
// with an output named x an assignment to x initializes the float memory.
constexpr Target kInitializationOrder[] = {Target::FloatState,  Target::Q31Sat,        Target::Q31Wrap,
                                           Target::FloatMemory, Target::LogicMemory,   Target::IntegerMemory,
                                           Target::Q31Memory,   Target::Output};
// Outputs come first, so the same x assigned in update_output is the output and not the memory.
constexpr Target kUpdateOrder[] = {Target::Output,        Target::FloatMemory, Target::LogicMemory,
                                   Target::IntegerMemory, Target::Q31Memory,   Target::FloatState,
                                   Target::Q31Sat,        Target::Q31Wrap};
// As in initialization, a name that fits both a slot and an output means the slot.
constexpr Target kPostStepOrder[] = {Target::FloatState,  Target::Q31Sat,        Target::Q31Wrap,
                                     Target::FloatMemory, Target::LogicMemory,   Target::IntegerMemory,
                                     Target::Q31Memory,   Target::Output};
// As in update_output, a name that fits both means the output.
constexpr Target kPreStepOrder[] = {Target::Output,      Target::FloatState,  Target::Q31Sat,
                                    Target::Q31Wrap,     Target::FloatMemory, Target::LogicMemory,
                                    Target::IntegerMemory, Target::Q31Memory};
// States and memories are not listed, so a target that has only such a form gives nothing in
// evaluate_target and leaves no trace in the record.
constexpr Target kEvaluateOrder[] = {Target::Derivative, Target::DerivativeQ31Sat, Target::DerivativeQ31Wrap,
                                     Target::Output};

// ---- Dense slot numbering ------------------------------------------------------------------

// The seven readable slot kinds, in this order.
enum Readable : std::size_t {
  // The values index the maps of SlotRemap and kReadableCount sizes that array, so a new kind goes
  // before the count and into both readable_of functions.
  kFloatState,
  kFloatMemory,
  kLogicMemory,
  kQ31Sat,
  kQ31Wrap,
  kQ31Memory,
  kIntegerMemory,
  kReadableCount
};

std::optional<Readable> readable_of(K kind) {
  switch (kind) {
    case K::StateFloat: return kFloatState;
    case K::FloatMemory: return kFloatMemory;
    case K::LogicMemory: return kLogicMemory;
    case K::StateQ31Sat: return kQ31Sat;
    case K::StateQ31Wrap: return kQ31Wrap;
    case K::LocalQ31Memory: return kQ31Memory;
    case K::LocalIntegerMemory: return kIntegerMemory;
    // Constants, block inputs and the work slots of outputs are not renumbered.
    default: return std::nullopt;
  }
}

// The readable kind whose numbering a target's slot takes (a derivative that of
// its state).
Readable readable_of(Target t) {
  switch (t) {
    case Target::FloatState:
    case Target::Derivative: return kFloatState;
    case Target::Q31Sat:
    case Target::DerivativeQ31Sat: return kQ31Sat;
    case Target::Q31Wrap:
    case Target::DerivativeQ31Wrap: return kQ31Wrap;
    case Target::FloatMemory: return kFloatMemory;
    case Target::LogicMemory: return kLogicMemory;
    case Target::IntegerMemory: return kIntegerMemory;
    case Target::Q31Memory: return kQ31Memory;
    // Outputs have no readable kind. Callers must sort them out before asking, because the value
    // returned below would select the numbering of the float states.
    case Target::Output: break;
  }
  return kFloatState;
}

// Slot index as written → dense index, per readable kind.
class SlotRemap {
 public:
  void collect(const Expr& e) {
    // The 0 is a placeholder until number() runs, and emplace leaves an index that is already
    // present alone, so repeated reads count once.
    visit_nodes(e, [&](const Expr& node) {
      if (auto r = readable_of(node.kind())) maps_[*r].emplace(node.index(), 0);
    });
  }
  void collect(const ScriptStatement& s) {
    // Only the expression is visited, not the target. That is why a slot that is assigned but
    // never read ends up without a dense index.
    collect(s.expr());
    for (const ScriptStatement& inner : s.then_list()) collect(inner);
    for (const ScriptStatement& inner : s.else_list()) collect(inner);
  }
  // Numbers the collected indices 0, 1, … in ascending order.
  void number() {
    // Has to run after the last collect and before any use of dense or remap; until then each
    // collected index maps to 0.
    for (auto& map : maps_) {
      std::size_t next = 0;
      // The map iterates by ascending key, so code that reads x2 and x5, indices 1 and 4, gets the
      // dense indices 0 and 1.
      for (auto& [index, dense] : map) dense = next++;
    }
  }

  std::size_t count(Readable r) const { return maps_[r].size(); }
  // The slot indices as written, in dense order.
  std::vector<std::size_t> written(Readable r) const {
    std::vector<std::size_t> out;
    for (const auto& [index, dense] : maps_[r]) out.push_back(index);
    return out;
  }
  // None means that no expression reads the slot; callers take it as the sign to drop the
  // assignment.
  std::optional<std::size_t> dense(Readable r, std::size_t index) const {
    const auto it = maps_[r].find(index);
    if (it == maps_[r].end()) return std::nullopt;
    return it->second;
  }

  // A copy whose slot references carry dense indices.
  Expr remap(const Expr& e) const {
    Expr copy = e;
    rewrite_nodes(copy, [&](Expr& node) {
      const auto r = readable_of(node.kind());
      if (!r) return true;
      // The expressions passed in come from the sections that were collected, so an entry is
      // expected for each slot. Without one the node would keep its index as written.
      if (auto d = dense(*r, node.index())) node = Expr::slot(node.kind(), *d);
      return false;
    });
    return copy;
  }

 private:
  std::array<std::map<std::size_t, std::size_t>, kReadableCount> maps_;
};

// ---- Target check ----------------------------------------------------------------------------

struct CheckContext {
  // The context borrows: this reference and the two views point into data that the compiler and
  // the block keep alive, and it lasts for one round of the checking loop.
  const ScriptContext& script;
  // True for the evaluate section only; it also adds the word derivative to the message.
  bool derivatives_allowed;
  std::string_view type_name;
  std::string_view section;
};

// Tests the form of the name, not whether the slot is in use. An assignment to x7 passes even if
// no expression reads x7, and store ignores it later. The order of the kinds is of no importance
// here, since one match is enough.
bool names_owned_target(const std::string& target, const CheckContext& cx) {
  if (resolve_output_name(target, cx.script.output_names)) return true;
  for (Target t : kStateAndMemory)
    if (match_target(t, target, cx.script.output_names)) return true;
  if (!cx.derivatives_allowed) return false;
  for (Target t : {Target::Derivative, Target::DerivativeQ31Sat, Target::DerivativeQ31Wrap})
    if (match_target(t, target, cx.script.output_names)) return true;
  return false;
}

Result<Unit, CodeFailure> check_script_targets(const ScriptStatement& s, const CheckContext& cx) {
  switch (s.kind()) {
    // A decision has a name and a condition but no target.
    case ScriptStatement::Kind::Decide: return Unit{};
    case ScriptStatement::Kind::Assign:
      if (names_owned_target(s.target(), cx)) return Unit{};
      return CodeFailure{"Block `" + std::string(cx.type_name) + "`: `" + std::string(cx.section) +
                             "` script assigns unknown target `" + one_line(s.target()) + "` — not an output, state" +
                             (cx.derivatives_allowed ? ", derivative" : "") +
                             ", or memory slot; the assignment would be silently dropped",
                         std::string(cx.section), s.expr().line()};
    // The then-branch is searched before the else-branch and the first failure is passed up
    // unchanged. By now only evaluate can still hold if-blocks, because the other sections have
    // been rewritten.
    case ScriptStatement::Kind::If:
      for (const auto* list : {&s.then_list(), &s.else_list()})
        for (const ScriptStatement& inner : *list)
          if (auto st = check_script_targets(inner, cx); !st) return st;
      return Unit{};
  }
  return Unit{};
}

}  // namespace

// ---- Compilation -------------------------------------------------------------------------------

class BlockCodeCompiler {
 public:
  // Copies names and types out of the block, so BlockCode::compile has to fill those members
  // before it constructs the compiler.
  explicit BlockCodeCompiler(BlockCode& block) : b_(block) {
    cx_.input_names = b_.input_names_;
    cx_.output_names = b_.output_names_;
    cx_.output_types = b_.output_types_;
    for (const auto& [name, value] : b_.parameters_) cx_.parameter_names.insert(name);
  }

  Result<Unit, CodeFailure> compile(const CodeSections& code) {
    // Every section is parsed and rewritten before any target is checked, so the
    // first failure in that order is the one reported.
    for (std::size_t i = 0; i < kSectionNames.size(); ++i) {
      const auto it = code.find(kSectionNames[i]);
      // The section's list stays empty, which later leaves its record unset, just as for a section
      // without statements.
      if (it == code.end()) continue;
      const auto failed = [&](const ScriptFailure& f) {
        return CodeFailure{f.message, std::string(kSectionNames[i]), f.line};
      };
      auto parsed = parse_script(it->second, cx_);
      if (!parsed) return failed(parsed.failure());
      // An update record holds one expression per slot, so branches have to be folded into
      // conditional expressions. The record of evaluate can carry whole if-blocks as statements
      // and keeps them.
      if (i != kEvaluate) {
        parsed = desugar_if_blocks(std::move(*parsed), cx_, kSectionNames[i]);
        if (!parsed) return failed(parsed.failure());
      }
      sections_[i] = std::move(*parsed);
    }
    for (std::size_t i = 0; i < kSectionNames.size(); ++i) {
      const CheckContext check{cx_, i == kEvaluate, b_.type_name_, kSectionNames[i]};
      for (const ScriptStatement& s : sections_[i])
        if (auto st = check_script_targets(s, check); !st) return st;
    }

    // All sections are numbered together because their records refer to the same slots: x5 has one
    // dense index whether it is read in pre_step or in update_output, and a read in one section
    // gives it a place in all of them.
    for (const Statements& section : sections_)
      for (const ScriptStatement& s : section) remap_.collect(s);
    // Dense indices are final from here on; the counts, names and records below depend on them.
    remap_.number();
    b_.num_float_states_ = remap_.count(kFloatState);
    b_.num_q31_sat_states_ = remap_.count(kQ31Sat);
    b_.num_q31_wrap_states_ = remap_.count(kQ31Wrap);
    b_.float_memory_count_ = remap_.count(kFloatMemory);
    b_.logic_memory_count_ = remap_.count(kLogicMemory);
    b_.q31_memory_count_ = remap_.count(kQ31Memory);
    b_.integer_memory_count_ = remap_.count(kIntegerMemory);

    name_memories();

    if (!sections_[0].empty()) b_.initialization_ = update_record(sections_[0], kInitializationOrder, true);
    if (!sections_[kEvaluate].empty()) b_.evaluate_ = evaluate_record(sections_[kEvaluate]);
    if (!sections_[2].empty()) b_.update_output_ = update_record(sections_[2], kUpdateOrder, false);
    if (!sections_[3].empty()) {
      PostStepExprs post;
      // Sets the inherited part only; the sparse lists start empty and are filled by store.
      static_cast<UpdateExprs&>(post) = defaults(false);
      // The record is passed twice, once as the UpdateExprs to fill and once to take the sparse
      // writes.
      for (const ScriptStatement& s : sections_[3]) store(post, kPostStepOrder, s, &post);
      b_.post_step_ = std::move(post);
    }
    if (!sections_[4].empty()) b_.pre_step_ = update_record(sections_[4], kPreStepOrder, false);
    return Unit{};
  }

 private:
  // The record before any assignment: "initialization" zeroes the slots, the other
  // phases let every slot keep its value; outputs read their own work slots.
  UpdateExprs defaults(bool zeroed) const {
    UpdateExprs r;
    auto fill = [&](std::vector<Expr>& list, Readable kind, K own, Value zero) {
      // One entry per dense slot, so an index obtained from SlotRemap::dense is in range when
      // store writes through it unchecked.
      for (std::size_t j = 0; j < remap_.count(kind); ++j)
        list.push_back(zeroed ? Expr::constant(zero) : Expr::slot(own, j));
    };
    const Value zero = Value::float_value(0.0f);
    fill(r.float_states, kFloatState, K::StateFloat, zero);
    fill(r.q31_sat_states, kQ31Sat, K::StateQ31Sat, zero);
    fill(r.q31_wrap_states, kQ31Wrap, K::StateQ31Wrap, zero);
    fill(r.float_memory, kFloatMemory, K::FloatMemory, zero);
    fill(r.logic_memory, kLogicMemory, K::LogicMemory, zero);
    fill(r.q31_memory, kQ31Memory, K::LocalQ31Memory, zero);
    fill(r.integer_memory, kIntegerMemory, K::LocalIntegerMemory, Value::integer_value(0));
    // Not affected by zeroed: in initialization, too, an output that is not assigned reads its own
    // work slot.
    r.outputs = default_output_exprs(b_.output_names_.size(), b_.output_types_);
    return r;
  }

  UpdateExprs update_record(const Statements& section, std::span<const Target> order, bool zeroed) const {
    UpdateExprs r = defaults(zeroed);
    for (const ScriptStatement& s : section) store(r, order, s, nullptr);
    return r;
  }

  static std::vector<Expr>* list_of(UpdateExprs& r, Target t) {
    switch (t) {
      case Target::FloatState: return &r.float_states;
      case Target::Q31Sat: return &r.q31_sat_states;
      case Target::Q31Wrap: return &r.q31_wrap_states;
      case Target::FloatMemory: return &r.float_memory;
      case Target::LogicMemory: return &r.logic_memory;
      case Target::IntegerMemory: return &r.integer_memory;
      case Target::Q31Memory: return &r.q31_memory;
      // Not reached from store, which treats outputs itself and is given orders without derivative
      // kinds; it dereferences the result without a test.
      default: return nullptr;
    }
  }

  // One statement of a rewritten section into the record: the first kind of `order`
  // whose name form matches the target decides; the assignment is ignored when that
  // slot has no dense index or that output does not exist. `post` also takes the
  // sparse memory writes of post_step.
  void store(UpdateExprs& r, std::span<const Target> order, const ScriptStatement& s, PostStepExprs* post) const {
    if (s.kind() == ScriptStatement::Kind::Decide) {
      // Decisions are appended in statement order, and their conditions get dense indices like the
      // stored expressions.
      r.decisions.push_back(Decision{s.name(), remap_.remap(s.expr())});
      return;
    }
    if (s.kind() != ScriptStatement::Kind::Assign) return;  // if-blocks are rewritten away
    for (Target t : order) {
      const auto index = match_target(t, s.target(), b_.output_names_);
      if (!index) continue;
      if (t == Target::Output) {
        if (*index < r.outputs.size()) r.outputs[*index] = remap_.remap(s.expr());
        return;
      }
      const auto dense = remap_.dense(readable_of(t), *index);
      // Returns instead of trying the next kind. In initialization, a write to x that is dropped
      // because nothing reads the memory must not end up in an output named x.
      if (!dense) return;
      Expr value = remap_.remap(s.expr());
      // The sparse lists copy the value, so they come before the move below. They take one entry
      // per assignment: two writes to x give two entries here, while the full list keeps only the
      // later one.
      if (post && t == Target::FloatMemory) post->sparse_float_memory.emplace_back(*dense, value);
      if (post && t == Target::LogicMemory) post->sparse_logic_memory.emplace_back(*dense, value);
      (*list_of(r, t))[*dense] = std::move(value);
      return;
    }
  }

  // The name of every memory slot: as the first assignment to it spells it (sections
  // in the order of kSectionNames, targets recognised as each section recognises them),
  // else the language's name of its index.
  void name_memories() {
    // The two enumerations number the memories differently (Q31 memory is 5 as a Readable and 2 as
    // a MemoryKind), so a cast cannot replace this table.
    constexpr std::pair<Readable, MemoryKind> kinds[] = {{kFloatMemory, MemoryKind::Float},
                                                          {kLogicMemory, MemoryKind::Logic},
                                                          {kQ31Memory, MemoryKind::Q31},
                                                          {kIntegerMemory, MemoryKind::Integer}};
    // An empty string marks a slot that has no name yet; the statement pass fills only empty ones,
    // which makes the first spelling win.
    for (const auto& [readable, kind] : kinds)
      b_.memory_names_[static_cast<std::size_t>(kind)].assign(remap_.count(readable), std::string());
    // Lined up with kSectionNames. The empty order in the place of evaluate means that its
    // statements name no memory.
    const std::span<const Target> orders[] = {kInitializationOrder, {}, kUpdateOrder, kPostStepOrder, kPreStepOrder};
    for (std::size_t i = 0; i < sections_.size(); ++i)
      for (const ScriptStatement& s : sections_[i]) name_memories(s, orders[i]);
    for (const auto& [readable, kind] : kinds) {
      std::vector<std::string>& names = b_.memory_names_[static_cast<std::size_t>(kind)];
      const std::vector<std::size_t> written = remap_.written(readable);
      // Uses the index as written, not the dense one. If x5 is the only float memory read and is
      // never assigned, names[0] is built from written[0], which is 4, and becomes x5 instead of
      // x.
      for (std::size_t j = 0; j < names.size(); ++j)
        if (names[j].empty()) names[j] = memory_slot_name(kind, written[j]);
    }
  }

  void name_memories(const ScriptStatement& s, std::span<const Target> order) {
    for (const auto* list : {&s.then_list(), &s.else_list()})
      for (const ScriptStatement& inner : *list) name_memories(inner, order);
    if (s.kind() != ScriptStatement::Kind::Assign) return;
    for (Target t : order) {
      const auto index = match_target(t, s.target(), b_.output_names_);
      if (!index) continue;
      // Stays null when the target is an output or a state, so such a match names nothing.
      std::vector<std::string>* names = nullptr;
      if (t == Target::FloatMemory) names = &b_.memory_names_[static_cast<std::size_t>(MemoryKind::Float)];
      if (t == Target::LogicMemory) names = &b_.memory_names_[static_cast<std::size_t>(MemoryKind::Logic)];
      if (t == Target::Q31Memory) names = &b_.memory_names_[static_cast<std::size_t>(MemoryKind::Q31)];
      if (t == Target::IntegerMemory) names = &b_.memory_names_[static_cast<std::size_t>(MemoryKind::Integer)];
      // Outputs are kept away from readable_of, which would treat them as float states.
      const auto dense = t == Target::Output ? std::nullopt : remap_.dense(readable_of(t), *index);
      if (names && dense && (*names)[*dense].empty()) (*names)[*dense] = s.target();
      // Ends at the first matching form even if nothing was named, so a spelling is credited to
      // the same slot that store writes.
      return;
    }
  }

  // ---- evaluate ----

  struct EvaluateTarget {
    Target kind;
    std::size_t index;  // dense state index, or output position
  };

  // What an assignment of the evaluate section writes, if anything.
  std::optional<EvaluateTarget> evaluate_target(const std::string& target) const {
    // The marking of conditional entries, the building of branch statements and the plain
    // assignments all resolve targets here, so they agree on which entry a name means.
    for (Target t : kEvaluateOrder) {
      const auto index = match_target(t, target, b_.output_names_);
      if (!index) continue;
      if (t == Target::Output) {
        if (*index >= b_.output_names_.size()) return std::nullopt;
        return EvaluateTarget{t, *index};
      }
      const auto dense = remap_.dense(readable_of(t), *index);
      if (!dense) return std::nullopt;
      return EvaluateTarget{t, *dense};
    }
    return std::nullopt;
  }

  static std::vector<Expr>& entry_list(EvaluationExprs& r, Target t) {
    switch (t) {
      case Target::Derivative: return r.derivatives;
      case Target::DerivativeQ31Sat: return r.q31_sat_derivatives;
      case Target::DerivativeQ31Wrap: return r.q31_wrap_derivatives;
      // Stands for Target::Output, the one remaining kind of kEvaluateOrder.
      default: return r.outputs;
    }
  }

  // Runs parallel to entry_list: an index in one of these sets addresses the list that entry_list
  // returns for the same kind. A change to one function needs the other.
  static std::set<std::size_t>& conditional_set(EvaluationExprs& r, Target t) {
    switch (t) {
      case Target::Derivative: return r.conditional_derivatives;
      case Target::DerivativeQ31Sat: return r.conditional_q31_sat_derivatives;
      case Target::DerivativeQ31Wrap: return r.conditional_q31_wrap_derivatives;
      default: return r.conditional_outputs;
    }
  }

  // Adds the outputs and derivatives that the branches of an if-block assign.
  void collect_derivative_targets(const ScriptStatement& s, EvaluationExprs& r) const {
    for (const auto* list : {&s.then_list(), &s.else_list()})
      for (const ScriptStatement& inner : *list) {
        // Nested blocks count as well: an output assigned only in an inner branch is conditional
        // for the whole record.
        if (inner.kind() == ScriptStatement::Kind::If) {
          collect_derivative_targets(inner, r);
        } else if (inner.kind() == ScriptStatement::Kind::Assign) {
          if (auto t = evaluate_target(inner.target())) conditional_set(r, t->kind).insert(t->index);
        }
      }
  }

  // An if-block of the evaluate section as a Statement::If over block-local targets;
  // branch statements that write nothing the phase stores are left out.
  Statement build_evaluate_ir(const ScriptStatement& s) const {
    // Index 0 holds the then-branch and index 1 the else-branch, matching the order of the lists
    // below and of the arguments to Statement::branch.
    std::array<std::vector<Statement>, 2> branches;
    const std::array<const Statements*, 2> lists = {&s.then_list(), &s.else_list()};
    for (std::size_t side = 0; side < 2; ++side)
      for (const ScriptStatement& inner : *lists[side]) {
        if (inner.kind() == ScriptStatement::Kind::If) {
          branches[side].push_back(build_evaluate_ir(inner));
          continue;
        }
        if (inner.kind() != ScriptStatement::Kind::Assign) continue;
        const auto t = evaluate_target(inner.target());
        // The target has a valid form, but its slot is never read or it is nothing that evaluate
        // stores.
        if (!t) continue;
        Expr value = remap_.remap(inner.expr());
        switch (t->kind) {
          case Target::Derivative:
            branches[side].push_back(Statement::assign(StatementKind::AssignDerivative, t->index, std::move(value)));
            break;
          case Target::DerivativeQ31Sat:
            branches[side].push_back(
                Statement::assign(StatementKind::AssignDerivativeQ31Sat, t->index, std::move(value)));
            break;
          case Target::DerivativeQ31Wrap:
            branches[side].push_back(
                Statement::assign(StatementKind::AssignDerivativeQ31Wrap, t->index, std::move(value)));
            break;
          default: {
            // An output is written through the work slot of its class, whose index is the rank
            // within that class and not the output's position. With the types Float, Logic, Float,
            // the output at position 2 takes the second float slot.
            const Expr own = output_slot(t->index, b_.output_types_);
            branches[side].push_back(Statement::assign(work_assignment(own.kind()), own.index(), std::move(value)));
          }
        }
      }
    // The condition is renumbered like the values. The block is returned even when both branches
    // turned out empty.
    return Statement::branch(remap_.remap(s.expr()), std::move(branches[0]), std::move(branches[1]));
  }

  static StatementKind work_assignment(K own_slot) {
    switch (own_slot) {
      case K::LocalWorkInteger: return StatementKind::AssignWorkInteger;
      case K::LocalWorkLogic: return StatementKind::AssignWorkLogic;
      case K::LocalWorkQ31: return StatementKind::AssignWorkQ31;
      // Covers the float class, which also holds outputs of type Any.
      default: return StatementKind::AssignWorkFloat;
    }
  }

  EvaluationExprs evaluate_record(const Statements& section) const {
    EvaluationExprs r;
    r.outputs = default_output_exprs(b_.output_names_.size(), b_.output_types_);
    const Expr zero = Expr::constant(Value::float_value(0.0f));
    // A state that is read but has no derivative assigned gets a derivative of zero. The lists are
    // as long as the counts of states, so a derivative and its state share one dense index.
    r.derivatives.assign(remap_.count(kFloatState), zero);
    r.q31_sat_derivatives.assign(remap_.count(kQ31Sat), zero);
    r.q31_wrap_derivatives.assign(remap_.count(kQ31Wrap), zero);
    for (const ScriptStatement& s : section) {
      if (s.kind() == ScriptStatement::Kind::Assign) {
        // An unconditional assignment goes straight into the entry, replacing the default or an
        // earlier assignment.
        if (auto t = evaluate_target(s.target())) entry_list(r, t->kind)[t->index] = remap_.remap(s.expr());
        continue;
      }
      if (s.kind() != ScriptStatement::Kind::If) continue;
      // Fills the conditional sets that the loop below reads, so it has to run first.
      collect_derivative_targets(s, r);
      // Entries that an if-block assigns take a placeholder; the statement writes them.
      for (Target t : kEvaluateOrder)
        for (std::size_t index : conditional_set(r, t)) entry_list(r, t)[index] = zero;
      // The if-blocks stay in the order in which the section has them.
      r.extra_statements.push_back(build_evaluate_ir(s));
    }
    return r;
  }

  // Belongs to the caller and is filled in place, so it must outlive the compiler.
  BlockCode& b_;
  ScriptContext cx_;
  // By position in kSectionNames, with if-blocks already rewritten except in evaluate.
  std::array<Statements, kSectionNames.size()> sections_;
  SlotRemap remap_;
};

Result<BlockCode, CodeFailure> BlockCode::compile(std::string type_name, std::vector<std::string> input_names,
                                                  std::vector<SignalType> input_types,
                                                  std::vector<std::string> output_names,
                                                  std::vector<SignalType> output_types, ParameterValues parameters,
                                                  const CodeSections& code) {
  BlockCode b;
  // Has to be read before output_types is moved into the block below.
  const NumericClass cls = numeric_class(output_types);
  // The script context takes only the names of the parameters; the coerced values are kept in the
  // block for its users.
  for (auto& [name, value] : parameters) value = coerce_parameter(value, cls);
  b.type_name_ = std::move(type_name);
  b.input_names_ = std::move(input_names);
  b.input_types_ = std::move(input_types);
  b.output_names_ = std::move(output_names);
  b.output_types_ = std::move(output_types);
  b.parameters_ = std::move(parameters);
  // The temporary compiler fills b through its reference. On failure b is discarded, so a partly
  // compiled block does not reach the caller.
  if (auto st = BlockCodeCompiler(b).compile(code); !st) return st.failure();
  return b;
}

}  // namespace qv
