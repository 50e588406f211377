#include "codegen/auditable/structural/block_members.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/text.h"
#include "codegen/auditable/structural/block_structs.h"
#include "codegen/generated_text.h"
#include "lang/expr_walk.h"
#include "lang/rust_literal.h"
#include "lang/rust_names.h"
#include "lang/rust_render.h"
#include "simulation/sim_block.h"

namespace qv {

namespace {

// The block type's list when it has `count` entries, else the defaults.
std::vector<std::string> field_list(const std::optional<std::vector<std::string>>& given, std::size_t count,
                                    std::string_view single, std::string_view prefix) {
  if (given && given->size() == count) return *given;
  if (count == 1) return {std::string(single)};
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= count; ++i) names.push_back(std::string(prefix) + std::to_string(i));
  return names;
}

std::vector<std::string> input_list(const std::optional<std::vector<std::string>>& given, std::size_t count) {
  std::vector<std::string> names;
  if (given && given->size() == count) {
    if (count == 1 && given->front() == "in") return {"input"};
    return *given;  // a word Rust keeps is renamed with the others in block_field_names
  }
  if (count == 1) return {"input"};
  for (std::size_t j = 0; j < count; ++j)
    names.push_back(j < 26 ? std::string(1, static_cast<char>('a' + j)) : "in" + std::to_string(j));
  return names;
}

std::vector<Expr> input_vars(const BlockFieldNames& names) {
  std::vector<Expr> vars;
  for (const std::string& name : names.inputs) vars.push_back(Expr::var(name));
  return vars;
}

// ---- Parameter names ------------------------------------------------------------------

void collect_statement_parameters(const std::vector<Statement>& statements, std::vector<std::string>& names) {
  for (const Statement& s : statements) {
    if (s.kind() == StatementKind::Comment) continue;
    collect_parameter_names(s.expr(), names);
    collect_statement_parameters(s.then_list(), names);
    collect_statement_parameters(s.else_list(), names);
  }
}

void collect_record_parameters(const UpdateExprs& r, std::vector<std::string>& names) {
  for (const auto* list : {&r.float_states, &r.q31_sat_states, &r.q31_wrap_states, &r.float_memory, &r.logic_memory,
                           &r.q31_memory, &r.integer_memory, &r.outputs})
    for (const Expr& e : *list) collect_parameter_names(e, names);
  for (const Decision& d : r.decisions) collect_parameter_names(d.condition, names);
}

// Every parameter the block's programs read, each once, in order of first use.
std::vector<std::string> used_parameters(const EvaluationExprs& evaluation, const BlockRecords& records) {
  std::vector<std::string> names;
  for (const auto* list : {&evaluation.derivatives, &evaluation.outputs, &evaluation.q31_sat_derivatives,
                           &evaluation.q31_wrap_derivatives})
    for (const Expr& e : *list) collect_parameter_names(e, names);
  collect_statement_parameters(evaluation.extra_statements, names);
  for (const auto* record : {&records.initialization, &records.update, &records.pre_step})
    if (*record) collect_record_parameters(**record, names);
  if (const std::optional<PostStepExprs>& post = records.post_step) {
    collect_record_parameters(*post, names);
    for (const auto* sparse : {&post->sparse_float_memory, &post->sparse_logic_memory})
      for (const auto& [slot, e] : *sparse) collect_parameter_names(e, names);
  }
  return names;
}

// ---- Methods ------------------------------------------------------------------------

// Every whole-word `word` in `text` replaced by `by`.
std::string replace_word(std::string_view text, std::string_view word, std::string_view by) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !is_ascii_identifier_byte(text[at - 1]);
    const std::size_t end = at + word.size();
    if (!starts || (end < text.size() && is_ascii_identifier_byte(text[end]))) continue;
    out.append(text.substr(from, at - from)).append(by);
    from = end;
  }
  return out.append(text.substr(from));
}

