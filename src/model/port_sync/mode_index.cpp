/*
 * Converts between comma-separated parameter texts and lists of mode indices or names. Indices are
 * read one at a time through a cursor that holds the text and the position of the next piece, and
 * the list reader is a loop over that. Pieces that are not 32-bit decimals are dropped, so
 * positions in the result can differ from positions in the text.
 */
#include "model/port_sync/mode_index.h"

#include <limits>

#include "base/text.h"

namespace qv {

namespace {

// The piece as a 32-bit signed decimal, or none.
std::optional<std::int32_t> parse_index(std::string_view piece) {
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  // A blank piece or a lone sign is no number.
  if (piece.empty()) return std::nullopt;
  // The magnitude of the most negative value; one more than the largest positive.
  const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
  std::int64_t magnitude = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the piece is.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// The next trimmed piece of a comma-separated text, or none at its end.
std::optional<std::string_view> next_piece(std::string_view text, std::size_t& next) {
  // The end is marked by a position past the size, not at it, so "1," still yields an empty last
  // piece.
  if (next > text.size()) return std::nullopt;
  const std::size_t comma = text.find(',', next);
  const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
  const std::string_view piece = trim(text.substr(next, end - next));
  next = end + 1;
  return piece;
}

}  // namespace

std::optional<std::int32_t> next_mode_index(ModeIndexCursor& cursor) {
  // Unreadable pieces are skipped and do not end the reading: "3, x, 5" gives 3, then 5.
  while (auto piece = next_piece(cursor.text, cursor.next))
    if (auto index = parse_index(*piece)) return index;
  return std::nullopt;
}

std::vector<std::int32_t> read_mode_indices(std::string_view text) {
  std::vector<std::int32_t> out;
  ModeIndexCursor cursor{text};
  while (auto index = next_mode_index(cursor)) out.push_back(*index);
  return out;
}

std::string join_mode_indices(std::span<const std::int32_t> indices) {
  std::string out;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(indices[i]);
  }
  return out;
}

std::string join_name_list(std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

std::vector<std::string> read_name_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : split_trimmed(text, ',')) out.emplace_back(piece);
  return out;
}

}  // namespace qv
