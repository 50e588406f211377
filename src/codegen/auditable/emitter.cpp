#include "codegen/auditable/emitter.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "base/text.h"
#include "codegen/auditable/enums.h"
#include "codegen/auditable/hardware_sections.h"
#include "codegen/auditable/header.h"
#include "codegen/auditable/line_document.h"
#include "codegen/auditable/prestep_structs.h"
#include "codegen/auditable/structural/block_members.h"
#include "codegen/auditable/text_edit.h"
#include "codegen/compact_emitter.h"
#include "codegen/context.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

constexpr std::string_view k_state_struct_head = "#[derive(Clone, Copy)]\npub struct SystemState {\n";
constexpr std::string_view k_pre_step_call = "    pre_step(sys, t, dt);\n";
constexpr std::string_view k_commit_call = "    sys.commit_integer = sys.work_integer;\n";
constexpr std::string_view k_evaluate_head = "pub fn evaluate_derivatives(";
constexpr std::string_view k_outputs_comment = "// --- Evaluation Phase: Outputs ---";
// Room the text gets for the names and sections that follow the line edits, so that
// they are made in place: half the text again (pages never written cost nothing).
constexpr std::size_t k_room_for_names = 2;

// Applies fallible edits to one document; after the first failure (kept) it edits no
// more.
class Editor {
 public:
  Editor(std::string text, std::size_t room_lines) : document_(std::move(text), room_lines) {}

  // `edit` is called with the document unless an earlier edit failed.
  template <class Edit>
  bool apply(Edit edit) {
    if (!error_.empty()) return false;
    if (Status done = edit(document_); !done) {
      error_ = done.error();
      return false;
    }
    return true;
  }
  bool splice_before(std::string_view marker, std::string insert) {
    return apply([&](LineDocument& d) { return d.splice_before(marker, std::move(insert)); });
  }
  bool splice_before(std::string_view marker, std::vector<std::string> inserts) {
    return apply([&](LineDocument& d) { return d.splice_before(marker, std::move(inserts)); });
  }
  bool splice_after(std::string_view marker, std::string_view insert) {
    return apply([&](LineDocument& d) { return d.splice_after(marker, insert); });
  }
  bool replace(std::string_view expected, std::string_view replacement) {
    return apply([&](LineDocument& d) { return d.replace_line(expected, replacement); });
  }
  bool replace(const TextPair& pair) { return replace(pair.first, pair.second); }

  LineDocument& document() { return document_; }
  std::string text(std::size_t room_fraction) const { return document_.text(room_fraction); }
  const std::string& error() const { return error_; }

 private:
  LineDocument document_;
  std::string error_;
};

// The structs of the structural blocks and their SystemState fields.
void add_block_structs(Editor& editor, const CodegenContext& ctx, IntegrationMethod method,
                       std::vector<BlockStructDef>& structs) {
  std::vector<std::string> texts;
  std::string fields;
  texts.reserve(structs.size());
  for (BlockStructDef& def : structs) {
    texts.push_back(std::move(def.text));
    fields += "    pub " + def.ident + ": " + def.type_name + ",\n";
  }
  if (!editor.splice_before(k_structure_marker, std::move(texts)) || fields.empty()) return;
  const std::string state_fields =
      std::string(k_state_struct_head) +
      write_system_state_fields(system_state_layout(ctx), method == IntegrationMethod::Tustin);
  editor.replace(state_fields + "}\n", state_fields + fields + "}\n");
}

void apply_rewrite(Editor& editor, const StructuralRewrite& rewrite) {
  for (const TextPair& pair : rewrite.eval_lines) editor.replace(pair);
  if (rewrite.step_prologue) editor.splice_after(k_pre_step_call, *rewrite.step_prologue);
  if (rewrite.commit_line) editor.replace(*rewrite.commit_line);
  for (const TextPair& pair : rewrite.post_step_lines) editor.replace(pair);
  if (rewrite.reset_line) editor.replace(*rewrite.reset_line);
  for (const TextPair& pair : rewrite.init_lines) editor.replace(pair);
}

// `text` with every occurrence of `from` replaced by `to`, except where an assignment
// writes to it ("{from} = …").
std::string replace_reads(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = find_text(text, from); at != std::string_view::npos;
       at = find_text(text, from, at + from.size())) {
    if (text.substr(at + from.size()).starts_with(" = ")) continue;
    out.append(text.substr(done, at - done)).append(to);
    done = at + from.size();
  }
  return out.append(text.substr(done));
}

// The array name of a read "{array}[{digits}]"; none for another text.
std::optional<std::string_view> indexed_array(std::string_view read) {
  const std::size_t open = read.find('[');
  if (open == 0 || open == std::string_view::npos || read.size() < open + 3 || !read.ends_with(']')) return std::nullopt;
  const std::string_view digits = read.substr(open + 1, read.size() - open - 2);
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return read.substr(0, open);
}

