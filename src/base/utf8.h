// UTF-8 validation of text read from files.
#pragma once

#include <string_view>

namespace qv {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing
// beyond U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

}  // namespace qv
