#include "codegen/name_table/name_table.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>

#include "base/text.h"
#include "codegen/auditable/scope_sinks.h"
#include "codegen/context.h"
#include "lang/rust_names.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_word_char(char c) { return is_upper(c) || is_lower(c) || is_ascii_digit(c); }

// The common ending of both cases: "_" before a leading digit, "_" after a keyword.
std::string finish_ident(std::string name) {
  if (is_ascii_digit(name.front())) name.insert(name.begin(), '_');
  if (is_reserved_word(name)) name.push_back('_');
  return name;
}

// Type names become items at the top of the program, where they would clash with its
// own items and imports or hide a name of the standard prelude that it uses.
constexpr std::array<std::string_view, 27> k_program_type_names = {
    "SystemState", "SinkId", "SinkRegistry", "TickResults", "HardwareResources", "Shared", "Local",
    "QspiCommand", "TransferResult", "HashMap", "Mutex", "RccExt", "Option", "Some", "None", "Result", "Ok",
    "Err", "Vec", "String", "Box", "Copy", "Clone", "Default", "Debug", "PartialEq", "Eq"};

void collect_let_names(const Expr& e, std::unordered_set<std::string>& names) {
  if (e.kind() == ExprKind::Let) names.insert(e.name());
  for (const Expr& arg : e.args()) collect_let_names(arg, names);
}

void collect_let_names(std::span<const Statement> statements, std::unordered_set<std::string>& names) {
  for (const Statement& s : statements) {
    if (s.kind() != StatementKind::Comment) collect_let_names(s.expr(), names);
    collect_let_names(s.then_list(), names);
    collect_let_names(s.else_list(), names);
  }
}

// What the generated program names itself, beside the keywords: its own identifiers
// (is_program_identifier), the type names above and those the context adds: the bus
// controllers' fields and types, the monotonic timer, the scope sinks' constants and
// the names of the `let`s of block code inside evaluate_derivatives. Identifiers
// become SystemState fields and, for the inlined maths blocks, `let` bindings inside
// evaluate_derivatives, where they would hide its parameters, the time or a helper the
// body calls. The enums of state machines and mode
// selectors are "State" or "Mode" and a block's four-digit id text: every such name
// counts as the program's.
class ProgramNames {
 public:
  explicit ProgramNames(const CodegenContext& context) {
    for (std::string_view name : k_program_type_names) type_names_.emplace(name);
    for (const auto& [instance, spec] : context.peripheral_plan.controllers) {
      identifiers_.insert(to_lower_ascii(instance));
      type_names_.insert(controller_type_name(instance));
    }
    type_names_.insert(context.monotonic_type);
    for (const SinkEntry& sink : collect_scope_sinks(context)) type_names_.insert(sink.name);
    collect_let_names(context.simulation.evaluate, identifiers_);
  }

  bool identifier(const std::string& name) const { return is_program_identifier(name) || identifiers_.contains(name); }
  bool type_name(const std::string& name) const { return type_names_.contains(name) || is_enum_name(name); }

 private:
  static bool is_enum_name(std::string_view name) {
    if (name.starts_with("State")) name.remove_prefix(5);
    else if (name.starts_with("Mode")) name.remove_prefix(4);
    else return false;
    return name.size() == 4 &&
           std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_digit(c) || (c >= 'A' && c <= 'F'); });
  }

  std::unordered_set<std::string> identifiers_, type_names_;
};

// "_" after a name the program uses itself, as after a keyword.
template <class Reserved>
std::string unreserved(std::string name, Reserved reserved) {
  while (reserved(name)) name.push_back('_');
  return name;
}

// `a` and `b` joined by one "_" (none when `a` is empty or already ends in one).
std::string join_ident(std::string a, std::string_view b) {
  if (!a.empty() && a.back() != '_') a.push_back('_');
  return a.append(b);
}

// The first of `name`, `name + suffix`, `name + suffix + suffix`, … (type names) or of
// `name_suffix`, `name_suffix_suffix`, … (identifiers, `snake`) that is neither
// reserved nor in `used`, which takes it.
template <class Reserved>
std::string first_unused(std::string name, const std::string& suffix, std::unordered_set<std::string>& used,
                         Reserved reserved, bool snake = false) {
  while (reserved(name) || !used.insert(name).second) name = snake ? join_ident(std::move(name), suffix) : name + suffix;
  return name;
}

}  // namespace