// replace_reads for each pair in order on text[begin, end). When every pair renames an
// indexed read to a text without "[", and no array name ends another, the reads
// cannot overlap or be made by a rename: one pass over the "["s gives the same text.
void rename_reads(std::string& text, std::size_t begin, std::size_t end, const std::vector<TextPair>& renames) {
  std::unordered_map<std::string_view, std::string_view> to_of;  // the first pair wins
  std::vector<std::string_view> arrays;
  bool one_pass = true;
  for (const auto& [from, to] : renames) {
    if (from.empty()) continue;
    const std::optional<std::string_view> array = indexed_array(from);
    if (!array || to.find('[') != std::string::npos) one_pass = false;
    if (array && std::ranges::find(arrays, *array) == arrays.end()) arrays.push_back(*array);
    to_of.try_emplace(from, to);
  }
  for (std::string_view a : arrays)
    for (std::string_view b : arrays)
      if (a != b && a.ends_with(b)) one_pass = false;
  if (!one_pass) {
    std::string region = text.substr(begin, end - begin);
    for (const auto& [from, to] : renames)
      if (!from.empty()) region = replace_reads(region, from, to);
    text.replace(begin, end - begin, region);
    return;
  }
  const std::string_view all(text);
  std::vector<TextSpan> spans;
  for (std::size_t open = all.find('[', begin); open < end; open = all.find('[', open + 1)) {
    const std::size_t close = all.find(']', open);
    if (close >= end) break;
    for (std::string_view array : arrays) {
      if (open < begin + array.size() || all.substr(open - array.size(), array.size()) != array) continue;
      const std::size_t read = open - array.size();
      const auto to = to_of.find(all.substr(read, close + 1 - read));
      if (to == to_of.end() || (!spans.empty() && read < spans.back().end) ||
          all.substr(close + 1, end - close - 1).starts_with(" = "))
        break;
      spans.push_back({read, close + 1, to->second});
      break;
    }
  }
  replace_spans(text, spans);
}

// Every read of each pair's text, in order, within evaluate_derivatives from its
// outputs comment (or its opening brace) to its closing brace.
Status inline_in_evaluate(std::string& text, const std::vector<TextPair>& renames) {
  const std::size_t head = find_text(text, k_evaluate_head);
  if (renames.empty() || head == std::string::npos) return ok_status();
  const std::size_t open = text.find('{', head + k_evaluate_head.size());
  if (open == std::string::npos)
    return fail("auditable inlining: `pub fn evaluate_derivatives(` must be followed by `{`");
  const std::optional<std::size_t> end = matching_brace_end(text, open);
  if (!end)
    return fail(
        "auditable inlining: unbalanced braces in `evaluate_derivatives` — emitter changed shape and inlining "
        "substitution can't find the body close");
  const std::size_t comment = find_text(text, k_outputs_comment, open);
  const std::size_t begin = comment != std::string::npos && comment < *end ? comment : open;
  rename_reads(text, begin, *end, renames);
  return ok_status();
}

// Splices a section before the marker; an empty one changes nothing.
void add_section(Editor& editor, std::string section) {
  if (!section.empty()) editor.splice_before(k_structure_marker, std::move(section));
}
Status add_section(std::string& text, std::string_view section) {
  if (section.empty()) return ok_status();
  return splice_before_in(text, k_structure_marker, section);
}

// Raw slot numbers and raw hardware access replaced by names, each section spliced
// before the marker in turn. The line edits come first, on the document: the slot-name
// substitution and the evaluate renames that follow touch only indices of structural
// blocks' states and reads inside `evaluate_derivatives`, which none of these lines hold.
Status name_lines(Editor& editor, const CodegenContext& ctx, const AuditableSections& sections) {
  add_section(editor, slot_names_section(sections.slot_constants));
  if (!editor.error().empty()) return fail(editor.error());
  remove_gain_probe_lines(editor.document(), ctx);
  apply_register_rewrites(editor.document(), sections.register_rewrites);
  const Result<PreStepSections> pre_step = collect_pre_step_structs(ctx);
  if (!pre_step) return pre_step.failure();
  return apply_pre_step_structs(editor.document(), *pre_step, k_structure_marker);
}

Status name_text(std::string& text, const CodegenContext& ctx, const AuditableSections& sections) {
  substitute_slot_names(text, sections.slot_constants);
  if (Status added = add_section(text, apply_q31_scale(text)); !added) return added;
  insert_controller_banners(text);
  if (Status added = add_section(text, apply_epilogue_slot_names(text, ctx)); !added) return added;
  return add_section(text, apply_mmio(text));
}

// The structure markers, which only anchored the sections, erased.
void erase_markers(std::string& text) {
  std::vector<TextSpan> spans;
  for (std::size_t at = find_text(text, k_structure_marker); at != std::string::npos;
       at = find_text(text, k_structure_marker, at + k_structure_marker.size()))
    spans.push_back({at, at + k_structure_marker.size(), {}});
  replace_spans(text, spans);
}