// Whether `text` reads the value `name`: the whole word, not a method's or a path's
// name after "." or "::".
bool reads_value(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (at > 0 && (is_ascii_identifier_byte(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == ':')) continue;
    if (end < text.size() && is_ascii_identifier_byte(text[end])) continue;
    return true;
  }
  return false;
}

std::string_view output_type(std::uint8_t output_kind) {
  switch (output_kind) {
    case 0: return "f32";
    case 1: return "bool";
    default: return "i32";
  }
}

// The kind of value input j reads: its source's, Float for an input without one.
Value::Kind input_kind(std::span<const InputRef> sources, std::size_t j) {
  if (j >= sources.size()) return Value::Kind::Float;
  switch (sources[j].kind) {
    case InputRef::Kind::WorkLogic:
    case InputRef::Kind::CommitLogic: return Value::Kind::Bool;
    case InputRef::Kind::WorkQ31:
    case InputRef::Kind::CommitQ31: return Value::Kind::Q31;
    case InputRef::Kind::WorkInteger:
    case InputRef::Kind::CommitInteger: return Value::Kind::Integer;
    default: return Value::Kind::Float;
  }
}

std::string_view rust_type_of(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Float: return "f32";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Q31:
    case Value::Kind::Integer: break;
  }
  return "i32";
}

// The store whose conversion a method's result takes: a derivative, or the block's
// output of `output_kind`.
StatementKind result_store(std::optional<std::uint8_t> output_kind) {
  if (!output_kind) return StatementKind::AssignDerivative;
  switch (*output_kind) {
    case 0: return StatementKind::AssignWorkFloat;
    case 1: return StatementKind::AssignWorkLogic;
    case 2: return StatementKind::AssignWorkQ31;
    default: return StatementKind::AssignWorkInteger;
  }
}

// Renders expressions of one block, in its own terms, as methods of its struct. Every
// name a method reads is bound with its kind, so the body computes what the compact
// program computes from the slots the names stand for.
struct MemberRenderer {
  const BlockFieldNames& names;
  std::span<const InputRef> sources;
  CodegenBindings bindings;
  BoundKinds kinds;
  bool micromath;

  void bind(const std::string& name, Value::Kind kind) {
    bindings.insert_or_assign(name, name);
    kinds.insert_or_assign(name, kind);
  }

  void bind_fields() {
    for (std::size_t j = 0; j < names.inputs.size(); ++j) bind(names.inputs[j], input_kind(sources, j));
    const std::pair<const std::vector<std::string>*, Value::Kind> lists[] = {
        {&names.states, Value::Kind::Float},
        {&names.float_memories, Value::Kind::Float},
        {&names.logic_memories, Value::Kind::Bool},
        {&names.q31_memories, Value::Kind::Q31},
        {&names.integer_memories, Value::Kind::Integer},
        {&names.q31_sat_states, Value::Kind::Q31},
        {&names.q31_wrap_states, Value::Kind::Q31},
    };
    for (const auto& [list, kind] : lists)
      for (const std::string& name : *list) bind(name, kind);
  }

  // `output_kind` none: a derivative.
  StructMethod method(Expr e, std::string name, std::optional<std::uint8_t> output_kind) const {
    bind_field_names(e, names.states, names.float_memories, names.logic_memories, names.q31_memories,
                     names.integer_memories);
    bind_q31_states(e);
    const StatementKind store = result_store(output_kind);
    std::string body = strip_redundant_parens(codegen_store(e, store, {}, {}, {}, {}, bindings, micromath, kinds));
    // A name the text does not read (one read only where the types alone decide the
    // text, as a Bool compared with a Q31) is no parameter: rustc warns of an unused one.
    std::vector<MethodParam> params = method_params(e, names, sources);
    std::erase_if(params, [&](const MethodParam& p) { return !reads_value(body, p.name); });
    return StructMethod{std::move(name), std::move(params), std::move(body),
                        std::string(output_kind ? output_type(*output_kind) : "f32"), std::nullopt};
  }

