#include "codegen/auditable/hardware_sections.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/number_format.h"
#include "base/text.h"
#include "codegen/auditable/line_document.h"
#include "codegen/auditable/structural/block_structs.h"
#include "codegen/context.h"
#include "codegen/phase_functions.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

constexpr std::string_view k_write_head = "unsafe { core::ptr::write_volatile(";
constexpr std::string_view k_write_as_mut = " as *mut ";
constexpr std::string_view k_write_tail = "); }";

constexpr std::string_view k_mmio_head =
    "// ── Memory-mapped I/O (sub-plan 25/09) ──\n"
    "// The single home for every raw hardware-register access in this file.\n"
    "// Each accessor is a typed volatile read/write at a raw address; all\n"
    "// register blocks route through here so an auditor reviews MMIO in one\n"
    "// place. This is the only module containing raw-pointer volatile ops.\n"
    "#[allow(dead_code)]\n"
    "mod mmio {\n";

// In the order the module lists their accessors.
constexpr std::array<std::string_view, 3> k_widths = {"u16", "u32", "u8"};

// The position of the first ")" at depth 0 from `from`, counting parentheses; none when
// the line or the text ends first.
std::optional<std::size_t> closing_paren(std::string_view text, std::size_t from) {
  long depth = 0;
  for (std::size_t i = from; i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && depth-- == 0) return i;
  }
  return std::nullopt;
}

// "unsafe { core::ptr::write_volatile({address} as *mut {type}, {value}); }".
struct VolatileWrite {
  std::string_view address, type, value;
  std::size_t end = 0;  // just after the closing "); }"
};

// The write whose head starts at `at`, when the rest has the shape above with a value
// of balanced parentheses.
std::optional<VolatileWrite> parse_volatile_write(std::string_view text, std::size_t at) {
  VolatileWrite write;
  const std::size_t address = at + k_write_head.size();
  const std::size_t as_mut = find_text(text, k_write_as_mut, address);
  if (as_mut == std::string_view::npos) return std::nullopt;
  write.address = text.substr(address, as_mut - address);
  if (write.address.empty() || !std::ranges::all_of(write.address, is_ascii_identifier_byte)) return std::nullopt;
  const std::size_t type = as_mut + k_write_as_mut.size();
  std::size_t type_end = type;
  while (type_end < text.size() && is_ascii_identifier_byte(text[type_end])) ++type_end;
  write.type = text.substr(type, type_end - type);
  if (write.type.empty() || !text.substr(type_end).starts_with(", ")) return std::nullopt;
  const std::size_t value = type_end + 2;
  const std::optional<std::size_t> close = closing_paren(text, value);
  if (!close || *close == value || !text.substr(*close).starts_with(k_write_tail)) return std::nullopt;
  write.value = text.substr(value, *close - value);
  write.end = *close + k_write_tail.size();
  return write;
}

// The accessors take the value as i32 and narrow it themselves, so the compact form's
// "({v}) as {type}" is passed as "{v}": the narrowed value would not type-check. A
// register struct's read, which the rewrites may have put in place of the group, is
// passed as it is.
std::string_view accessor_value(std::string_view value, std::string_view type) {
  const std::string cast = " as " + std::string(type);
  if (!value.ends_with(cast)) return value;
  const std::string_view group = value.substr(0, value.size() - cast.size());
  if (group.ends_with(".read()") && std::ranges::all_of(group.substr(0, group.size() - 7), is_ascii_identifier_byte))
    return group;
  if (!group.starts_with('(') || closing_paren(group, 1) != group.size() - 1) return value;
  return group.substr(1, group.size() - 2);
}

// The value of a write with the register reads it holds (inside the write's unsafe
// block they have none of their own) made accessor calls: the write becomes a call
// outside any unsafe block.
std::string with_read_accessors(std::string_view value) {
  constexpr std::string_view head = "core::ptr::read_volatile(", as_const = " as *const ", tail = ") as i32";
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = value.find(head); at != std::string_view::npos; at = value.find(head, at + 1)) {
    const std::size_t address = at + head.size(), type = value.find(as_const, address);
    if (type == std::string_view::npos) break;
    const std::size_t type_begin = type + as_const.size();
    std::size_t end = value.find(tail, type_begin);
    if (end == std::string_view::npos) break;
    const std::string_view width = value.substr(type_begin, end - type_begin);
    end += tail.size();
    // The read's own parentheses go with it: the call needs none.
    std::size_t begin = at;
    if (begin > 0 && value[begin - 1] == '(' && end < value.size() && value[end] == ')') --begin, ++end;
    out.append(value.substr(done, begin - done)).append("mmio::read_").append(width);
    out.append("(").append(value.substr(address, type - address)).append(")");
    done = end;
    at = end - 1;
  }
  return out.append(value.substr(done));
}

