/*
 * Turns the template text of a label into display text by rewriting one string in four passes:
 * conditional blocks, join calls, term sums, then plain placeholders. The passes share only that
 * string and the read-only parameter map, and each depends on what the earlier ones left behind,
 * so their order matters. The join and sum passes search left to right and resume behind what they
 * inserted, while the condition pass starts again from the front. Malformed markers end a pass
 * early and stay in the text.
 */
#include "model/primitives/text_template.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/number_format.h"
#include "base/text.h"

namespace qv {
namespace {

constexpr std::string_view k_cond_open = "{{?";
constexpr std::string_view k_cond_close = "}}";
constexpr std::string_view k_cond_end = "{{/}}";
constexpr std::string_view k_join = "$join_valid(";
constexpr std::string_view k_terms = "$terms(";

void expand_conditions(std::string& text, const ParameterMap& parameters) {
  // Each pass removes the markers of one block, so the text shrinks and this ends.
  for (;;) {
    // An opening marker pairs with the first end marker after it, so blocks do not nest. With n =
    // 2, "a{{? n > 1 }}b{{/}}c" becomes "abc"; with n = 1 it becomes "ac".
    const std::size_t open = text.find(k_cond_open);
    if (open == std::string::npos) return;
    const std::size_t close = text.find(k_cond_close, open);
    if (close == std::string::npos) return;
    const std::size_t end = text.find(k_cond_end, close);
    if (end == std::string::npos) return;
    // This view points into `text`, so it must be evaluated before the replace below changes the
    // string; the body is copied for the same reason.
    const std::string_view condition = trim(std::string_view(text).substr(open + k_cond_open.size(), close - open - k_cond_open.size()));
    std::string body = text.substr(close + k_cond_close.size(), end - close - k_cond_close.size());
    if (!evaluate_text_condition(condition, parameters)) body.clear();
    text.replace(open, end + k_cond_end.size() - open, body);
  }
}

// Decides which values a join shows. The comparison is with the exact display text, so "0" and
// "0.0" are dropped but "0.00" is kept.
bool valid_join_text(const std::string& s) {
  return s != "None" && !trim(s).empty() && s != "0" && s != "0.0";
}

void expand_joins(std::string& text, const ParameterMap& parameters) {
  // The search resumes after the inserted text, so a value that holds a join call of its
  // own is written as it stands instead of being expanded forever.
  std::size_t from = 0;
  for (;;) {
    const std::size_t start = text.find(k_join, from);
    if (start == std::string::npos) return;
    const std::size_t close = text.find(')', start);
    if (close == std::string::npos) return;
    // The names are views into `text` and are valid only until the replace after the loop; the
    // result is gathered in a string of its own.
    const std::string_view names(text.data() + start + k_join.size(), close - start - k_join.size());
    std::string joined;
    std::size_t piece_start = 0;
    for (;;) {
      const std::size_t comma = names.find(',', piece_start);
      const std::string_view name = trim(names.substr(piece_start, comma == std::string_view::npos ? std::string_view::npos : comma - piece_start));
      if (auto it = parameters.find(std::string(name)); it != parameters.end()) {
        std::string value = it->second.fmt();
        if (valid_join_text(value)) {
          // The separator depends on what was already written, not on the position in the list, so
          // skipped values leave no stray comma: "3", "0", "5" gives "3, 5".
          if (!joined.empty()) joined += ", ";
          joined += value;
        }
      }
      if (comma == std::string_view::npos) break;
      piece_start = comma + 1;
    }
    text.replace(start, close + 1 - start, joined);
    from = start + joined.size();
  }
}

// The cast is needed because isalnum is undefined for negative values, which the bytes of UTF-8
// characters such as "·" can be where char is signed.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Brings every kind of parameter to one float for conditions and sums. A text that is no number
// counts as 0, so its term vanishes from a sum.
float condition_number(const ParameterValue& v) {
  switch (v.kind()) {
    case ParameterValue::Kind::Float: return v.as_float();
    case ParameterValue::Kind::Int: return static_cast<float>(v.as_int());
    case ParameterValue::Kind::Bool: return v.as_bool() ? 1.0f : 0.0f;
    // The raw integer is scaled by 2^-31 in double, which holds 32 bits exactly, and rounded to
    // float once: 1073741824 gives 0.5.
    case ParameterValue::Kind::Q31: return static_cast<float>(static_cast<double>(v.as_q31()) * 0x1p-31);
    case ParameterValue::Kind::String: return parse_f32(v.as_string()).value_or(0.0f);
  }
  return 0;
}

// "$terms(b2·s², b1·s, b0)": a sum of terms, each a coefficient parameter and the factor
// written after its name; terms whose coefficient is zero are left out, the constant as
// much as the others, and a sum of none is "0". Each coefficient is written as its
// magnitude in the compact form (1e-30, not thirty zeros), its sign as the operator
// before it (" − 0.5·s"), a leading minus as "−". One term alone writes a number so:
// "$terms(gain)".
void expand_terms(std::string& text, const ParameterMap& parameters) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t start = text.find(k_terms, from);
    if (start == std::string::npos) return;
    const std::size_t close = text.find(')', start);
    if (close == std::string::npos) return;
    const std::string_view pieces(text.data() + start + k_terms.size(), close - start - k_terms.size());
    struct Term {
      float coefficient;
      // A view into `text`, so the terms must be written out before the call is replaced.
      std::string_view factor;
    };
    std::vector<Term> terms;
    for (std::string_view rest = pieces;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = trim(rest.substr(0, comma));
      // The name ends at the first character that is no letter, digit or underscore: "b2·s²"
      // splits into the name "b2" and the factor "·s²".
      std::size_t name_end = 0;
      while (name_end < piece.size() && name_char(piece[name_end])) ++name_end;
      // A name without a parameter drops its whole term, factor included.
      if (auto it = parameters.find(std::string(piece.substr(0, name_end))); it != parameters.end())
        terms.push_back({condition_number(it->second), piece.substr(name_end)});
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    std::string sum;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      const Term& t = terms[i];
      if (t.coefficient == 0) continue;
      const bool negative = t.coefficient < 0;
      // An empty sum, not index 0, marks the leading term, because earlier terms may have been
      // skipped. Coefficients 0 and -0.5 with factors "·s²" and "·s" give "−0.5·s", without spaces
      // around the sign.
      if (sum.empty())
        sum += negative ? "\u2212" : "";
      else
        sum += negative ? " \u2212 " : " + ";
      sum += format_compact(std::fabs(t.coefficient));
      sum += t.factor;
    }
    if (sum.empty()) sum = "0";
    text.replace(start, close + 1 - start, sum);
    from = start + sum.size();
  }
}

