#include "codegen/name_table/name_table.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/text.h"
#include "codegen/context.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_word_char(char c) { return is_upper(c) || is_lower(c) || is_ascii_digit(c); }

constexpr std::array<std::string_view, 51> k_reserved_words = {
    "as",    "break", "const",  "continue", "crate",    "else",   "enum",   "extern",   "false",  "fn",
    "for",   "if",    "impl",   "in",       "let",      "loop",   "match",  "mod",      "move",   "mut",
    "pub",   "ref",   "return", "self",     "Self",     "static", "struct", "super",    "trait",  "true",
    "type",  "unsafe", "use",   "where",    "while",    "async",  "await",  "dyn",      "abstract", "become",
    "box",   "do",    "final",  "macro",    "override", "priv",   "typeof", "unsized",  "virtual", "yield",
    "try"};

// The common ending of both cases: "_" before a leading digit, "_" after a keyword.
std::string finish_ident(std::string name) {
  if (is_ascii_digit(name.front())) name.insert(name.begin(), '_');
  if (is_reserved_word(name)) name.push_back('_');
  return name;
}

// The first of `name`, `name + suffix`, `name + suffix + suffix`, … not in `used`,
// which takes it.
std::string first_unused(std::string name, const std::string& suffix, std::unordered_set<std::string>& used) {
  while (!used.insert(name).second) name += suffix;
  return name;
}

}  // namespace

bool is_reserved_word(std::string_view word) {
  return std::find(k_reserved_words.begin(), k_reserved_words.end(), word) != k_reserved_words.end();
}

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
  NameTable table;
  for (const Block& block : context.simulation.sheet.blocks) {
    std::string prefix;
    if (context.block_origins) {
      const auto origin = context.block_origins->find(block.id);
      if (origin != context.block_origins->end())
        for (std::size_t k = 1; k < origin->second.sheet_path.size(); ++k) {
          if (!prefix.empty()) prefix += "__";
          prefix += snake_case_ident(origin->second.sheet_path[k], block.id);
        }
    }
    std::string own = snake_case_ident(block.display_name, block.id);
    table.entries.insert_or_assign(
        block.id, NameTableEntry{prefix.empty() ? std::move(own) : prefix + "__" + own,
                                 camel_case_ident(block.display_name, block.id)});
  }

  std::vector<ObjectId> ids;
  ids.reserve(table.entries.size());
  for (const auto& [id, entry] : table.entries) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::unordered_set<std::string> identifiers, type_names;
  identifiers.reserve(ids.size());
  type_names.reserve(ids.size());
  for (ObjectId id : ids) {
    NameTableEntry& entry = table.entries.at(id);
    const std::string id_text = format_object_id(id);
    entry.identifier = first_unused(entry.identifier, "_" + to_lower_ascii(id_text), identifiers);
    entry.type_name = first_unused(entry.type_name, id_text, type_names);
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
