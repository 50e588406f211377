// Running a compiled program: binding its operands to the areas, and the
// interpreter loop.
#include <string>

#include "lang/compiled_program.h"
#include "lang/compiled_program_ops.h"
#include "lang/operators.h"

namespace qv {
namespace {

using Instruction = CompiledProgram::Instruction;
using K = ExprKind;

}  // namespace

// ---- Binding ---------------------------------------------------------------------

void CompiledProgram::bind(MemoryAreas& m, DerivativeAreas& d) {
  // The areas have different element types, so each start is taken as a byte address and the
  // element size is applied later.
  const auto bytes = [](auto& v) { return reinterpret_cast<std::byte*>(v.data()); };
  // One base per Space, in the order of that enum, since the enum value is the index. A new Space
  // needs an entry at the same position here and in kElementSize; an entry left out at the end
  // would silently become null or zero.
  const std::array<std::byte*, kSpaceCount> bases = {
      nullptr,                 bytes(code_),          bytes(registers_),      bytes(m.work_float),
      bytes(m.commit_float),   bytes(m.state_float),  bytes(m.memory_float),  bytes(d.state_float),
      bytes(m.memory_logic),   bytes(m.work_logic),   bytes(m.commit_logic),  bytes(m.state_q31_sat),
      bytes(m.state_q31_wrap), bytes(m.memory_q31),   bytes(m.memory_integer), bytes(m.work_q31),
      bytes(m.work_integer),   bytes(m.commit_q31),   bytes(m.commit_integer), bytes(d.state_q31_sat),
      bytes(d.state_q31_wrap), bytes(run_pairs_),
  };
  // The addresses written by an earlier call still hold when no base has moved. The program's own
  // code_, registers_ and run_pairs_ are in the table too, so a copy of the program, whose vectors
  // lie elsewhere, is bound anew.
  if (bases == bound_bases_) return;
  // Bytes per element, in the order of Space: whole Values for registers, work floats and commit
  // floats, 4 for f32, Q31 and integer slots, 1 for logic. The native code works out its own
  // offsets for the float areas and registers, so the two must agree.
  static constexpr std::array<std::size_t, kSpaceCount> kElementSize = {
      0, sizeof(Instruction), sizeof(Value), sizeof(Value), sizeof(Value), 4, 4, 4, 1, 1, 1,
      4, 4, 4, 4, 4, 4, 4, 4, 4, 4, sizeof(RunPair),
  };
  // Turns an operand into a machine address: base plus index times element size. A StateFloat
  // operand with index 3 lies 12 bytes after its base. With `payload` set, the address is that of
  // the raw number inside a Value, not of the Value itself. An operand with no space gives null,
  // and the handler of such an instruction must not read it.
  const auto address = [&](const Operand& o) -> std::byte* {
    if (o.space == Space::None) return nullptr;
    const auto s = static_cast<std::size_t>(o.space);
    return bases[s] + std::size_t{o.index} * kElementSize[s] + (o.payload ? Value::payload_offset() : 0);
  };
  // A run instruction finds its first pair through its `a` operand, which lies in the Runs space,
  // so the pairs need real addresses just as the instructions do.
  for (std::size_t i = 0; i < run_pairs_.size(); ++i)
    run_pairs_[i] = {address(run_operands_[i][0]), address(run_operands_[i][1])};
  // The interpreter loop then follows plain pointers without looking at spaces or indices. For a
  // jump, dst lies in the Code space and becomes the address of the target Instruction. Handlers
  // are left alone, so binding again does not undo the threading done in run().
  for (std::size_t i = 0; i < code_.size(); ++i) {
    const auto& o = operands_[i];
    code_[i].dst = address(o[0]);
    code_[i].a = address(o[1]);
    code_[i].b = address(o[2]);
    code_[i].c = address(o[3]);
  }
  // Kept for the comparison above, and also handed to native stretches as their table of bases,
  // which they index by Space.
  bound_bases_ = bases;
}

// ---- Running ---------------------------------------------------------------------

namespace {

// The shared rules, out of line: taken for uncommon operand kinds only.
[[gnu::noinline, gnu::cold]] bool slow_unary(ExprKind kind, Value a, Value& out, std::string& error) {
  // The operand is a copy, so `out` may be the same slot as the operand. On failure the comma
  // expression sets `error` and yields false, and `out` keeps its old value.
  Result<Value> r = apply_unary(kind, a);
  if (!r) return error = r.error(), false;
  out = *r;
  return true;
}
// Has the same contract as slow_unary: true with `out` written, or false with `error` set and
// `out` untouched.
[[gnu::noinline, gnu::cold]] bool slow_binary(ExprKind kind, Value a, Value b, Value& out, std::string& error) {
  Result<Value> r = apply_binary(kind, a, b);
  if (!r) return error = r.error(), false;
  out = *r;
  return true;
}
// Again writes `out` only on success; the three copies allow it to overlap an operand.
[[gnu::noinline, gnu::cold]] bool slow_clamp(Value a, Value b, Value c, Value& out, std::string& error) {
  Result<Value> r = apply_clamp(a, b, c);
  if (!r) return error = r.error(), false;
  out = *r;
  return true;
}

// These read the number directly when the Value already has the wanted kind, and convert
// otherwise.
inline std::int32_t q31_of(Value v) { return v.is_q31() ? v.as_q31() : v.to_q31(); }
inline float float_of(Value v) { return v.is_float() ? v.as_float() : v.to_float(); }
inline bool both_float(Value a, Value b) { return a.is_float() && b.is_float(); }

}  // namespace

// Runs the program once over the given areas. It returns Unit on End, or a ProgramStop carrying
// the message and, for a failed instruction, its block and line. The sizes are compared before
// anything else because the handlers go through bound pointers with no range check.
RunStatus CompiledProgram::run(MemoryAreas& m, DerivativeAreas& d, float t, float dt) {
  if (area_sizes(m, d) != sizes_)
    return ProgramStop{"internal error: the memory areas do not have the sizes the program was compiled for"};
  // Needed on each run, before the first dispatch, because the areas passed in may lie elsewhere
  // than last time.
  bind(m, d);
  // The time and the step are passed as Floats in two fixed registers, so instructions read them
  // like any other operand.
  registers_[t_register_] = Value::float_value(t);
  registers_[dt_register_] = Value::float_value(dt);
  // registers_ outlives a run, so these are set back to a default Value; otherwise they would
  // still hold what the previous run left.
  for (std::uint32_t r : unbound_at_start_) registers_[r] = Value();

  // Dispatch: each handler jumps straight to the next one through the address kept in
  // the instruction (GCC's labels as values), which predicts far better than a switch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
  static const void* const kHandlers[] = {
#define QV_HANDLER_ADDRESS(name) &&op_##name,
      QV_COMPILED_OPS(QV_HANDLER_ADDRESS)
#undef QV_HANDLER_ADDRESS
  };
  // The label addresses exist only inside this function, so the handlers are filled in here, on
  // the first run, and kept. use_native_code() is consulted at this point as well, so switching it
  // later does not change a program that is already threaded.
  if (!threaded_) {
    for (Instruction& in : code_) in.handler = kHandlers[static_cast<std::size_t>(in.op)];
    native_ = NativeCode::generate(*this);
    // Only the first instruction of a stretch is redirected. The others keep their own handlers,
    // so the interpreter can carry on from the middle after a bail. `op` is unchanged too, which
    // is how the redirected instruction can still be interpreted. Without native code every
    // handler stays as set above.
    if (native_)
      for (std::size_t i = 0; i < code_.size(); ++i)
        if (native_->entries[i]) code_[i].handler = &&native_stretch;
    threaded_ = true;
  }

  // `in` serves as the program counter, and the failure path derives the failing index from it.
  const Instruction* in = code_.data();
  std::string error;
#define vm_case(name) op_##name:
#define vm_next() goto* in->handler
// There is no check for the end of the code, so each straight path has to reach an End, a Fail or
// a jump.
#define vm_break() \
  do {             \
    ++in;          \
    vm_next();     \
  } while (0)
// Binding has already made dst the address of the target instruction, so no index is looked up.
#define vm_jump()                                      \
  do {                                                 \
    in = static_cast<const Instruction*>(in->dst);    \
    vm_next();                                         \
  } while (0)
// These name the slots themselves, not copies, so OUT may overlap A, B or C. Handlers that use an
// operand several times copy it first.
#define A (*static_cast<const Value*>(in->a))
#define B (*static_cast<const Value*>(in->b))
#define C (*static_cast<const Value*>(in->c))
#define OUT (*static_cast<Value*>(in->dst))
// For slots that hold a bare number instead of a Value; T must match the slot's type, and nothing
// checks it at run time.
#define AREA(T) (*static_cast<T*>(in->dst))
#define SOURCE(T) (*static_cast<const T*>(in->a))

  // From here on control moves only through the gotos at the end of each handler.
  vm_next();

  // A native stretch goes on at the instruction it returns; one that bailed out is run
  // by its own handler.
native_stretch: {
  // The entry is not null here, because this handler is installed only where one exists. The
  // result is an instruction index, with kBailed as a flag to be masked off.
  const std::uint32_t next = native_->entries[static_cast<std::size_t>(in - code_.data())](bound_bases_.data());
  in = code_.data() + (next & ~NativeCode::kBailed);
  // Dispatch goes by `op`, not by in->handler. If the stretch starting at instruction 10 bails on
  // 10 itself, its handler is still native_stretch, and following it would enter and bail without
  // end. After a bail at 12, instructions 12, 13 and so on run in the interpreter until another
  // stretch begins.
  if (next & NativeCode::kBailed) goto* kHandlers[static_cast<std::size_t>(in->op)];
  // The instruction after a stretch may begin another one, for example when it is a jump target,
  // so its installed handler is the right one to follow.
  vm_next();
}

  vm_case(End) return Unit{};
  // `number` is an index into messages_ here, whereas in runs it is a count of pairs.
  vm_case(Fail) error = messages_[in->number];
  goto failed;
  vm_case(Move) OUT = A;
  vm_break();
  vm_case(Jump) vm_jump();
  // When the condition is true, the jump is skipped and control falls to the break below, which
  // moves to the next instruction.
  vm_case(JumpIfFalse) if (!A.truth()) vm_jump();
  vm_break();

  vm_case(LoadF32) OUT = Value::float_value(SOURCE(float));
  vm_break();
  // Any nonzero byte loads as true; StoreLogic writes exactly 1 or 0.
  vm_case(LoadLogic) OUT = Value::bool_value(SOURCE(std::uint8_t) != 0);
  vm_break();
  vm_case(LoadQ31) OUT = Value::q31_value(SOURCE(std::int32_t));
  vm_break();
  vm_case(LoadInteger) OUT = Value::integer_value(SOURCE(std::int32_t));
  vm_break();

  // Converts, so a work-float slot holds a Float whatever kind `a` had. StoreValue below keeps the
  // kind as it is.
  vm_case(StoreFloatValue) OUT = Value::float_value(float_of(A));
  vm_break();
  vm_case(StoreValue) OUT = A;
  vm_break();
  vm_case(StoreF32) AREA(float) = float_of(A);
  vm_break();
  vm_case(StoreLogic) AREA(std::uint8_t) = A.truth() ? 1 : 0;
  vm_break();
  vm_case(StoreQ31) AREA(std::int32_t) = q31_of(A);
  vm_break();
  vm_case(StoreInteger) AREA(std::int32_t) = A.to_integer();
  vm_break();

  // The source may be the payload of a Value. Its kind is not checked here, so the compiler must
  // already know that it is a Float.
  vm_case(CopyF32) AREA(float) = SOURCE(float);
  vm_break();
  // A run does its store for each (dst, src) pair of its table, in order.
#define QV_RUN(name, STORE)                                                   \
  vm_case(name) {                                                             \
    const auto* pair = static_cast<const RunPair*>(in->a);                    \
    for (const RunPair* end = pair + in->number; pair != end; ++pair) STORE; \
  }                                                                           \
  vm_break();
  // Each pair is finished before the next is read, so a later pair sees what an earlier one wrote.
  // With `number` 3 the pairs a, a + 1 and a + 2 are done; with 0, none.
  QV_RUN(LoadF32Run,
         *static_cast<Value*>(pair->dst) = Value::float_value(*static_cast<const float*>(pair->src)))
  QV_RUN(CopyF32Run, *static_cast<float*>(pair->dst) = *static_cast<const float*>(pair->src))
  QV_RUN(StoreValueRun, *static_cast<Value*>(pair->dst) = *static_cast<const Value*>(pair->src))
#undef QV_RUN

  // Float arithmetic with its direct path; anything else through the shared rules. The
  // operands of Add, Sub, Mul, Div and SubDiv are read as Values (V) or from f32 cells
  // (F); their result is stored as a Value (V), as a work-float store would (W), or as a
  // store into an f32 cell would (F). A NaN result is made again by the shared rules:
  // which operand's NaN an operation on two NaNs returns depends on how the compiler
  // ordered the operands, and the shared rules are what the tree walker runs.
#define READ_V(address) (*static_cast<const Value*>(address))
#define READ_F(address) Value::float_value(*static_cast<const float*>(address))
#define FLOAT_V(address) static_cast<const Value*>(address)->as_float()
#define FLOAT_F(address) (*static_cast<const float*>(address))
#define IS_FLOAT_V(address) static_cast<const Value*>(address)->is_float()
#define IS_FLOAT_F(address) true
#define STORE_V_FLOAT(f) OUT = Value::float_value(f)
#define STORE_V_VALUE(v) OUT = (v)
#define STORE_W_FLOAT(f) OUT = Value::float_value(f)
#define STORE_W_VALUE(v) OUT = Value::float_value(float_of(v))
#define STORE_F_FLOAT(f) AREA(float) = (f)
#define STORE_F_VALUE(v) AREA(float) = float_of(v)
// The operands are read as floats first; Values are made only on the slow path.
#define QV_ARITHMETIC(label, name, expression, READ_A, READ_B, STORE)                    \
  vm_case(label) {                                                                       \
    const float p = FLOAT_##READ_A(in->a), q = FLOAT_##READ_B(in->b), r = expression;    \
    if (IS_FLOAT_##READ_A(in->a) && IS_FLOAT_##READ_B(in->b) && r == r) {                \
      STORE##_FLOAT(r);                                                                  \
    } else {                                                                             \
      Value v;                                                                           \
      if (!slow_binary(K::name, READ_##READ_A(in->a), READ_##READ_B(in->b), v, error))   \
        goto failed;                                                                     \
      STORE##_VALUE(v);                                                                  \
    }                                                                                    \
  }                                                                                      \
  vm_break();
#define QV_SUB_DIV(label, name, expression, READ_A, READ_B, STORE)                                           \
  vm_case(label) {                                                                                           \
    const float r = (FLOAT_##READ_A(in->a) - FLOAT_##READ_B(in->b)) / FLOAT_F(in->c);                        \
    if (IS_FLOAT_##READ_A(in->a) && IS_FLOAT_##READ_B(in->b) && r == r) {                                    \
      STORE##_FLOAT(r);                                                                                      \
    } else {                                                                                                 \
      Value difference, v;                                                                                   \
      if (!slow_binary(K::Sub, READ_##READ_A(in->a), READ_##READ_B(in->b), difference, error) ||             \
          !slow_binary(K::Div, difference, READ_F(in->c), v, error))                                         \
        goto failed;                                                                                         \
      STORE##_VALUE(v);                                                                                      \
    }                                                                                                        \
  }                                                                                                          \
  vm_break();
#define QV_FORMS(HANDLER, label, name, expression, STORE) \
  HANDLER(label, name, expression, V, V, STORE)           \
  HANDLER(label##VF, name, expression, V, F, STORE)       \
  HANDLER(label##FV, name, expression, F, V, STORE)       \
  HANDLER(label##FF, name, expression, F, F, STORE)
#define QV_VARIANTS(HANDLER, name, expression)                 \
  QV_FORMS(HANDLER, name, name, expression, STORE_V)           \
  QV_FORMS(HANDLER, name##ToWork, name, expression, STORE_W)   \
  QV_FORMS(HANDLER, name##ToF32, name, expression, STORE_F)
  QV_VARIANTS(QV_ARITHMETIC, Add, p + q)
  QV_VARIANTS(QV_ARITHMETIC, Sub, p - q)
  QV_VARIANTS(QV_ARITHMETIC, Mul, p* q)
  QV_VARIANTS(QV_ARITHMETIC, Div, p / q)
  QV_VARIANTS(QV_SUB_DIV, SubDiv, unused)
#undef QV_VARIANTS
#undef QV_FORMS
#undef QV_SUB_DIV
#undef QV_ARITHMETIC
#undef STORE_F_VALUE
#undef STORE_F_FLOAT
#undef STORE_W_VALUE
#undef STORE_W_FLOAT
#undef STORE_V_VALUE
#undef STORE_V_FLOAT
#undef IS_FLOAT_F
#undef IS_FLOAT_V
#undef FLOAT_F
#undef FLOAT_V
#undef READ_F
#undef READ_V

#define QV_FLOAT_BINARY(name, expression)                               \
  vm_case(name) {                                                       \
    const Value x = A, y = B;                                           \
    if (both_float(x, y)) {                                             \
      const float p = x.as_float(), q = y.as_float();                   \
      OUT = Value::float_value(expression);                             \
    } else if (!slow_binary(K::name, x, y, OUT, error)) {               \
      goto failed;                                                      \
    }                                                                   \
  }                                                                     \
  vm_break();
  QV_FLOAT_BINARY(Mod, arith::float_mod(p, q))
  QV_FLOAT_BINARY(Min, arith::float_min(p, q))
  QV_FLOAT_BINARY(Max, arith::float_max(p, q))
#undef QV_FLOAT_BINARY

  vm_case(Clamp) {
    // Copied before OUT is written, as the destination may be one of the operands.
    const Value x = A, lo = B, hi = C;
    // The direct path needs three Floats. The upper bound is applied last and so wins when the
    // bounds cross: x = 1, lo = 4, hi = 3 gives 4 and then 3.
    if (both_float(x, lo) && hi.is_float())
      OUT = Value::float_value(arith::float_min(arith::float_max(x.as_float(), lo.as_float()), hi.as_float()));
    else if (!slow_clamp(x, lo, hi, OUT, error))
      goto failed;
  }
  vm_break();

// Reads 32 bits with no look at a kind; the choice of a Raw opcode is what vouches for the
// operand.
#define RAW (*static_cast<const std::int32_t*>(in->a))
#define RAW_B (*static_cast<const std::int32_t*>(in->b))
// Defines three handlers per operator: one converts two Values to Q31, one reads raw operands and
// makes a Value, and one reads raw operands and writes a raw slot. They share one arith function,
// so the forms differ only in access. None has a failure path.
#define QV_Q31_BINARY(name, function)                                                \
  vm_case(name) OUT = Value::q31_value(arith::function(q31_of(A), q31_of(B)));       \
  vm_break();                                                                        \
  vm_case(name##Raw) OUT = Value::q31_value(arith::function(RAW, RAW_B));            \
  vm_break();                                                                        \
  vm_case(name##RawToCell) AREA(std::int32_t) = arith::function(RAW, RAW_B);         \
  vm_break();
  QV_Q31_BINARY(AddSat, q31_add_sat)
  QV_Q31_BINARY(AddWrap, q31_add_wrap)
  QV_Q31_BINARY(SubSat, q31_sub_sat)
  QV_Q31_BINARY(SubWrap, q31_sub_wrap)
  QV_Q31_BINARY(MulQ31, q31_mul)
  QV_Q31_BINARY(DivQ31, q31_div)
#undef QV_Q31_BINARY

  vm_case(ToFloat) {
    // A Q31 is converted directly; other kinds go through to_float().
    const Value x = A;
    OUT = Value::float_value(x.is_q31() ? arith::q31_to_float(x.as_q31()) : x.to_float());
  }
  vm_break();
  // The same 32 bits mean different numbers in this handler and the next: 2^30 is 0.5 as Q31 but
  // 1073741824 as an integer. Only the opcode tells them apart.
  vm_case(ToFloatQ31) OUT = Value::float_value(arith::q31_to_float(RAW));
  vm_break();
  vm_case(ToFloatInteger) OUT = Value::float_value(arith::integer_to_float(RAW));
  vm_break();
  vm_case(ToQ31) {
    const Value x = A;
    OUT = Value::q31_value(x.is_float() ? arith::float_to_q31(x.as_float()) : x.to_q31());
  }
  vm_break();
  vm_case(ToQ31ToCell) {
    // Converts as ToQ31 does, but leaves the bare 32 bits in the slot, with no kind beside them.
    const Value x = A;
    AREA(std::int32_t) = x.is_float() ? arith::float_to_q31(x.as_float()) : x.to_q31();
  }
  vm_break();
  vm_case(Neg) {
    // Only a Float is negated directly. Other kinds go through the shared rules, which can fail
    // and stop the program.
    const Value x = A;
    if (x.is_float()) OUT = Value::float_value(arith::float_neg(x.as_float()));
    else if (!slow_unary(K::Neg, x, OUT, error)) goto failed;
  }
  vm_break();
  vm_case(Not) OUT = Value::bool_value(!A.truth());
  vm_break();
  // Both operands were computed by earlier instructions, so the short circuit here skips no
  // evaluation, only a test.
  vm_case(And) OUT = Value::bool_value(A.truth() && B.truth());
  vm_break();
  vm_case(Or) OUT = Value::bool_value(A.truth() || B.truth());
  vm_break();
  // Compares truth, not value: two different operands that are both true give false.
  vm_case(Xor) OUT = Value::bool_value(A.truth() != B.truth());
  vm_break();
  // Equality has no direct path and no failure path, and Neq is its exact negation.
  vm_case(Eq) OUT = Value::bool_value(language_equal(A, B));
  vm_break();
  vm_case(Neq) OUT = Value::bool_value(!language_equal(A, B));
  vm_break();
  vm_case(Order) {
    const Value x = A, y = B;
    // One opcode serves four comparisons, and `kind` selects among them.
    const auto kind = static_cast<ExprKind>(in->kind);
    bool r;
    if (both_float(x, y)) {
      const float p = x.as_float(), q = y.as_float();
      // Gt is the fallthrough, so any kind other than Lt, Lte and Gte is compared with >. For p =
      // q = 1, Lte and Gte give true, Lt and Gt false. With a NaN operand each of the four is
      // false.
      r = kind == K::Lt ? p < q : kind == K::Lte ? p <= q : kind == K::Gte ? p >= q : p > q;
    } else {
      r = language_order(kind, x, y);
    }
    OUT = Value::bool_value(r);
  }
  vm_break();
  // Operators without an opcode of their own take the shared rules even for common kinds; OUT is
  // written only if they succeed.
  vm_case(Generic1) if (!slow_unary(static_cast<ExprKind>(in->kind), A, OUT, error)) goto failed;
  vm_break();
  vm_case(Generic2) if (!slow_binary(static_cast<ExprKind>(in->kind), A, B, OUT, error)) goto failed;
  vm_break();

#undef vm_case
#undef vm_next
#undef vm_break
#undef vm_jump
#undef A
#undef B
#undef C
#undef OUT
#undef AREA
#undef SOURCE
#undef RAW
#undef RAW_B
#pragma GCC diagnostic pop

  // `in` is the instruction that failed.
failed:
  // origins_ runs parallel to code_. Handlers leave for this label before advancing `in`, and a
  // bail sets `in` to the instruction that bailed, so the index is that of the failing instruction
  // in both cases.
  const Origin& origin = origins_[static_cast<std::size_t>(in - code_.data())];
  return ProgramStop{std::move(error), origin.block, origin.line};
}

}  // namespace qv
