/*
 * Reads block types and their parts from JSON values, and looks up role names, sheet type names
 * and parameters. Two error styles meet here: the functions in `detail` report a bad value by
 * throwing json::ReadError, while the public read functions return a Result. read_with and
 * read_string_or_list are where one is turned into the other.
 */
#include "model/block_type.h"

#include "model/block_type_records.h"

namespace qv {

using json::NullText;

std::string_view block_role_name(BlockRole r) { return json::enum_name(r); }
std::string_view sheet_type_name(SheetType t) { return json::enum_name(t); }

// Searches in catalogue order, so the first of two equal names wins. The pointer is good only
// while `parameters` is unchanged.
const Parameter* BlockType::find_parameter(std::string_view parameter_name) const {
  for (const auto& p : parameters)
    if (p.name == parameter_name) return &p;
  return nullptr;
}

namespace detail {

// Brings three JSON forms to one: "a" becomes a list of one, ["a", "b"] stays a list, and null or
// [] becomes none. A value that is set therefore has at least one entry, and callers need not test
// for an empty list.
void read_formula_list(const json::Value& v, std::optional<std::vector<std::string>>& out, NullText nt) {
  if (v.is_null()) {
    out.reset();
  } else if (v.is_string()) {
    out = std::vector<std::string>{v.get<std::string>()};
  } else if (v.is_array()) {
    std::vector<std::string> list;
    json::Reader<std::vector<std::string>>::read(v, list, nt);
    if (list.empty())
      out.reset();
    else
      out = std::move(list);
  } else {
    json::fail_invalid_type(v, "a string, a list of strings, or null", nt);
  }
}

void read_documentation_formula(const json::Value& v, BlockDocumentation& r, NullText nt) {
  read_formula_list(v, r.formula, nt);
}
void read_documentation_formula_discrete(const json::Value& v, BlockDocumentation& r, NullText nt) {
  read_formula_list(v, r.formula_discrete, nt);
}

// Aliases describe a JSON null as "null", as the parameter records do.
void read_block_type_aliases(const json::Value& v, BlockType& r, NullText) {
  json::Reader<std::vector<LibraryAlias>>::read(v, r.library_aliases, NullText::Null);
}

}  // namespace detail

namespace {
// Lets the caller choose how a null is worded in messages. A throw abandons the half-filled `out`,
// so no partial record gets out.
template <class T>
Result<T> read_with(const json::Value& v, NullText nt) {
  try {
    T out{};
    json::Reader<T>::read(v, out, nt);
    return out;
  } catch (const json::ReadError& e) {
    return fail(e.message);
  }
}
}  // namespace

// A catalogue element that is null is described as "null", like the keys within it.
Result<BlockType> read_block_type(const json::Value& value) { return read_with<BlockType>(value, NullText::Null); }
Result<SheetType> read_sheet_type(const json::Value& value) { return json::read<SheetType>(value); }
Result<BlockRole> read_block_role(const json::Value& value) { return json::read<BlockRole>(value); }

// The Result tells of failure and the optional of absence, so a caller has to check both.
Result<std::optional<BlockDocumentation>> read_block_documentation(const json::Value& value) {
  return read_with<std::optional<BlockDocumentation>>(value, NullText::Null);
}

Result<std::vector<LibraryAlias>> read_library_aliases(const json::Value& value) {
  return read_with<std::vector<LibraryAlias>>(value, NullText::Null);
}

// Calls read_formula_list directly rather than read_with, so that a lone string is accepted and an
// empty list becomes none.
Result<std::optional<std::vector<std::string>>> read_string_or_list(const json::Value& value) {
  try {
    std::optional<std::vector<std::string>> out;
    detail::read_formula_list(value, out, NullText::Null);
    return out;
  } catch (const json::ReadError& e) {
    return fail(e.message);
  }
}

}  // namespace qv