// Bytes stand for characters here: every byte of a non-ASCII character is a
// separator, and a look-ahead byte that is an ASCII letter is that next character.
std::vector<std::string> split_ident_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string token;
  bool previous_upper = false;
  bool previous_digit = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!is_word_char(c)) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
      previous_upper = previous_digit = false;
      continue;
    }
    if (is_upper(c) && !token.empty()) {
      const bool after_lower = !previous_upper && !previous_digit;
      const bool ends_capitals = previous_upper && i + 1 < text.size() && is_lower(text[i + 1]);
      if (after_lower || ends_capitals) {
        tokens.push_back(std::move(token));
        token.clear();
      }
    }
    token.push_back(c);
    previous_upper = is_upper(c);
    previous_digit = is_ascii_digit(c);
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

std::string snake_case_ident(std::string_view text, ObjectId id) {
  const std::vector<std::string> tokens = split_ident_tokens(text);
  if (tokens.empty()) return "block_" + to_lower_ascii(format_object_id(id));
  std::string name;
  for (const std::string& token : tokens) {
    if (!name.empty()) name.push_back('_');
    name += to_lower_ascii(token);
  }
  return finish_ident(std::move(name));
}

std::string camel_case_ident(std::string_view text, ObjectId id) {
  const std::vector<std::string> tokens = split_ident_tokens(text);
  if (tokens.empty()) return "Block" + format_object_id(id);
  std::string name;
  for (const std::string& token : tokens) {
    const bool mixed = std::any_of(token.begin(), token.end(), is_lower) &&
                       std::any_of(token.begin(), token.end(), is_upper) &&
                       std::none_of(token.begin(), token.end(), is_ascii_digit);
    // Tokens are ASCII, so upper-casing the first character gives one character.
    name += to_upper(token.substr(0, 1));
    name += mixed ? to_lower_ascii(std::string_view(token).substr(1)) : token.substr(1);
  }
  return finish_ident(std::move(name));
}

NameTable build_name_table(const CodegenContext& context) {
  const ProgramNames program(context);
  const auto reserved_identifier = [&](const std::string& name) { return program.identifier(name); };
  const auto reserved_type_name = [&](const std::string& name) { return program.type_name(name); };
  NameTable table;
  for (const Block& block : context.simulation.sheet.blocks) {
    // The sheets below the main one, then the block's own name, joined by one "_":
    // rustc's snake-case lint refuses a doubled one.
    std::string name;
    const auto add_part = [&](std::string_view text) {
      std::string part = snake_case_ident(text, block.id);
      const std::size_t first = part.find_first_not_of('_'), last = part.find_last_not_of('_');
      name = join_ident(std::move(name), part.substr(first, last + 1 - first));
    };
    if (context.block_origins) {
      const auto origin = context.block_origins->find(block.id);
      if (origin != context.block_origins->end())
        for (std::size_t k = 1; k < origin->second.sheet_path.size(); ++k) add_part(origin->second.sheet_path[k]);
    }
    add_part(block.display_name);
    table.entries.insert_or_assign(
        block.id, NameTableEntry{unreserved(finish_ident(std::move(name)), reserved_identifier),
                                 unreserved(camel_case_ident(block.display_name, block.id), reserved_type_name)});
  }

  std::vector<ObjectId> ids;
  ids.reserve(table.entries.size());
  for (const auto& [id, entry] : table.entries) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  // No id suffix lands on one of the program's own names either.
  std::unordered_set<std::string> identifiers, type_names;
  identifiers.reserve(ids.size());
  type_names.reserve(ids.size());
  for (ObjectId id : ids) {
    NameTableEntry& entry = table.entries.at(id);
    const std::string id_text = format_object_id(id);
    entry.identifier = first_unused(entry.identifier, to_lower_ascii(id_text), identifiers, reserved_identifier, true);
    entry.type_name = first_unused(entry.type_name, id_text, type_names, reserved_type_name);
  }
  return table;
}

NameTableEntry NameTable::block_names(const CodegenContext& context, ObjectId id) {
  const NameTable& table = context.name_table();
  const auto found = table.entries.find(id);
  if (found != table.entries.end()) return found->second;
  const std::string text = "block_" + format_object_id(id);
  return {snake_case_ident(text, id), camel_case_ident(text, id)};
}

}  // namespace qv
