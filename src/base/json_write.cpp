// JSON printer: two-space pretty form or compact form, keys in the tree's order
// (ascending byte order), numbers through the program's number format.
#include "base/json.h"

#include <cmath>
#include <limits>
#include "base/number_format.h"

namespace qv::json {
namespace {

// run is the first byte not yet copied; an escape flushes the bytes before it and moves run past
// the escaped one. Bytes from 0x80 up go out unchanged, so UTF-8 text stays as it is and is not
// checked here.
void write_string(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Must be unsigned: with a signed char, UTF-8 bytes would be negative and fall into the
    // control-character branch.
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    char u[7];
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default:
        if (c < 0x20) {
          // Byte 0x1F gives the digits 0, 0, 1, f. The final zero ends the text, because it is
          // appended as a C string.
          u[0] = '\\', u[1] = 'u', u[2] = '0', u[3] = '0', u[4] = hex[c >> 4], u[5] = hex[c & 15], u[6] = 0;
          esc = u;
        }
    }
    if (esc) {
      out.append(s, run, i - run);
      out += esc;
      run = i + 1;
    }
  }
  out.append(s, run, s.size() - run);
  out.push_back('"');
}

// indent is the level of the line on which v starts: members go one level deeper and the closing
// bracket returns to indent. In compact form newline does nothing, so both forms share this code.
template <class J>
void write_value(std::string& out, const J& v, int indent, bool pretty) {
  auto newline = [&](int level) {
    if (!pretty) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  using T = typename J::value_t;
  switch (v.type()) {
    case T::null: out += "null"; break;
    case T::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case T::number_integer: out += std::to_string(v.template get<std::int64_t>()); break;
    // Kept apart from the signed case, so values above the signed 64-bit maximum print in full.
    case T::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); break;
    case T::number_float: out += format_json_number(v.template get<double>()); break;
    case T::string: write_string(out, v.template get_ref<const std::string&>()); break;
    case T::array: {
      const auto& a = v.template get_ref<const typename J::array_t&>();
      // Returns to the caller without a line break, so an empty array stays on one line in pretty
      // form too.
      if (a.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const J& e : a) {
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        write_value(out, e, indent + 1, pretty);
      }
      newline(indent);
      out.push_back(']');
      break;
    }
    case T::object: {
      const auto& o = v.template get_ref<const typename J::object_t&>();
      if (o.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : o) {
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        write_string(out, k);
        out += pretty ? ": " : ":";
        write_value(out, e, indent + 1, pretty);
      }
      newline(indent);
      out.push_back('}');
      break;
    }
    // Neither kind has a JSON text, and the parser creates neither.
    case T::binary:
    case T::discarded: out += "null"; break;
  }
}

}  // namespace

// The texts are literals, so the pointer stays valid. NaN is tested first because it compares
// false with 0 and would otherwise come out as inf.
const char* non_finite_text(float f) {
  if (std::isfinite(f)) return nullptr;
  return std::isnan(f) ? "NaN" : (f < 0 ? "-inf" : "inf");
}

// The spelling must match exactly; nan or Infinity gives none, as does a value that is not a
// string. NaN comes back as the standard quiet NaN, without the sign or payload of the one
// written.
std::optional<float> non_finite_from_text(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s == "inf") return std::numeric_limits<float>::infinity();
  if (s == "-inf") return -std::numeric_limits<float>::infinity();
  if (s == "NaN") return std::numeric_limits<float>::quiet_NaN();
  return std::nullopt;
}

std::string to_pretty_string(const Value& value) {
  std::string out;
  write_value(out, value, 0, true);
  return out;
}

std::string to_compact_string(const Value& value) {
  std::string out;
  write_value(out, value, 0, false);
  return out;
}

std::string to_pretty_string(const OrderedValue& value) {
  std::string out;
  write_value(out, value, 0, true);
  return out;
}

}  // namespace qv::json