  // The block's Q31 states (slot references in block terms) become their names, as
  // bind_field_names does for the other slots.
  void bind_q31_states(Expr& e) const {
    std::set<std::string, std::less<>> taken(names.q31_sat_states.begin(), names.q31_sat_states.end());
    taken.insert(names.q31_wrap_states.begin(), names.q31_wrap_states.end());
    rename_lets(e, taken);
    rewrite_nodes(e, [&](Expr& node) {
      const bool saturating = node.kind() == ExprKind::StateQ31Sat;
      if (!saturating && node.kind() != ExprKind::StateQ31Wrap) return true;
      const std::vector<std::string>& list = saturating ? names.q31_sat_states : names.q31_wrap_states;
      if (node.index() < list.size()) node = Expr::var(list[node.index()]);
      return false;
    });
  }
};

// A GainProbe reads its gain from a float memory that the root locus sweeps; its
// struct reads the GAIN constant instead.
void use_gain_constant(BlockImpl& members, const SimBlock& sim_block) {
  StructMethod& update = *members.update;
  const auto memory = std::ranges::find(update.params, ParamKind::FloatMemory, &MethodParam::kind);
  if (memory == update.params.end()) return;
  update.body = replace_word(update.body, memory->name, "Self::GAIN");
  if (update.doc) *update.doc = replace_word(*update.doc, memory->name, "Self::GAIN");
  update.params.erase(memory);
  if (std::ranges::find(members.consts, "GAIN", &StructConst::name) != members.consts.end()) return;
  const ParameterValues& values = sim_block.parameter_values();
  const auto gain = values.find("gain");
  auto [literal, type] = const_value_literal(gain != values.end() ? std::optional(gain->second) : std::nullopt);
  members.consts.insert(members.consts.begin(), StructConst{"GAIN", std::move(literal), std::move(type)});
}

}  // namespace

BlockFieldNames block_field_names(const SimBlock& block) {
  BlockFieldNames names{
      input_list(block.input_names(), block.num_inputs()),
      field_list(block.state_field_names(), block.num_float_states(), "state", "s"),
      field_list(block.float_memory_field_names(), block.float_memory_count(), "prev", "x"),
      field_list(block.logic_memory_field_names(), block.logic_memory_count(), "l", "l"),
      field_list(block.q31_memory_field_names(), block.q31_memory_count(), "q", "q"),
      field_list(block.integer_memory_field_names(), block.integer_memory_count(), "n", "n"),
      field_list(std::nullopt, block.num_q31_sat_states(), "q31_sat", "q31_sat"),
      field_list(std::nullopt, block.num_q31_wrap_states(), "q31_wrap", "q31_wrap"),
  };
  // One method may take a name of each list, and t and dt: a name taken already, or a
  // word Rust keeps, gets "_" appended until it is free (an integer memory `n` beside
  // an input `n` becomes `n_`, an input `t` beside the time `t_`).
  std::set<std::string, std::less<>> taken{"t", "dt"};
  for (std::vector<std::string>* list : {&names.inputs, &names.states, &names.float_memories, &names.logic_memories,
                                         &names.q31_memories, &names.integer_memories, &names.q31_sat_states,
                                         &names.q31_wrap_states})
    for (std::string& name : *list) {
      while (taken.contains(name) || is_reserved_word(name)) name += '_';
      taken.insert(name);
    }
  return names;
}

BlockRecords block_records(const SimBlock& block, std::span<const Expr> inputs) {
  return BlockRecords{block.initialization_ir(inputs), block.update_ir(inputs), block.pre_step_ir(inputs),
                      block.post_step_ir(inputs)};
}