std::string placeholder_text(const ParameterValue& v, bool hex) {
  if (hex && v.is_int()) {
    char buf[16];
    // The cast keeps the low 32 bits, so -1 prints as 0xFFFFFFFF. The text takes ten characters
    // and a terminator, which fits the buffer.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(v.as_int())));
    return buf;
  }
  return v.fmt();
}

void expand_placeholders(std::string& text, const ParameterMap& parameters) {
  if (text.find('$') == std::string::npos || parameters.empty()) return;
  // One parameter of the block switches all its integer placeholders to hexadecimal; joins and
  // sums do not look at it.
  auto format = parameters.find("display_format");
  const bool hex = format != parameters.end() && format->second.fmt() == "Hex";
  for (const auto& [name, value] : parameters) {
    const std::string pattern = "$" + name;
    if (text.find(pattern) != std::string::npos) text = replace_all(text, pattern, placeholder_text(value, hex));
  }
}


}  // namespace

std::string expand_text_template(std::string_view content, const ParameterMap& parameters) {
  std::string text(content);
  // Conditions come first because they look up "$name" themselves; had placeholders already put
  // the value there, the lookup would search for a parameter named like that value.
  expand_conditions(text, parameters);
  expand_joins(text, parameters);
  expand_terms(text, parameters);
  // Placeholders come last, since a parameter named "terms" would otherwise replace the start of
  // "$terms(" before that call is recognised.
  expand_placeholders(text, parameters);
  return text;
}

bool evaluate_text_condition(std::string_view condition, const ParameterMap& parameters) {
  const auto words = split_whitespace(condition);
  // Words are split at whitespace only, so "gain>1" is a single word and counts as true.
  if (words.size() < 3) return true;
  std::string_view name = words[0];
  if (name.starts_with('$')) name.remove_prefix(1);
  const std::string_view op = words[1];
  // A threshold that is no number is compared as 0.
  const float t = parse_f32(words[2]).value_or(0.0f);
  auto it = parameters.find(std::string(name));
  if (it == parameters.end()) return false;
  const float v = condition_number(it->second);
  if (op == ">") return v > t;
  if (op == "<") return v < t;
  // The tolerance is absolute. From 16 upwards neighbouring floats lie further apart than this, so
  // there the test amounts to exact equality. The ordering operators use no tolerance.
  if (op == "==") return std::fabs(v - t) < 0.000001f;
  if (op == "!=") return std::fabs(v - t) > 0.000001f;
  if (op == ">=") return v >= t;
  if (op == "<=") return v <= t;
  return true;
}

// Unlike condition_number, this goes through the display text and reports an unreadable value as
// none instead of 0.
std::optional<float> parameter_number(const ParameterMap& parameters, std::string_view name) {
  auto it = parameters.find(std::string(name));
  if (it == parameters.end()) return std::nullopt;
  return parse_f32(it->second.fmt());
}

}  // namespace qv
