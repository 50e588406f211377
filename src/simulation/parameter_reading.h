// How the block factory reads the parameters of native blocks. A parameter is looked
// up by exact name; none of these readers fails: each caller has its default for
// absent, mistyped or unreadable values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/parameter.h"

namespace qv {

// The value under `name`; null when there is none.
const ParameterValue* find_parameter(const ParameterMap& parameters, std::string_view name);

// A u32 written in decimal or, after "0x"/"0X", in hexadecimal (either letter case),
// surrounding white space ignored, one "+" allowed at the start or after the prefix.
// None for a lone sign, a bare prefix, any other character or a value above 2³²−1.
std::optional<std::uint32_t> parse_int_literal(std::string_view text);

// An Int whose value read as u32 is below 256, or a String whose parse_int_literal is.
std::optional<std::uint8_t> parameter_as_u8(const ParameterMap& parameters, std::string_view name);

// A number: an Int as it is, a Float truncated toward zero and saturated (NaN 0).
std::optional<std::int64_t> parameter_as_number(const ParameterMap& parameters, std::string_view name);
// As u32: an Int's bit pattern, a Float truncated and saturated to 0 … 2³²−1.
std::optional<std::uint32_t> parameter_as_u32(const ParameterMap& parameters, std::string_view name);
// The value of a Float.
std::optional<float> parameter_as_float(const ParameterMap& parameters, std::string_view name);
// The text of a String.
std::optional<std::string> parameter_as_text(const ParameterMap& parameters, std::string_view name);
// The value of a Bool.
std::optional<bool> parameter_as_bool(const ParameterMap& parameters, std::string_view name);

}  // namespace qv
