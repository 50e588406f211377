// JSON text ↔ value tree. The tree is nlohmann::json, whose objects keep their
// keys in ascending byte order. Parsing and printing are our own: the parser's
// messages name the line and column of a syntax error, and the printer uses the
// program's number format (base/number_format.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_fwd.h"
#include "base/result.h"

namespace qv::json {

using Object = Value::object_t;
using Array = Value::array_t;

struct ParseOptions {
  int max_depth = 128;           // arrays and objects nested deeper fail
  bool reject_duplicate_keys = false;  // default: a repeated key keeps its last value
  // When set, a repeated key fails with "duplicate field `{key}`" unless the predicate
  // accepts the object's path: the member names leading to it from the root (array
  // elements add none). Accepted objects keep the last value.
  bool (*duplicate_key_allowed)(std::span<const std::string> path) = nullptr;
};

// Parses one JSON value surrounded by optional white space. Failures read like
// "expected `,` or `]` at line 3 column 7".
Result<Value> parse(std::string_view text, const ParseOptions& options = {});

// Pretty text with a two-space indent and no final line feed.
std::string to_pretty_string(const Value& value);
std::string to_pretty_string(const OrderedValue& value);
// Compact text without white space.
std::string to_compact_string(const Value& value);

// JSON has no number for the infinities and NaN; files store them as the texts "inf",
// "-inf" and "NaN". The text of a non-finite value (null for a finite one), and back.
const char* non_finite_text(float f);
std::optional<float> non_finite_from_text(const Value& v);

// A 32-bit float stored in a value tree: widened exactly to 64 bits.
inline Value from_f32(float f) { return Value(static_cast<double>(f)); }

}  // namespace qv::json
