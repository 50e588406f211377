// The few Unicode facts that block code needs: UTF-8 decoding, letters and digits
// (identifiers continue over them) and white space (scripts are trimmed by it).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::unicode {

// Decodes the character at `pos` and advances `pos` past it; nothing (and `pos`
// unchanged) for a malformed, overlong or surrogate sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// Alphabetic or numeric (general category N), as identifiers continue over them.
bool is_alphanumeric(char32_t c);
// The White_Space property.
bool is_white_space(char32_t c);

// The text without White_Space characters at either end (or at the start only).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);

}  // namespace qv::unicode