// Whether the program gets the scope sinks' registry, capture and tick function.
bool captures_sinks(const CodegenContext& ctx, const AuditableSections& sections) {
  return ctx.desktop_target && !sections.sinks.empty();
}

// The edits made on the line document. Gives the text, with room for the passes that
// follow, and the renames of reads in the evaluate body; the document is gone before
// those passes, which reuse its memory.
Result<std::string> edit_lines(const CodegenContext& ctx, IntegrationMethod method, std::string compact,
                               AuditableSections& sections, std::vector<TextPair>& renames) {
  // About as many lines as the structs add (generated lines are longer than 32 bytes
  // on average), without counting them.
  std::size_t struct_bytes = 0;
  for (const BlockStructDef& def : sections.structs) struct_bytes += def.text.size();
  Editor editor(std::move(compact), struct_bytes / 32);
  editor.splice_before(k_state_struct_head, std::string(k_structure_marker));
  if (!sections.structs.empty()) add_block_structs(editor, ctx, method, sections.structs);
  for (StructuralRewrite& rewrite : sections.rewrites) {
    apply_rewrite(editor, rewrite);
    std::ranges::move(rewrite.eval_body_renames, std::back_inserter(renames));
  }
  // The capture goes into `step`, outside the evaluate body the renames rewrite.
  if (captures_sinks(ctx, sections)) {
    editor.splice_before(k_structure_marker, emit_sink_registry_section(sections.sinks));
    editor.splice_after(k_commit_call, emit_sink_capture(sections.sinks));
  }
  if (!editor.error().empty()) return fail(editor.error());
  if (Status named = name_lines(editor, ctx, sections); !named) return named.failure();
  return editor.text(k_room_for_names);
}

}  // namespace

Status emit_auditable_from(std::string& out, const CodegenContext& ctx, IntegrationMethod method,
                           std::string compact, AuditableSections sections, const std::string& enum_prelude) {
  if (sections.structs.empty() && sections.rewrites.empty() && sections.sinks.empty()) {
    out = std::move(compact) + enum_prelude;
    return ok_status();
  }

  std::vector<TextPair> renames;
  Result<std::string> edited = edit_lines(ctx, method, std::move(compact), sections, renames);
  if (!edited) return edited.failure();
  std::string text = std::move(*edited);
  if (captures_sinks(ctx, sections)) text += emit_tick_fn(sections.sinks.size());
  if (Status inlined = inline_in_evaluate(text, renames); !inlined) return inlined;
  if (Status named = name_text(text, ctx, sections); !named) return named;

  out = mark_unused_phase_params(drop_scaffolding_lines(std::move(text)));
  if (!enum_prelude.empty()) out.append("\n").append(enum_prelude);
  out.insert(0, emit_auditable_header(ctx, method));
  erase_markers(out);
  return ok_status();
}

Result<AuditableSections> collect_auditable_sections(const CodegenContext& ctx) {
  AuditableSections sections;
  sections.sinks = collect_scope_sinks(ctx);
  const Simulation& sim = ctx.simulation;
  const auto append = [](auto& to, auto from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  ProgramPhaseNames names(ctx);
  const std::vector<StructuralBlock> blocks = collect_structural_blocks(ctx);
  sections.structs.reserve(blocks.size());
  sections.rewrites.reserve(blocks.size());
  for (const StructuralBlock& block : blocks) {
    if (block.position >= sim.blocks.size() || block.position >= sim.layouts.size())
      return fail("structural emitter: bridge id must resolve to a block + runtime");
    const BlockLayout& layout = sim.layouts[block.position];
    const SimBlock& sim_block = *sim.blocks[block.position];
    // Asked for and rendered once for both the struct and the lines that call it.
    BlockRecords records = structural_block_records(block, sim_block, layout);
    BlockImpl members;
    if (has_generic_struct(block.block_type)) {
      Result<BlockImpl> rendered = render_block_evaluate(sim_block, block, layout.inputs, records);
      if (!rendered) return rendered.failure();
      members = std::move(*rendered);
    }
    if (std::optional<BlockStructDef> def = emit_block_struct(ctx, block, sim_block, layout, members))
      sections.structs.push_back(std::move(*def));
    append(sections.slot_constants, block_slot_constants(block, sim_block, layout));
    append(sections.register_rewrites, register_rewrite_pairs(ctx, block));
    sections.rewrites.push_back(
        render_structural_phase_code(ctx, names, block, sim_block, layout, members, std::move(records)));
  }
  return sections;
}

Status emit_auditable(std::string& out, const CodegenContext& ctx, IntegrationMethod method) {
  std::string compact = emit_compact(ctx, method);
  Result<AuditableSections> sections = collect_auditable_sections(ctx);
  if (!sections) return sections.failure();
  return emit_auditable_from(out, ctx, method, std::move(compact), std::move(*sections), emit_enum_prelude(ctx));
}

}  // namespace qv
