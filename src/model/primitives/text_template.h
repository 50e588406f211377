// Text templates of symbol labels, filled from a block's parameters each time the
// symbol is drawn: "{{? cond }}body{{/}}" blocks, "$join_valid(a, b)" calls,
// "$terms(b2·s², b1·s, b0)" sums (a transfer function's coefficients, each with its sign
// as the operator before it and in the compact number form, those of zero left out; a
// single one, "$terms(gain)", writes that number so) and "$name" placeholders.
// Templates never fail: what does not match stays literal.
#pragma once

#include <string>
#include <string_view>

#include "model/parameter.h"

namespace qv {

std::string expand_text_template(std::string_view content, const ParameterMap& parameters);

// "name op threshold": true with fewer than three words or an unknown operator; false
// when the parameter is missing.
bool evaluate_text_condition(std::string_view condition, const ParameterMap& parameters);

// A parameter value as a number: its display text parsed as a 32-bit float (none when
// the parameter is absent or the text is no number).
std::optional<float> parameter_number(const ParameterMap& parameters, std::string_view name);

}  // namespace qv
