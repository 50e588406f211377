// Raw hardware access of the audit-friendly program gathered in one place: the reads
// and writes of a register block's bound register become calls on its struct, and every
// remaining volatile write goes through the `mmio` module, the file's only home of
// raw-pointer volatile access.
//
//   register_read(0x40000020u32)                           ─► RegType.read()      (desktop)
//   register_write(0x40000020u32, v);                      ─► RegType.write(v);   (desktop)
//   (unsafe { core::ptr::read_volatile(0x… as *const u16) } as i32) ─► RegType.read() (firmware)
//   unsafe { core::ptr::write_volatile(0x… as *mut u16, (v) as u16); } ─► mmio::write_u16(0x…, v);
#pragma once

#include <string>
#include <vector>

#include "codegen/auditable/structural/phase_code.h"

namespace qv {

class CodegenContext;
class LineDocument;
struct StructuralBlock;

// The three rewrites of a register block's first binding, for the desktop register-file
// helpers and the firmware's raw reads; none for other blocks and unbound ones.
std::vector<TextPair> register_rewrite_pairs(const CodegenContext& ctx, const StructuralBlock& block);
// Every occurrence of each pair's text replaced, pair by pair in order.
void apply_register_rewrites(LineDocument& text, const std::vector<TextPair>& pairs);

// Rewrites each volatile write of the compact shape in `text` to `mmio::write_{ty}` and
// returns the `mmio` module with the accessors of the widths `text` uses ("" when none).
std::string apply_mmio(std::string& text);

}  // namespace qv
