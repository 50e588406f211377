/*
 * Turns raw slot numbers and a repeated literal in generated Rust text into named constants,
 * working on the text alone without parsing it. The continuous-state names come from a block's
 * layout, and the same constant list has to feed both the declaring section and the substitution,
 * or the text would use undeclared names. Bus and flash names come from the peripheral plan and
 * apply only inside the brace block after a known comment line. Most rewrites first collect spans
 * against the unchanged text and then apply them in one pass, so offsets found early stay valid.
 */
#include "codegen/auditable/named_slots.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/text.h"
#include "codegen/auditable/line_document.h"
#include "codegen/auditable/structural/block_structs.h"
#include "codegen/auditable/text_edit.h"
#include "codegen/bus_epilogue.h"
#include "codegen/context.h"
#include "codegen/name_table/name_table.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

constexpr std::string_view k_state_slots_head =
    "// ── Continuous-state slot names (sub-plan 25/08) ──\n"
    "// State lives in a contiguous `state_float` vector for the ODE\n"
    "// solver; these consts name each block's slot for readability.\n";

// The declaration itself matches neither conversion pattern of apply_q31_scale, since its literal
// follows "= " and not " as f32 / " or "* ". It therefore keeps its number even when it is already
// in the text being rewritten.
constexpr std::string_view k_q31_section =
    "// ── Q31 fixed-point scale (sub-plan 25/09) ──\n"
    "// Q1.31 fixed-point represents values in [-1, 1) as i32, where 1.0 maps\n"
    "// to 2³¹. Conversions to/from f32 scale by this constant.\n"
    "pub const Q31_ONE: f32 = 2147483648.0;\n\n";

// Starts with the line feed before the derive line and stops right before the struct name, so a
// match gives both the place for the banner and the start of the name.
constexpr std::string_view k_controller_head = "\n#[derive(Clone, Copy, Default)]\npub struct ";

constexpr std::string_view k_epilogue_slots_head =
    "// ── Bus/flash epilogue slot names (sub-plan 25/07-bus) ──\n"
    "// Named indices into the flat `memory_integer` / `work_logic` arrays\n"
    "// for each bus/flash block's update epilogue, so the protocol logic\n"
    "// reads by intent instead of by raw slot number.\n";

// ---- Continuous-state slots ---------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The name that replaces the index "[digits]" at `open` (the "["), when the array
// before it is one of the state arrays and the digits are a named slot.
const std::string* slot_name_at(std::string_view text, std::size_t open,
                                const std::unordered_map<std::string, std::string>& names) {
  // "d_state_float" ends in "state_float" and "d_state" in "state": the two suffixes
  // cover all four arrays, and each rewrite only swaps the index.
  const std::string_view before = text.substr(0, open);
  if (!before.ends_with("state") && !before.ends_with("state_float")) return nullptr;
  std::size_t end = open + 1;
  while (end < text.size() && is_digit(text[end])) ++end;
  // Only a plain decimal index passes. "[]", "[i]", "[12 + 1]" and digits cut off by the end of
  // the text all keep their form.
  if (end == open + 1 || end >= text.size() || text[end] != ']') return nullptr;
  const auto name = names.find(std::string(text.substr(open + 1, end - open - 1)));
  // Points into `names`, so the map has to stay alive and unchanged while the result is in use.
  return name != names.end() ? &name->second : nullptr;
}

// ---- Bus and flash epilogues --------------------------------------------------------

struct EpilogueSlot {
  std::string name;
  std::string_view array;  // "memory_integer" or "work_logic"
  std::size_t slot = 0;
  std::string_view comment;
};

// The names for one block's epilogue, with the text that locates that epilogue.
struct EpilogueGroup {
  std::string anchor;  // the comment line, line feed included
  std::vector<EpilogueSlot> slots;
};