std::string rewrite_volatile_writes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = find_text(text, k_write_head); at != std::string_view::npos; at = find_text(text, k_write_head, at + 1)) {
    const std::optional<VolatileWrite> write = parse_volatile_write(text, at);
    if (!write) continue;
    out.append(text.substr(done, at - done));
    out.append("mmio::write_").append(write->type).append("(").append(write->address).append(", ");
    out.append(with_read_accessors(accessor_value(write->value, write->type))).append(");");
    done = write->end;
    at = done - 1;
  }
  return out.append(text.substr(done));
}

std::string accessor_pair(std::string_view width) {
  const std::string w(width);
  return "    /// Volatile read of the " + w + " register at `addr`, widened to i32.\n"
         "    pub fn read_" + w + "(addr: u32) -> i32 {\n"
         "        (unsafe { core::ptr::read_volatile(addr as *const " + w + ") }) as i32\n"
         "    }\n"
         "    /// Volatile write of `value` to the " + w + " register at `addr`.\n"
         "    pub fn write_" + w + "(addr: u32, value: i32) {\n"
         "        unsafe { core::ptr::write_volatile(addr as *mut " + w + ", value as " + w + "); }\n"
         "    }\n";
}

// Whether the text calls an accessor of each width of k_widths: one pass over the
// "mmio::" calls.
std::array<bool, k_widths.size()> used_widths(std::string_view text) {
  std::array<bool, k_widths.size()> used{};
  constexpr std::string_view k_module = "mmio::";
  for (std::size_t at = find_text(text, k_module); at != std::string_view::npos;
       at = find_text(text, k_module, at + k_module.size())) {
    std::string_view call = text.substr(at + k_module.size());
    if (call.starts_with("read_")) call.remove_prefix(5);
    else if (call.starts_with("write_")) call.remove_prefix(6);
    else continue;
    for (std::size_t w = 0; w < k_widths.size(); ++w)
      if (call.starts_with(k_widths[w]) && call.substr(k_widths[w].size()).starts_with('(')) used[w] = true;
  }
  return used;
}

}  // namespace

std::vector<TextPair> register_rewrite_pairs(const CodegenContext& ctx, const StructuralBlock& block) {
  if (!is_register_block(block.block_type)) return {};
  const std::vector<BlockLayout>& layouts = ctx.simulation.layouts;
  const auto layout = std::ranges::find(layouts, block.id, &BlockLayout::block_id);
  if (layout == layouts.end() || layout->register_bindings.empty()) return {};
  const RegisterBinding& binding = layout->register_bindings.front();
  const std::string read = block.type_name + ".read()";
  const std::string inside_unsafe = volatile_register_read(VolatileRegister{binding.address, binding.width}, true);
  return {
      {register_file_read(binding.address), read},
      {"register_write(" + format_hex(binding.address, 8) + "u32, ", block.type_name + ".write("},
      {volatile_register_read(VolatileRegister{binding.address, binding.width}), read},
      // Inside a register write: the read without its own unsafe block (nor its
      // parentheses, which a whole value loses).
      {std::string(inside_unsafe.substr(1, inside_unsafe.size() - 2)), read},
  };
}

void apply_register_rewrites(LineDocument& text, const std::vector<TextPair>& pairs) {
  if (pairs.empty()) return;
  // The texts are parts of lines: one pass over the whole text per pair.
  std::string whole = text.text();
  for (const auto& [from, to] : pairs)
    if (!from.empty() && find_text(whole, from) != std::string::npos) whole = replace_all(whole, from, to);
  text = LineDocument(std::move(whole));
}

std::string apply_mmio(std::string& text) {
  if (find_text(text, k_write_head) != std::string::npos) text = rewrite_volatile_writes(text);
  std::string section;
  const std::array<bool, k_widths.size()> used = used_widths(text);
  for (std::size_t w = 0; w < k_widths.size(); ++w)
    if (used[w]) section += accessor_pair(k_widths[w]);
  if (section.empty()) return section;
  return std::string(k_mmio_head) + section + "}\n\n";
}

}  // namespace qv
