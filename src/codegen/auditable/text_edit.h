// Checked edits of generated program text and the clean-up of the audit-friendly form.
//
// The audit-friendly program is the compact text edited at exact anchors. Every edit
// looks for its anchor's first occurrence; a missing anchor means the compact emitter
// changed shape, and the edit fails with a message quoting the anchor (escaped, so a
// line break reads "\n").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

// `text` with `insert` placed right before / right after the first `marker`.
Result<std::string> splice_before(std::string_view text, std::string_view marker, std::string_view insert);
Result<std::string> splice_after(std::string_view text, std::string_view marker, std::string_view insert);
// `text` with the first occurrence of `expected` replaced by `replacement`.
Result<std::string> replace_line(std::string_view text, std::string_view expected, std::string_view replacement);

// The same edits made in place, for a text edited many times over: no copy of the whole
// text per edit. A failed edit leaves `text` as it was.
Status splice_before_in(std::string& text, std::string_view marker, std::string_view insert);
Status splice_after_in(std::string& text, std::string_view marker, std::string_view insert);
Status replace_line_in(std::string& text, std::string_view expected, std::string_view replacement);

// A part of a text and what replaces it; the replacement lies outside the text.
struct TextSpan {
  std::size_t begin = 0, end = 0;
  std::string_view replacement;
};
// Replaces `spans` (in text order, not overlapping) in place: every byte moves at most
// once, and a text with room enough in its capacity is not reallocated. Whole-text
// passes over generated code use it instead of building a copy: fresh memory costs far
// more than moving bytes already in use.
void replace_spans(std::string& text, const std::vector<TextSpan>& spans);

// Line anchors are looked up by their last bytes (line feed included): an anchor line
// of at least k_line_key_size bytes has the key of every line it can end.
inline constexpr std::size_t k_line_key_size = 16;
// The last min(size, k_line_key_size) bytes of `line`.
std::string_view line_key(std::string_view line);
// A hash of a line key, well mixed in its high bits; cheap for a full-size key.
std::uint64_t line_key_hash(std::string_view key);

// The first occurrence of each anchor, npos for one that does not occur: one pass over
// the lines of `text` for the anchors that are one line with its line feed (such an
// anchor can only end a line), a search of its own for any other.
std::vector<std::size_t> find_first_of_each(std::string_view text, const std::vector<std::string_view>& anchors);

// The position just after the "}" that closes the "{" at `open`, counting braces;
// none when the text ends first.
std::optional<std::size_t> matching_brace_end(std::string_view text, std::size_t open);

// The compact emitter's scaffolding comments and attributes and its self-assignments
// ("x = x;") dropped, lines joined by "\n" with no line feed after the last.
std::string drop_scaffolding_lines(std::string text);
// Whether `line` assigns a slot to itself: "a = a;" but not "a == a;" or "a = b = a;".
bool is_self_assignment(std::string_view line);

// The parameter list `params` ("sys: &mut SystemState, dt: f32") with an "_" put before
// each name that `body` never mentions as a whole identifier; spacing is kept.
std::string mark_unreferenced_params(std::string_view params, std::string_view body);
// mark_unreferenced_params on the first definitions of the phase functions and the
// step functions.
std::string mark_unused_phase_params(std::string text);

}  // namespace qv