// Hash map order is unspecified, so the plans are sorted by owner to give the same output text on
// each run. The pointers refer to entries of `plans` and last only as long as that map is left
// unchanged.
template <class Plan>
std::vector<const Plan*> by_owner(const std::unordered_map<ObjectId, Plan>& plans) {
  std::vector<const Plan*> sorted;
  for (const auto& [id, plan] : plans) sorted.push_back(&plan);
  // Owner ids are unique within a plan, so the order is fixed.
  std::ranges::sort(sorted, {}, &Plan::owner);
  return sorted;
}

std::vector<EpilogueGroup> bus_groups(const PeripheralControllerPlan& plan) {
  // Counted before any name is built, because the first block on an instance must already know
  // whether it shares it. A lone block on SPI1 gives SPI1_PENDING; owners 4 and 9 on SPI1 give
  // SPI1_4_PENDING and SPI1_9_PENDING.
  std::map<std::string_view, std::size_t> per_instance;
  for (const auto& [id, bus] : plan.bus_blocks) ++per_instance[bus.instance];
  std::vector<EpilogueGroup> groups;
  for (const BusBlockPlan* bus : by_owner(plan.bus_blocks)) {
    const std::string p =
        per_instance[bus->instance] > 1 ? bus->instance + "_" + std::to_string(bus->owner) : bus->instance;
    // The added line feed makes the anchor match up to the end of its line, so it can't match a
    // longer comment that merely begins with the same text.
    EpilogueGroup group{bus_epilogue_anchor(*bus) + "\n", {}};
    group.slots = {
        {p + "_PENDING", "memory_integer", bus->mem_slots[0],
         "retry latch: 1 = a transfer is still owed (bus was busy)"},
        {p + "_RESULT", "memory_integer", bus->mem_slots[1], "received / latched result word"},
        {p + "_TX", "memory_integer", bus->mem_slots[2], "outgoing word captured at trigger, sent on the next free step"},
        {p + "_DONE", "work_logic", bus->done_slot, "output flag: transfer completed this step"},
        {p + "_WAITING", "work_logic", bus->waiting_slot, "output flag: bus busy, will retry next step"},
        {p + "_ERROR", "work_logic", bus->error_slot, "output flag: transfer failed"},
    };
    // Only the QSPI command blocks latch an address word.
    if (bus->bus_kind == BusKind::Qspi)
      group.slots.push_back({p + "_ADDR", "memory_integer", bus->addr_slot, "address word captured at trigger"});
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<EpilogueGroup> flash_groups(const PeripheralControllerPlan& plan) {
  // Flash names are built from the operation, so sharing is counted per operation and the owner is
  // added only when two or more blocks perform the same one.
  std::map<FlashOpKind, std::size_t> per_op;
  for (const auto& [id, flash] : plan.flash_blocks) ++per_op[flash.op];
  std::vector<EpilogueGroup> groups;
  for (const FlashBlockPlan* flash : by_owner(plan.flash_blocks)) {
    std::string p = "FLASH_" + to_upper_ascii(flash_op_name(flash->op));
    if (per_op[flash->op] > 1) p += "_" + std::to_string(flash->owner);
    EpilogueGroup group{flash_epilogue_anchor(*flash) + "\n", {}};
    group.slots = {
        {p + "_PENDING", "memory_integer", flash->mem_slots[0], "retry latch: 1 = an operation is still owed"},
        {p + "_RESULT", "memory_integer", flash->mem_slots[1], "read result word (packed bytes)"},
        {p + "_TX", "memory_integer", flash->mem_slots[2], "captured address / data word"},
        {p + "_DONE", "work_logic", flash->done_slot, "output flag: operation completed this step"},
        {p + "_WAITING", "work_logic", flash->waiting_slot, "output flag: bus busy, will retry next step"},
        {p + "_ERROR", "work_logic", flash->error_slot, "output flag: operation failed"},
    };
    // If both flags share a slot, _DONE already names it. A second name would find nothing left to
    // replace in renamed_region, as the number is gone by then.
    if (flash->busy_slot != flash->done_slot)
      group.slots.push_back(
          {p + "_BUSY", "work_logic", flash->busy_slot, "output flag: chip still programming/erasing (WIP)"});
    groups.push_back(std::move(group));
  }
  return groups;
}

// The constants of the slots the renamed regions read, in group order: one that no
// line reads would be dead code.
std::string epilogue_section(const std::vector<EpilogueGroup>& groups, const std::set<std::string>& used) {
  std::string out(k_epilogue_slots_head);
  for (const EpilogueGroup& group : groups)
    for (const EpilogueSlot& s : group.slots)
      if (used.contains(s.name))
        out += "const " + s.name + ": usize = " + std::to_string(s.slot) + ";  // " + std::string(s.comment) + "\n";
  return out;
}

// Where a group's slots are renamed: from its anchor line to the brace closing the
// first "{" after it.
struct Region {
  // Half-open range of offsets into the text before any epilogue is renamed.
  std::size_t begin = 0, end = 0;
  // Points into the caller's group vector, which must not grow once regions exist.
  const EpilogueGroup* group = nullptr;
};

std::optional<Region> epilogue_region(std::string_view text, std::size_t anchor, const EpilogueGroup& group) {
  // Without this test, adding the anchor's length to npos would wrap round to a small offset (npos
  // + 20 is 19), and an unrelated brace near the start of the text would be taken.
  if (anchor == std::string_view::npos) return std::nullopt;
  // The search begins after the anchor, so a brace inside the comment line itself is not mistaken
  // for the block's opening.
  const std::size_t open = text.find('{', anchor + group.anchor.size());
  if (open == std::string_view::npos) return std::nullopt;
  const std::optional<std::size_t> end = matching_brace_end(text, open);
  if (!end) return std::nullopt;
  return Region{anchor, *end, &group};
}

// The region with its group's slots named; the names it uses go into `used`.
std::string renamed_region(std::string_view region, const EpilogueGroup& group, std::set<std::string>& used) {
  std::string out(region);
  for (const EpilogueSlot& s : group.slots) {
    const std::string array(s.array);
    // The closing bracket is part of the search text, which keeps slot 4 from matching the start
    // of "memory_integer[40]".
    const std::string raw = array + "[" + std::to_string(s.slot) + "]";
    if (out.find(raw) == std::string::npos) continue;
    // A replaced index no longer holds the number, so later slots of the group can't rename it
    // again. If two slots of one array had the same number, the earlier entry would win.
    out = replace_all(out, raw, array + "[" + s.name + "]");
    used.insert(s.name);
  }
  return out;
}

}  // namespace

// Maps the block's own state numbers to slots of the whole program. With ident "pt1", base 12, two
// states and the single field name "state", the result is PT1_STATE = 12 and PT1_STATE_1 = 13.
std::vector<SlotConstant> block_slot_constants(const StructuralBlock& block, const SimBlock& sim_block,
                                               const BlockLayout& layout) {
  const std::optional<std::vector<std::string>>& fields = sim_block.state_field_names();
  const std::string ident = to_upper(block.ident);
  std::vector<SlotConstant> constants;
  for (std::size_t i = 0; i < layout.float_state_count; ++i) {
    // A missing list, a list shorter than the state count and an empty entry all fall back to the
    // numbered name, so each state still gets a constant.
    const bool named = fields && i < fields->size() && !(*fields)[i].empty();
    const std::string field = named ? to_upper((*fields)[i]) : "STATE_" + std::to_string(i);
    constants.push_back({ident + "_" + field, layout.float_state_base + i});
  }
  return constants;
}

std::string slot_names_section(const std::vector<SlotConstant>& constants) {
  if (constants.empty()) return "";
  std::string out(k_state_slots_head);
  for (const SlotConstant& c : constants) out += "pub const " + c.name + ": usize = " + std::to_string(c.slot) + ";\n";
  return out + "\n";
}

void substitute_slot_names(std::string& text, const std::vector<SlotConstant>& constants) {
  if (constants.empty()) return;
  // The first constant of a slot wins, as it would replacing one constant after another.
  std::unordered_map<std::string, std::string> names;
  // Keyed by the decimal text of the slot, so the digits found between brackets can be looked up
  // without converting them to a number.
  for (const SlotConstant& c : constants) names.try_emplace(std::to_string(c.slot), c.name);
  std::vector<TextSpan> spans;
  // Continues one character after each bracket, so an index nested inside another index is
  // examined too.
  for (std::size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
    const std::string* name = slot_name_at(text, open, names);
    // The span covers only the digits: in "state_float[12]" the bracket is at 11, so the span is
    // 12 to 14. The search for "]" can't fail, because slot_name_at has just seen it directly
    // after the digits.
    if (name) spans.push_back({open + 1, text.find(']', open), *name});
  }
  replace_spans(text, spans);
}

void remove_gain_probe_lines(LineDocument& text, const CodegenContext& ctx) {
  for (const BlockLayout& layout : ctx.simulation.layouts) {
    const auto flat = ctx.first_block.find(ObjectId{layout.block_id});
    if (flat == ctx.first_block.end() || flat->second->block_type_id != "GainProbe") continue;
    // A block without float memory owns no slot at its base, so a line built from that number
    // would not be its own.
    if (layout.float_memory_count == 0) continue;
    const std::string type = NameTable::block_names(ctx, ObjectId{layout.block_id}).type_name;
    // Whole lines only: a deeper-indented copy keeps its assignment.
    text.erase_lines("    sys.memory_float[" + std::to_string(layout.float_memory_base) + "] = " + type + "::GAIN;\n");
  }
}

std::string apply_q31_scale(std::string& text) {
  // The conversions "… as f32 / 2147483648.0" (ending the expression or in parentheses)
  // and "((…) * 2147483648.0) as i32": each occurrence is checked for the text around
  // it, then all are rewritten in one pass.
  constexpr std::string_view literal = "2147483648.0", name = "Q31_ONE";
  constexpr std::string_view to_float_head = " as f32 / ", to_q31_head = "* ", to_q31_tail = ") as i32";
  // A view of `text`, valid until replace_spans changes it; the matching must be finished by then.
  const std::string_view all(text);
  std::vector<TextSpan> spans;
  for (std::size_t at = find_text(all, literal); at != std::string::npos; at = find_text(all, literal, at + 1)) {
    const std::string_view after = all.substr(at + literal.size());
    // The literal must end here. With a further digit or a suffix behind it, as in
    // "2147483648.05", it is another token, and replacing its start would fuse the name with the
    // rest. A literal at the very end of the text is left alone as well.
    const bool ends = after.starts_with(')') || after.starts_with(';') || after.starts_with(',') ||
                      after.starts_with(' ') || after.starts_with('\n');
    const bool to_float = ends && all.substr(0, at).ends_with(to_float_head);
    // Both sides must fit: "(x * 2147483648.0) as i32" is rewritten, while "x * 2147483648.0;"
    // keeps its number.
    const bool to_q31 = all.substr(0, at).ends_with(to_q31_head) && after.starts_with(to_q31_tail);
    if (to_float || to_q31) spans.push_back({at, at + literal.size(), name});
  }
  if (spans.empty()) return "";
  replace_spans(text, spans);
  return std::string(k_q31_section);
}

namespace {

// The banner of a bus controller struct of `kind` ("SPI", "I2C", "QSPI", "bus").
std::string controller_banner(std::string_view kind, std::string_view name) {
  return "// ── " + std::string(kind) + " bus controller (" + std::string(name) +
         ") — audit surface (sub-plan 25/07-bus) ──\n"
         "//\n"
         "// Protocol *state machine* only: `busy`/`owner`/`in_flight`/`poll_count`\n"
         "// arbitrate the bus between callers. It holds NO hardware handle.\n"
         "//\n"
         "// The actual transfer is delegated to a `*_blocking_*` / `*_async_*`\n"
         "// function declared `unsafe extern \"Rust\"` above and implemented by you\n"
         "// in `hal_stubs.rs`. That `unsafe` is only the FFI *declaration* keyword —\n"
         "// the stub body uses the HAL's **safe** `embedded_hal` bus traits\n"
         "// (e.g. `SpiBus::transfer`), so no unsafe MMIO is generated here.\n";
}

}  // namespace

// Places and banners are gathered first and inserted together, so the offsets found by the search
// are not shifted by earlier insertions.
void insert_controller_banners(std::string& text) {
  std::vector<std::string> banners;
  std::vector<std::size_t> places;
  for (std::size_t at = find_text(text, k_controller_head); at != std::string::npos;
       at = find_text(text, k_controller_head, at + k_controller_head.size())) {
    const std::size_t name_begin = at + k_controller_head.size();
    const std::size_t brace = text.find('{', name_begin);
    // With no brace after this match there is none after a later one either, so the search can
    // stop.
    if (brace == std::string::npos) break;
    std::string_view name = std::string_view(text).substr(name_begin, brace - name_begin);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    // Other structs with the same derive line are passed over.
    if (!name.ends_with("Controller")) continue;
    // The prefix test is case-sensitive, so "Qspi1Controller" does not fall under "Spi". A name
    // with none of the three prefixes gets the general word "bus".
    const std::string_view kind = name.starts_with("Spi")    ? "SPI"
                                  : name.starts_with("I2c")  ? "I2C"
                                  : name.starts_with("Qspi") ? "QSPI"
                                                             : "bus";
    // Skips the line feed that opens the match, which puts the banner at the start of the derive
    // line.
    places.push_back(at + 1);
    banners.push_back(controller_banner(kind, name));
  }
  std::vector<TextSpan> spans;
  // Begin and end are equal, so text is inserted and none removed. The spans are made only after
  // `banners` has stopped growing, since a reallocation would move the strings they refer to.
  for (std::size_t i = 0; i < places.size(); ++i) spans.push_back({places[i], places[i], banners[i]});
  replace_spans(text, spans);
}

std::string apply_epilogue_slot_names(std::string& text, const CodegenContext& ctx) {
  std::vector<EpilogueGroup> groups = bus_groups(ctx.peripheral_plan);
  for (EpilogueGroup& group : flash_groups(ctx.peripheral_plan)) groups.push_back(std::move(group));
  if (groups.empty()) return "";

  // Views of the strings in `groups`, which stays unchanged from here on.
  std::vector<std::string_view> anchors;
  for (const EpilogueGroup& group : groups) anchors.push_back(group.anchor);
  const std::vector<std::size_t> found = find_first_of_each(text, anchors);
  std::vector<Region> regions;
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (std::optional<Region> region = epilogue_region(text, found[g], groups[g])) regions.push_back(*region);
  // Groups are in plan order, not text order. The overlap test below compares a region with just
  // the last one kept, which works only when the begins ascend.
  std::ranges::sort(regions, {}, &Region::begin);
  std::vector<std::string> renamed;
  std::vector<TextSpan> spans;
  std::set<std::string> used;
  // Reserved up front so that adding a string never moves the earlier ones, which the spans
  // already refer to.
  renamed.reserve(regions.size());
  for (const Region& region : regions) {
    // With regions 100 to 400 and 250 to 300, the second is dropped: it adds no names of its own
    // to `used`, and its numbers stay unless the outer group names the same slots.
    if (!spans.empty() && region.begin < spans.back().end) continue;  // inside a region already renamed
    renamed.push_back(
        renamed_region(std::string_view(text).substr(region.begin, region.end - region.begin), *region.group, used));
    spans.push_back({region.begin, region.end, renamed.back()});
  }
  replace_spans(text, spans);
  if (used.empty()) return "";
  return epilogue_section(groups, used) + "\n";
}

}  // namespace qv