Result<BlockImpl> render_block_evaluate(const SimBlock& sim_block, const StructuralBlock& block,
                                        std::span<const InputRef> sources) {
  return render_block_evaluate(sim_block, block, sources,
                               block_records(sim_block, input_vars(block_field_names(sim_block))));
}

Result<BlockImpl> render_block_evaluate(const SimBlock& sim_block, const StructuralBlock& block,
                                        std::span<const InputRef> sources, const BlockRecords& records) {
  const BlockFieldNames names = block_field_names(sim_block);
  std::optional<EvaluationExprs> evaluation = sim_block.evaluate_ir(input_vars(names));
  if (!evaluation) return fail("structural emitter: block must produce an evaluate AST");
  const std::vector<std::string> parameters = used_parameters(*evaluation, records);

  const ParameterValues& values = sim_block.parameter_values();
  MemberRenderer renderer{names, sources, {{"dt", "dt"}, {"t", "t"}}, {}, block.micromath};
  renderer.bind_fields();
  // A parameter without a value is the constant 0.0f32.
  for (const std::string& name : parameters) {
    const auto value = values.find(name);
    renderer.bind("Self::" + to_upper(name), value != values.end() ? value->second.kind() : Value::Kind::Float);
  }

  // An entry that an if-block assigns holds a placeholder; its value comes from the
  // block's extra statements, which the phase code keeps. No method stands for such an
  // entry, nor for a derivative after it (methods are matched to states by position).
  BlockImpl members;
  // The expressions are moved into the methods: each is read once more, by its method.
  std::vector<Expr>& derivatives = evaluation->derivatives;
  for (std::size_t i = 0; i < derivatives.size() && !evaluation->conditional_derivatives.contains(i); ++i) {
    std::string name = "derivative";
    if (derivatives.size() != 1)
      name += "_" + (i < names.states.size() ? names.states[i] : "s" + std::to_string(i + 1));
    members.derivatives.push_back(renderer.method(std::move(derivatives[i]), std::move(name), std::nullopt));
  }
  if (!evaluation->outputs.empty() && !evaluation->conditional_outputs.contains(0)) {
    StructMethod update = renderer.method(std::move(evaluation->outputs.front()), "update", block.output_kind);
    if (update.body.find("if ") == std::string::npos && update.body.find('\n') == std::string::npos)
      update.doc = "out = " + update.body;
    members.update = std::move(update);
  }

  for (const std::string& name : parameters) {
    const auto value = values.find(name);
    auto [literal, type] = const_value_literal(value != values.end() ? std::optional(value->second) : std::nullopt);
    members.consts.push_back(StructConst{to_upper(name), std::move(literal), std::move(type)});
  }
  if (block.block_type == "GainProbe" && members.update) use_gain_constant(members, sim_block);

  if (const std::optional<std::string>& equation = sim_block.auditable_equation()) {
    if (!members.derivatives.empty())
      members.derivatives.front().doc = comment_text(*equation);
    else if (members.update)
      members.update->doc = comment_text(*equation);
  }
  return members;
}

void emit_struct_method(std::string& out, const StructMethod& method) {
  if (method.doc) out.append("    // ").append(*method.doc).append("\n");
  out.append("    pub fn ").append(method.name).append("(&self");
  for (const MethodParam& param : method.params) out.append(", ").append(param.name).append(": ").append(param.type);
  out.append(") -> ").append(method.return_type);
  const std::string& body = method.body;
  if (body.find('\n') != std::string::npos || body.size() > 60 || body.find("if ") != std::string::npos)
    out.append(" {\n        ").append(body).append("\n    }\n");
  else
    out.append(" { ").append(body).append(" }\n");
}

std::pair<std::string, std::string> const_value_literal(const std::optional<Value>& value) {
  if (!value) return {"0.0f32", "f32"};
  switch (value->kind()) {
    case Value::Kind::Float: return {float_literal(value->as_float()), "f32"};
    case Value::Kind::Bool: return {value->as_bool() ? "true" : "false", "bool"};
    case Value::Kind::Q31:
    case Value::Kind::Integer: return {std::to_string(value->as_integer()) + "i32", "i32"};
  }
  return {"0.0f32", "f32"};
}

