// A generated text edited many times at anchors of whole lines.
//
// The edits mean exactly what the string edits of text_edit.h mean: an anchor is found
// at its first occurrence anywhere in the text, also as the tail of a longer line. An
// anchor that ends in a line feed can only end where a line ends, so the document keeps
// the text as a list of lines with an index by each line's last bytes: finding an
// anchor looks at the few lines that end the same way instead of scanning the text, and
// an edit relinks lines instead of moving the text behind it. Anchors that do not end in
// a line feed take the string path on the whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

class LineDocument {
 public:
  // `room_lines`: about how many lines the edits will add, so that the line list and
  // its index are made once at their final size rather than grown step by step.
  explicit LineDocument(std::string text, std::size_t room_lines = 0);

  // `insert` placed right before / right after the first `marker`.
  Status splice_before(std::string_view marker, std::string insert);
  Status splice_after(std::string_view marker, std::string_view insert);
  // The texts placed right before the first `marker`, in order: the same as splicing
  // their concatenation, without making it.
  Status splice_before(std::string_view marker, std::vector<std::string> inserts);
  // The first occurrence of `expected` replaced by `replacement`.
  Status replace_line(std::string_view expected, std::string_view replacement);
  // Every occurrence of `from` replaced by `to`, as `replace_all` on the text does.
  void replace_all(std::string_view from, std::string_view to);
  // Every line that is exactly `line` (line feed included) removed.
  void erase_lines(std::string_view line);

  // The text, with room for a further size/`room_fraction` bytes when that is given.
  std::string text(std::size_t room_fraction = 0) const;

 private:
  static constexpr std::uint32_t k_none = 0xFFFFFFFF;
  static constexpr std::uint32_t k_head = 0, k_tail = 1;
  // Kept small: a document holds one per line and touching fresh memory is what an
  // emission mostly pays for.
  struct Line {
    const char* data = nullptr;
    std::uint64_t order = 0;  // increases along the text
    std::uint32_t size = 0;
    std::uint32_t prev = 0, next = 0;  // prev is k_none once the line is gone
    std::uint32_t next_same = k_none;  // the next line of the same index entry
    std::string_view text() const { return {data, size}; }
    bool live() const { return prev != k_none; }
  };
  struct Match {
    std::uint32_t first = 0, last = 0;  // the lines the anchor covers
    std::size_t offset = 0;             // where it starts in the first
  };

  void reset(std::string text, std::size_t room_lines = 0);
  static bool is_line_anchor(std::string_view anchor);
  template <class Edit>
  Status edit_whole_text(Edit edit, std::string_view anchor, std::string_view insert);
  std::optional<Match> find_first(std::string_view anchor);
  bool matches_rest(std::uint32_t line, std::string_view rest, std::uint32_t& last) const;
  // Lines whose text ends with `first_line`, through the index where its key is long
  // enough; `visit` is called with each live one.
  template <class Visit>
  void for_each_ending_with(std::string_view first_line, Visit visit);
  // Lines `first`…`last` replaced by `text`; a text that does not end in a line feed
  // joins the line after it.
  void replace_span(std::uint32_t first, std::uint32_t last, std::string text);
  void link_lines(std::uint32_t prev, std::uint32_t next, std::string_view text);
  // The lines of `texts`, in order, between `prev` and `next`.
  void link_lines(std::uint32_t prev, std::uint32_t next, std::span<const std::string_view> texts);
  void index_line(std::uint32_t line);
  std::uint32_t& bucket_of(std::string_view key);
  void grow_index();
  void relabel();

  std::deque<std::string> storage_;  // every text a line views; never shrinks
  std::vector<Line> lines_;
  // The index: per hash bucket of line keys, the first line of a chain through
  // `next_same`; lines of other keys in the chain fail the match and are passed over.
  std::vector<std::uint32_t> buckets_;
  std::size_t indexed_ = 0;
  std::size_t size_ = 0;  // bytes of the live lines
};

}  // namespace qv
