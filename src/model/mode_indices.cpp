/*
 * Converts comma-separated texts to vectors and back. next_mode_index consumes a view piece by
 * piece, and read_mode_indices calls it until nothing readable is left. The join functions write
 * the separator that the readers split at.
 */
#include "model/mode_indices.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace qv {

namespace {

std::optional<std::int32_t> parse_index(std::string_view piece) {
  // from_chars takes a leading "-" but no "+", so the plus is removed by hand.
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (!piece.empty() && piece.front() == '-') return std::nullopt;  // "+-5" is no number
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The end must be reached as well: "12a" parses as 12 but stops at the "a" and is refused.
  if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int32_t> next_mode_index(std::string_view& rest) {
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim(rest.substr(0, comma));
    // The view moves on before the piece is parsed, so an unreadable piece cannot hold up the
    // loop. From " x, 5" one call skips "x", returns 5 and leaves the view empty.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (std::optional<std::int32_t> value = parse_index(piece)) return value;
  }
  return std::nullopt;
}

// Skipped pieces leave no gap: "0, x, 2" gives {0, 2}, so 2 is the second value.
std::vector<std::int32_t> read_mode_indices(std::string_view text) {
  std::vector<std::int32_t> values;
  while (std::optional<std::int32_t> value = next_mode_index(text)) values.push_back(*value);
  return values;
}

std::string join_mode_indices(std::span<const std::int32_t> indices) {
  std::string out;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(indices[i]);
  }
  return out;
}

std::int32_t smallest_free_mode_index(const std::vector<std::int32_t>& indices) {
  // {0, 1, 3} gives 2 and an empty list gives 0; negative ids play no part.
  std::int32_t free = 0;
  while (std::find(indices.begin(), indices.end(), free) != indices.end()) ++free;
  return free;
}

std::vector<std::string> read_name_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : split_trimmed(text, ',')) out.emplace_back(piece);
  return out;
}

// Names are not escaped, so one that contains a comma reads back as several.
std::string join_name_list(std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace qv
