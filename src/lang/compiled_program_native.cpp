// Native code for stretches of the common instructions of a compiled program: float
// arithmetic, float loads and copies, and their runs. On x86-64 only; elsewhere the
// interpreter runs everything.
//
// Each stretch is a function `std::uint32_t (std::byte* const* bases)` that reads and
// writes its operands at bases[space] + offset, so the code does not depend on where the
// areas are and is shared by copies of the program. It does what the interpreter's
// direct paths do, with the same SSE operations in the same order (an operation's result
// stays in xmm0 for the next one that reads it), and returns the index of the instruction
// to go on with: the one after the stretch, or (with kBailed set) an instruction whose
// direct path does not apply (an operand of another kind, a NaN result), which has
// stored nothing yet and is run again by the interpreter.
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <optional>

#include "lang/compiled_program.h"
#include "lang/compiled_program_ops.h"

namespace qv {

CompiledProgram::NativeCode::~NativeCode() {
  if (memory) munmap(memory, size);
}

namespace {

std::atomic<bool> native_enabled{true};

}  // namespace

void CompiledProgram::use_native_code(bool on) { native_enabled = on; }

#if defined(__x86_64__)
namespace native_x64 {

using Op = CompiledProgram::Op;
using Space = CompiledProgram::Space;
using Operand = CompiledProgram::Operand;

// x86-64 register numbers.
enum Reg : int { Rcx = 1, Rdx = 2, Rsi = 6, Rdi = 7, R8 = 8, R9 = 9, R10 = 10, R11 = 11 };

// The register that holds each area's base while a stretch runs (rdi holds the table).
int base_register(Space s) {
  switch (s) {
    case Space::Register: return R8;
    case Space::WorkFloat: return R9;
    case Space::CommitFloat: return R10;
    case Space::StateFloat: return R11;
    case Space::MemoryFloat: return Rsi;
    case Space::DerivativeFloat: return Rdx;
    default: return -1;
  }
}
constexpr Space kBaseSpaces[] = {Space::Register,   Space::WorkFloat,   Space::CommitFloat,
                                 Space::StateFloat, Space::MemoryFloat, Space::DerivativeFloat};


// An operand's address as a base register and a displacement.
struct Address {
  int base = -1;
  std::int32_t disp = 0;
  bool operator==(const Address&) const = default;
};
std::optional<Address> address(const Operand& o) {
  const int base = base_register(o.space);
  if (base < 0) return std::nullopt;
  const std::uint64_t offset = std::uint64_t{o.index} * (is_f32_cell(o.space) ? sizeof(float) : sizeof(Value)) +
                               (o.payload ? Value::payload_offset() : 0);
  if (offset + 8 > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return Address{base, static_cast<std::int32_t>(offset)};
}

class Emitter {
 public:
  std::vector<std::uint8_t> bytes;

  void u8(std::uint8_t b) { bytes.push_back(b); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // The REX prefix, when one of its bits is needed.
  void rex(bool wide, int reg, int base) {
    const std::uint8_t r = 0x40 | (wide ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((base & 8) ? 1 : 0);
    if (r != 0x40) u8(r);
  }
  // A ModRM byte addressing [base + disp32].
  void modrm(int reg, Address at) {
    u8(static_cast<std::uint8_t>(0x80 | ((reg & 7) << 3) | (at.base & 7)));
    u32(static_cast<std::uint32_t>(at.disp));
  }

  // mov reg64, [rdi + disp]
  void load_base(int reg, std::int32_t disp) {
    rex(true, reg, Rdi);
    u8(0x8B);
    modrm(reg, {Rdi, disp});
  }
  // movss xmm0, [at] / movss [at], xmm0
  void movss_load(Address at) { sse(0xF3, 0x10, at); }
  void movss_store(Address at) { sse(0xF3, 0x11, at); }
  // addss (0x58), mulss (0x59), subss (0x5C) or divss (0x5E) xmm0, [at]
  void arith(std::uint8_t opcode, Address at) { sse(0xF3, opcode, at); }
  // movq [at], xmm0: the low 64 bits, a Float Value when xmm0 holds a float loaded by
  // movss and then only combined with scalar operations (the bits above it are zero)
  void movq_store(Address at) { sse(0x66, 0xD6, at); }
  // mov ecx/rcx, [at]; mov [at], ecx/rcx
  void load_rcx(bool wide, Address at) {
    rex(wide, Rcx, at.base);
    u8(0x8B);
    modrm(Rcx, at);
  }
  void store_rcx(bool wide, Address at) {
    rex(wide, Rcx, at.base);
    u8(0x89);
    modrm(Rcx, at);
  }
  // cmp dword [at + 4], 0 (the kind above a Value's payload)
  void cmp_kind_float(Address at) {
    rex(false, 0, at.base);
    u8(0x83);
    modrm(7, {at.base, at.disp + 4});
    u8(0x00);
  }
  void ucomiss_xmm0() { u8(0x0F), u8(0x2E), u8(0xC0); }
  // jne / jp rel32, to be patched: returns where the rel32 lies.
  std::size_t jump(std::uint8_t condition) {
    u8(0x0F), u8(condition);
    u32(0);
    return bytes.size() - 4;
  }
  void patch(std::size_t at, std::size_t target) {
    const auto rel = static_cast<std::uint32_t>(static_cast<std::int64_t>(target) - static_cast<std::int64_t>(at + 4));
    std::memcpy(bytes.data() + at, &rel, 4);
  }
  void return_index(std::uint32_t index) {
    u8(0xB8), u32(index);  // mov eax, index
    u8(0xC3);              // ret
  }

 private:
  // An SSE operation on xmm0 and memory, after its mandatory prefix.
  void sse(std::uint8_t prefix, std::uint8_t opcode, Address at) {
    u8(prefix);
    rex(false, 0, at.base);
    u8(0x0F), u8(opcode);
    modrm(0, at);
  }
};

constexpr std::uint8_t kJne = 0x85, kJp = 0x8A;

class Generator {
 public:
  Generator(const std::vector<CompiledProgram::Instruction>& code,
            const std::vector<std::array<Operand, 4>>& operands,
            const std::vector<std::array<Operand, 2>>& run_operands)
      : code_(code), operands_(operands), run_operands_(run_operands) {}

  // Whether instruction i has native code.
  bool supported(std::size_t i) const {
    const Op op = code_[i].op;
    const auto& o = operands_[i];
    if (const auto form = float_form(op)) {
      // A Value operand lies in a Value area; a cell operand is an f32 slot or a payload.
      const auto fits = [](const Operand& x, bool cell) {
        return address(x) && (cell ? is_f32_cell(x.space) || x.payload : !is_f32_cell(x.space) && !x.payload);
      };
      return address(o[0]) && fits(o[1], form->a_cell) && fits(o[2], form->b_cell) &&
             (form->base != Op::SubDiv || fits(o[3], true));
    }
    switch (op) {
      case Op::LoadF32:
      case Op::CopyF32:
      case Op::StoreValue: return address(o[0]) && address(o[1]);
      case Op::LoadF32Run:
      case Op::CopyF32Run:
      case Op::StoreValueRun:
        for (std::size_t k = 0; k < code_[i].number; ++k) {
          const auto& pair = run_operands_[o[1].index + k];
          if (!address(pair[0]) || !address(pair[1])) return false;
        }
        return true;
      default: return false;
    }
  }

  // The stretch [first, end) as a function; returns its offset in `out`. A bail returns
  // the instruction's index with `bailed` set.
  std::size_t stretch(std::size_t first, std::size_t end, std::uint32_t bailed, Emitter& out) {
    const std::size_t start = out.bytes.size();
    for (Space s : kBaseSpaces)
      out.load_base(base_register(s), static_cast<std::int32_t>(sizeof(void*) * static_cast<std::size_t>(s)));
    std::vector<std::pair<std::size_t, std::uint32_t>> bails;  // (rel32 position, instruction)
    in_xmm0_.reset();
    for (std::size_t i = first; i < end; ++i) instruction(i, out, bails);
    out.return_index(static_cast<std::uint32_t>(end));
    // One stub per instruction that can bail: mov eax, i | kBailed; ret.
    std::size_t stub = 0;
    std::uint32_t stub_for = std::numeric_limits<std::uint32_t>::max();
    for (const auto& [at, i] : bails) {
      if (i != stub_for) {
        stub = out.bytes.size();
        stub_for = i;
        out.return_index(i | bailed);
      }
      out.patch(at, stub);
    }
    return start;
  }

 private:
  void instruction(std::size_t i, Emitter& out, std::vector<std::pair<std::size_t, std::uint32_t>>& bails) {
    const auto& o = operands_[i];
    const auto index = static_cast<std::uint32_t>(i);
    const Op op = code_[i].op;
    if (const auto form = float_form(op)) {
      // The kinds are checked before anything is stored, so a bail leaves no trace.
      const Address a = *address(o[1]), b = *address(o[2]), dst = *address(o[0]);
      for (const auto& [at, cell] : {std::pair{a, form->a_cell}, std::pair{b, form->b_cell}}) {
        if (cell) continue;
        out.cmp_kind_float(at);
        bails.emplace_back(out.jump(kJne), index);
      }
      if (in_xmm0_ != a) out.movss_load(a);  // the previous result is still in xmm0
      switch (form->base) {
        case Op::Add: out.arith(0x58, b); break;
        case Op::Sub: out.arith(0x5C, b); break;
        case Op::Mul: out.arith(0x59, b); break;
        case Op::Div: out.arith(0x5E, b); break;
        default:  // SubDiv
          out.arith(0x5C, b);
          out.arith(0x5E, *address(o[3]));
          break;
      }
      out.ucomiss_xmm0();  // a NaN result is made again by the shared rules
      bails.emplace_back(out.jump(kJp), index);
      if (form->store == FloatStore::Cell) out.movss_store(dst);
      else out.movq_store(dst);
      in_xmm0_ = dst;
      return;
    }
    in_xmm0_.reset();
    const auto move = [&](const Operand& dst, const Operand& src, Op single) {
      const bool wide_load = single == Op::StoreValue;
      out.load_rcx(wide_load, *address(src));
      out.store_rcx(single != Op::CopyF32, *address(dst));  // LoadF32: the f32 zero-extended
    };
    switch (op) {
      case Op::LoadF32:
      case Op::CopyF32:
      case Op::StoreValue: move(o[0], o[1], op); break;
      case Op::LoadF32Run:
      case Op::CopyF32Run:
      case Op::StoreValueRun: {
        const Op single = op == Op::LoadF32Run ? Op::LoadF32 : op == Op::CopyF32Run ? Op::CopyF32 : Op::StoreValue;
        for (std::size_t k = 0; k < code_[i].number; ++k) {
          const auto& pair = run_operands_[o[1].index + k];
          move(pair[0], pair[1], single);
        }
        break;
      }
      default: break;
    }
  }

  const std::vector<CompiledProgram::Instruction>& code_;
  const std::vector<std::array<Operand, 4>>& operands_;
  const std::vector<std::array<Operand, 2>>& run_operands_;
  std::optional<Address> in_xmm0_;  // the cell whose float xmm0 holds, stored by the last instruction
};

}  // namespace native_x64
#endif

std::shared_ptr<const CompiledProgram::NativeCode> CompiledProgram::NativeCode::generate(const CompiledProgram& p) {
#if defined(__x86_64__)
  if (!native_enabled) return nullptr;
  // A stretch is worth its call only when it replaces a few dispatches.
  constexpr std::size_t kShortest = 3;
  const std::size_t n = p.code_.size();
  const std::vector<bool> target = jump_targets(p.code_, p.operands_);

  native_x64::Generator generator(p.code_, p.operands_, p.run_operands_);
  native_x64::Emitter out;
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // (instruction, offset)
  for (std::size_t i = 0; i < n;) {
    if (!generator.supported(i)) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < n && !target[end] && generator.supported(end)) ++end;
    if (end - i >= kShortest) starts.emplace_back(i, generator.stretch(i, end, kBailed, out));
    i = end;
  }
  if (starts.empty()) return nullptr;

  auto native = std::make_shared<NativeCode>();
  native->size = out.bytes.size();
  void* memory = mmap(nullptr, native->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  native->memory = memory;
  std::memcpy(memory, out.bytes.data(), out.bytes.size());
  if (mprotect(memory, native->size, PROT_READ | PROT_EXEC) != 0) return nullptr;  // the interpreter does it all
  native->entries.assign(n, nullptr);
  for (const auto& [i, offset] : starts)
    native->entries[i] = reinterpret_cast<Entry>(static_cast<std::uint8_t*>(memory) + offset);
  return native;
#else
  (void)p;
  return nullptr;
#endif
}

}  // namespace qv