std::vector<MethodParam> method_params(const Expr& e, const BlockFieldNames& names,
                                       std::span<const InputRef> sources) {
  // The names `e` reads (not those its `let`s bind), gathered in one walk rather than
  // one walk per candidate.
  const std::vector<std::string> read = free_variables(e);
  const auto reads = [&](std::string_view name) { return std::ranges::find(read, name) != read.end(); };
  std::vector<MethodParam> params;
  const auto add = [&](const std::vector<std::string>& list, ParamKind kind, auto type_of) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (reads(list[i])) params.push_back(MethodParam{list[i], std::string(type_of(i)), kind, i});
  };
  add(names.inputs, ParamKind::Input, [&](std::size_t j) { return rust_type_of(input_kind(sources, j)); });
  const auto fixed = [](std::string_view type) { return [type](std::size_t) { return type; }; };
  add(names.states, ParamKind::State, fixed("f32"));
  add(names.float_memories, ParamKind::FloatMemory, fixed("f32"));
  add(names.logic_memories, ParamKind::LogicMemory, fixed("bool"));
  add(names.q31_memories, ParamKind::Q31Memory, fixed("i32"));
  add(names.integer_memories, ParamKind::IntegerMemory, fixed("i32"));
  add(names.q31_sat_states, ParamKind::Q31SatState, fixed("i32"));
  add(names.q31_wrap_states, ParamKind::Q31WrapState, fixed("i32"));
  if (reads("dt")) params.push_back(MethodParam{"dt", "f32", ParamKind::Dt, 0});
  if (reads("t")) params.push_back(MethodParam{"t", "f32", ParamKind::Time, 0});
  return params;
}

namespace {


// Whether `inner` holds an operator or a blank outside nested brackets.
bool has_top_level_operator(std::string_view inner) {
  int depth = 0;
  for (const char c : inner) {
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (depth == 0 && std::string_view("\t\n !%&*+-/<=>^|").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// Copies text[begin, end) to `out`, dropping redundant pairs; `close[i]` is the
// position of the ")" matching the "(" at i, or npos.
void strip_range(std::string_view text, std::size_t begin, std::size_t end, const std::vector<std::size_t>& close,
                 std::string& out) {
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '(') {
      out += text[i];
      continue;
    }
    if (close[i] == std::string_view::npos) {
      out.append(text.substr(i, end - i));
      return;
    }
    const std::string_view inner = text.substr(i + 1, close[i] - i - 1);
    const bool after_operand =
        !out.empty() && (is_ascii_identifier_byte(out.back()) || out.back() == ')' || out.back() == ']');
    const bool candidate = !inner.empty() && !after_operand;
    const bool redundant = candidate && (inner.size() == 1 ? is_ascii_letter(inner[0]) || inner[0] == '_'
                                                           : !has_top_level_operator(inner));
    if (redundant) {
      out.append(inner);
    } else {
      out += '(';
      strip_range(text, i + 1, close[i], close, out);
      out += ')';
    }
    i = close[i];
  }
}

}  // namespace

std::string strip_redundant_parens(std::string_view text) {
  std::vector<std::size_t> close(text.size(), std::string_view::npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') open.push_back(i);
    if (text[i] == ')' && !open.empty()) {
      close[open.back()] = i;
      open.pop_back();
    }
  }
  std::string out;
  out.reserve(text.size());
  strip_range(text, 0, text.size(), close, out);
  return out;
}

bool expr_uses_var(const Expr& e, std::string_view name) {
  bool found = false;
  visit_nodes(e, [&](const Expr& node) { found = found || (node.kind() == ExprKind::Var && node.name() == name); });
  return found;
}

}  // namespace qv
