/*
 * Builds the expressions of four blocks that work on a register kept in integer memory slot n0.
 * For each block, shape() declares the inputs, outputs and memory count, evaluate_ir gives the
 * outputs from the current slots and inputs, and update_ir gives the next value of each slot,
 * listed by position. The methods return expression trees, not values, so a slot that should keep
 * its content is written back as itself.
 */
#include "simulation/register_blocks.h"

namespace qv {
namespace {

using native::bits;
using native::boolean;
using native::if_else;
using native::integer;
using native::n;
using native::op;
using K = ExprKind;

using native::k_false;
using native::k_float_zero;
using native::k_integer_zero;
using native::k_true;

// A short input list reads a missing trigger as false and a missing value as 0.
Expr trigger_at(std::span<const Expr> inputs, std::size_t i) { return native::input_or(inputs, i, k_false); }
Expr value_at(std::span<const Expr> inputs, std::size_t i) { return native::input_or(inputs, i, k_integer_zero); }

}  // namespace

// ---- RegisterRead ------------------------------------------------------------------------

const NativeShape& RegisterReadBlock::shape() const {
  static constexpr NativeInput inputs[] = {{"trigger", k_false}};
  static constexpr NativeOutput outputs[] = {{"result", SignalType::Integer}, {"done", SignalType::Logic}};
  // The 2 equals the number of entries update_ir returns, for n0 and n1; the two must change
  // together.
  static constexpr NativeShape s{inputs, k_float_zero, outputs, SignalType::Float, 2, true};
  return s;
}

// While triggered, the result bypasses n1 and shows the register at once. With n0 = 7 and n1 = 3,
// the result is 7 with the trigger and 3 without.
std::optional<EvaluationExprs> RegisterReadBlock::evaluate_ir(std::span<const Expr> inputs) const {
  const Expr trigger = trigger_at(inputs, 0);
  return native::outputs_only({if_else(trigger, n(0), n(1)), trigger});
}

// Captures n0 in n1 on a trigger, so the result stays at that value after the trigger drops, even
// if the register changes.
std::optional<UpdateExprs> RegisterReadBlock::update_ir(std::span<const Expr> inputs) const {
  return native::integer_memories_only({n(0), if_else(trigger_at(inputs, 0), n(0), n(1))});
}

// ---- RegisterWrite -----------------------------------------------------------------------

const NativeShape& RegisterWriteBlock::shape() const {
  static constexpr NativeInput inputs[] = {{"value", k_float_zero}, {"trigger", k_true}};
  static constexpr NativeOutput outputs[] = {{"done", SignalType::Logic}};
  static constexpr NativeShape s{inputs, k_float_zero, outputs, SignalType::Logic, 1, true};
  return s;
}

// done repeats the trigger of the same evaluation; the write itself happens in update_ir.
std::optional<EvaluationExprs> RegisterWriteBlock::evaluate_ir(std::span<const Expr> inputs) const {
  return native::outputs_only({trigger_at(inputs, 1)});
}

std::optional<UpdateExprs> RegisterWriteBlock::update_ir(std::span<const Expr> inputs) const {
  return native::integer_memories_only({if_else(trigger_at(inputs, 1), value_at(inputs, 0), n(0))});
}

// ---- RegisterRMW -------------------------------------------------------------------------

const NativeShape& RegisterRMWBlock::shape() const {
  static constexpr NativeInput inputs[] = {{"value", k_float_zero}, {"trigger", k_true}};
  static constexpr NativeOutput outputs[] = {{"result", SignalType::Integer}, {"done", SignalType::Logic}};
  static constexpr NativeShape s{inputs, k_float_zero, outputs, SignalType::Float, 2, true};
  return s;
}

// The result comes from n1 alone, so a triggered operation shows in it only once the values from
// update_ir are stored.
std::optional<EvaluationExprs> RegisterRMWBlock::evaluate_ir(std::span<const Expr> inputs) const {
  return native::outputs_only({n(1), trigger_at(inputs, 1)});
}

// With n0 = 12 and value = 10, And gives 8, Or 14, Xor 6, Set 10 and Clear 4: Clear removes the
// bits that are set in value.
std::optional<UpdateExprs> RegisterRMWBlock::update_ir(std::span<const Expr> inputs) const {
  Expr value = value_at(inputs, 0);
  Expr modified;
  switch (operation) {
    case RmwOperation::And: modified = op(K::BitAnd, n(0), std::move(value)); break;
    case RmwOperation::Or: modified = op(K::BitOr, n(0), std::move(value)); break;
    case RmwOperation::Xor: modified = op(K::BitXor, n(0), std::move(value)); break;
    case RmwOperation::Set: modified = std::move(value); break;
    case RmwOperation::Clear: modified = op(K::BitAnd, n(0), Expr::unary(K::BitNot, std::move(value))); break;
  }
  const Expr trigger = trigger_at(inputs, 1);
  // n1 is built from the modified value, not from the old register content.
  return native::integer_memories_only({if_else(trigger, modified, n(0)), if_else(trigger, modified, n(1))});
}

// ---- RegisterPollBit -----------------------------------------------------------------------

const NativeShape& RegisterPollBitBlock::shape() const {
  static constexpr NativeInput inputs[] = {{"trigger", k_false}};
  static constexpr NativeOutput outputs[] = {
      {"result", SignalType::Integer}, {"done", SignalType::Logic}, {"timeout", SignalType::Logic}};
  static constexpr NativeShape s{inputs, k_float_zero, outputs, SignalType::Float, 4, false};
  return s;
}

namespace {

// The conditions of one poll step, over n0 (register), n2 (misses), n3 (polling).
struct PollTerms {
  // Only pending tests the polling flag, so callers must combine the other three with it.
  Expr pending, match, timed_out, finished;
};

PollTerms poll_terms(const RegisterPoll& p) {
  PollTerms t;
  t.pending = op(K::Eq, n(3), integer(1));
  // With mask 0x0C and expected 0x08, a register of 0x1B masks to 0x08 and matches. expected must
  // not have bits outside the mask, or no register content can match.
  t.match = op(K::Eq, op(K::BitAnd, n(0), bits(p.mask)), bits(p.expected));
  // A limit of 0 means no timeout; compared directly, zero misses would already reach it.
  t.timed_out = p.timeout_cycles == 0 ? boolean(false) : op(K::Gte, n(2), bits(p.timeout_cycles));
  t.finished = op(K::Or, t.match, t.timed_out);
  return t;
}

}  // namespace

// The trigger is not read: a poll starts in update_ir, so done and timeout can first appear in a
// later evaluation. Both are true together when the match comes just as the limit is reached.
std::optional<EvaluationExprs> RegisterPollBitBlock::evaluate_ir(std::span<const Expr>) const {
  const PollTerms t = poll_terms(poll);
  Expr timeout = poll.timeout_cycles == 0 ? boolean(false) : op(K::And, t.pending, t.timed_out);
  return native::outputs_only({n(1), op(K::And, t.pending, t.match), std::move(timeout)});
}

// Start and completion are decided once, before n1 changes, so every slot sees the
// misses counted so far: a poll that reaches its timeout in this update still ends in
// the next step, which signals it.
std::optional<UpdateExprs> RegisterPollBitBlock::update_ir(std::span<const Expr> inputs) const {
  const PollTerms t = poll_terms(poll);
  // These names must equal those in u.decisions below, which supply the conditions.
  const Expr start = Expr::var("_poll_start");
  const Expr complete = Expr::var("_poll_complete");
  const Expr still_polling = op(K::And, t.pending, Expr::unary(K::Not, t.finished));
  // With a limit of 2 and no match, the starting update sets n2 to 0 and n3 to 1, the next two
  // raise n2 to 1 and 2, and the one after that clears n3. n2 then stays at 2 until the next
  // start.
  UpdateExprs u = native::integer_memories_only({
      n(0),
      if_else(start, n(0), if_else(complete, n(0), n(1))),
      if_else(start, integer(0), if_else(still_polling, op(K::Add, n(2), integer(1)), n(2))),
      if_else(start, integer(1), if_else(complete, integer(0), n(3))),
  });
  // A start needs polling off and a completion needs it on, so they are never true together. A
  // trigger during a poll is ignored and does not reset the count.
  u.decisions = {{"_poll_start", op(K::And, trigger_at(inputs, 0), Expr::unary(K::Not, t.pending))},
                 {"_poll_complete", op(K::And, t.pending, t.finished)}};
  return u;
}

}  // namespace qv
