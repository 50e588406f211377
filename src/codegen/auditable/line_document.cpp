#include "codegen/auditable/line_document.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <span>

#include "base/text.h"
#include "codegen/auditable/text_edit.h"

namespace qv {

namespace {

// The line feeds of `text`, found by memchr: far fewer steps than a byte loop.
std::size_t line_feeds(std::string_view text) {
  std::size_t count = 0;
  for (const char* at = text.data(); const void* feed = std::memchr(at, '\n', text.data() + text.size() - at);
       at = static_cast<const char*>(feed) + 1)
    ++count;
  return count;
}

}  // namespace

LineDocument::LineDocument(std::string text, std::size_t room_lines) { reset(std::move(text), room_lines); }

void LineDocument::reset(std::string text, std::size_t room_lines) {
  storage_.clear();
  lines_.clear();
  // Room for the lines the edits replace and add, with a quarter to spare. Not more:
  // the allocator maps the largest blocks afresh on every request, and fresh memory
  // costs far more than the lines written into it.
  const std::size_t count = line_feeds(text) + room_lines;
  lines_.reserve(count + count / 4 + 16);
  buckets_.assign(std::bit_ceil(count + 16), k_none);
  indexed_ = 0;
  size_ = 0;
  lines_.push_back(Line{nullptr, 0, 0, k_head, k_tail});
  lines_.push_back(Line{nullptr, std::numeric_limits<std::uint64_t>::max(), 0, k_head, k_tail});
  link_lines(k_head, k_tail, storage_.emplace_back(std::move(text)));
}

bool LineDocument::is_line_anchor(std::string_view anchor) { return anchor.ends_with('\n'); }

std::string LineDocument::text(std::size_t room_fraction) const {
  std::string out;
  out.reserve(size_ + (room_fraction == 0 ? 0 : size_ / room_fraction));
  // Lines that follow each other in their storage are copied as one run.
  const char* run = nullptr;
  std::size_t run_size = 0;
  for (std::uint32_t at = lines_[k_head].next; at != k_tail; at = lines_[at].next) {
    const Line& line = lines_[at];
    if (line.data != run + run_size) {
      out.append(run, run_size);
      run = line.data;
      run_size = 0;
    }
    run_size += line.size;
  }
  out.append(run, run_size);
  return out;
}

// The string edit finds what the index cannot (an anchor that does not end in a line
// feed), or fails with its message.
template <class Edit>
Status LineDocument::edit_whole_text(Edit edit, std::string_view anchor, std::string_view insert) {
  std::string whole = text();
  if (Status done = edit(whole, anchor, insert); !done) return done;
  reset(std::move(whole));
  return ok_status();
}

Status LineDocument::splice_before(std::string_view marker, std::string insert) {
  const std::optional<Match> match = is_line_anchor(marker) ? find_first(marker) : std::nullopt;
  if (!match) return edit_whole_text(splice_before_in, marker, insert);
  const std::string_view line = lines_[match->first].text();
  if (match->offset == 0 && insert.ends_with('\n')) {
    // Whole lines before a whole line: the marker's line stays as it is.
    link_lines(lines_[match->first].prev, match->first, storage_.emplace_back(std::move(insert)));
    return ok_status();
  }
  std::string text(line.substr(0, match->offset));
  text.append(insert).append(line.substr(match->offset));
  replace_span(match->first, match->first, std::move(text));
  return ok_status();
}

Status LineDocument::splice_before(std::string_view marker, std::vector<std::string> inserts) {
  const bool whole_lines = std::ranges::all_of(inserts, [](const std::string& t) { return t.empty() || t.ends_with('\n'); });
  const std::optional<Match> match = whole_lines && is_line_anchor(marker) ? find_first(marker) : std::nullopt;
  if (!match || match->offset != 0) {
    std::string joined;
    for (const std::string& t : inserts) joined += t;
    return splice_before(marker, std::move(joined));
  }
  std::vector<std::string_view> texts;
  texts.reserve(inserts.size());
  for (std::string& t : inserts)
    if (!t.empty()) texts.push_back(storage_.emplace_back(std::move(t)));
  link_lines(lines_[match->first].prev, match->first, texts);
  return ok_status();
}

Status LineDocument::splice_after(std::string_view marker, std::string_view insert) {
  const std::optional<Match> match = is_line_anchor(marker) ? find_first(marker) : std::nullopt;
  if (!match) return edit_whole_text(splice_after_in, marker, insert);
  std::string text(lines_[match->last].text());
  text.append(insert);
  replace_span(match->last, match->last, std::move(text));
  return ok_status();
}

Status LineDocument::replace_line(std::string_view expected, std::string_view replacement) {
  const std::optional<Match> match = is_line_anchor(expected) ? find_first(expected) : std::nullopt;
  if (!match) return edit_whole_text(replace_line_in, expected, replacement);
  std::string text(lines_[match->first].text().substr(0, match->offset));
  text.append(replacement);
  replace_span(match->first, match->last, std::move(text));
  return ok_status();
}

void LineDocument::replace_all(std::string_view from, std::string_view to) {
  if (from.empty()) return;
  if (from.find('\n') != from.size() - 1) {
    reset(qv::replace_all(text(), from, to));
    return;
  }
  // One line feed, at the end: every occurrence is the tail of its own line. Later
  // lines first, so a replacement that joins the next line joins it replaced.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hits;
  for_each_ending_with(from, [&](std::uint32_t line) { hits.emplace_back(lines_[line].order, line); });
  std::ranges::sort(hits, std::greater<>());
  for (const auto& [order, line] : hits) {
    std::string text(lines_[line].text().substr(0, lines_[line].size - from.size()));
    text.append(to);
    replace_span(line, line, std::move(text));
  }
}

void LineDocument::erase_lines(std::string_view line) {
  if (!is_line_anchor(line)) return;
  std::vector<std::uint32_t> hits;
  for_each_ending_with(line, [&](std::uint32_t at) {
    if (lines_[at].size == line.size()) hits.push_back(at);
  });
  for (std::uint32_t at : hits) replace_span(at, at, {});
}

template <class Visit>
void LineDocument::for_each_ending_with(std::string_view first_line, Visit visit) {
  if (first_line.size() < k_line_key_size) {
    for (std::uint32_t at = lines_[k_head].next; at != k_tail; at = lines_[at].next)
      if (lines_[at].text().ends_with(first_line)) visit(at);
    return;
  }
  // Dead lines are dropped from the entry as they are met.
  const std::string_view key = line_key(first_line);
  std::uint32_t* link = &bucket_of(key);
  while (*link != k_none) {
    Line& line = lines_[*link];
    if (!line.live()) {
      *link = line.next_same;
      continue;
    }
    const std::uint32_t at = *link;
    link = &line.next_same;
    if (line.text().ends_with(first_line)) visit(at);
  }
}

std::optional<LineDocument::Match> LineDocument::find_first(std::string_view anchor) {
  const std::size_t first_end = anchor.find('\n') + 1;
  const std::string_view first_line = anchor.substr(0, first_end), rest = anchor.substr(first_end);
  std::optional<Match> best;
  for_each_ending_with(first_line, [&](std::uint32_t at) {
    if (best && lines_[at].order > lines_[best->first].order) return;
    std::uint32_t last = at;
    if (!matches_rest(at, rest, last)) return;
    best = Match{at, last, lines_[at].size - first_line.size()};
  });
  return best;
}

bool LineDocument::matches_rest(std::uint32_t line, std::string_view rest, std::uint32_t& last) const {
  last = line;
  while (!rest.empty()) {
    const std::uint32_t next = lines_[last].next;
    if (next == k_tail) return false;
    const std::size_t end = rest.find('\n') + 1;
    if (lines_[next].text() != rest.substr(0, end)) return false;
    rest.remove_prefix(end);
    last = next;
  }
  return true;
}

void LineDocument::replace_span(std::uint32_t first, std::uint32_t last, std::string text) {
  const std::uint32_t prev = lines_[first].prev;
  std::uint32_t next = lines_[last].next;
  for (std::uint32_t at = first;;) {
    const std::uint32_t following = lines_[at].next;
    lines_[at].prev = k_none;
    size_ -= lines_[at].size;
    if (at == last) break;
    at = following;
  }
  if (!text.empty() && !text.ends_with('\n') && next != k_tail) {
    text.append(lines_[next].text());
    const std::uint32_t following = lines_[next].next;
    lines_[next].prev = k_none;
    size_ -= lines_[next].size;
    next = following;
  }
  lines_[prev].next = next;
  lines_[next].prev = prev;
  if (!text.empty()) link_lines(prev, next, storage_.emplace_back(std::move(text)));
}

void LineDocument::link_lines(std::uint32_t prev, std::uint32_t next, std::string_view text) {
  link_lines(prev, next, std::span(&text, 1));
}

void LineDocument::link_lines(std::uint32_t prev, std::uint32_t next, std::span<const std::string_view> texts) {
  // No more lines than bytes: the room is shared out by the bytes, which needs no
  // counting pass over the texts.
  std::size_t bound = 0;
  for (std::string_view text : texts) bound += text.size();
  if (bound == 0) return;
  if (lines_[next].order - lines_[prev].order <= bound) relabel();
  // The lines take at most the middle half of the room, which leaves a quarter of it on
  // either side: inserts repeated at one place, before or after the last, quarter it
  // each time instead of dividing it by their size.
  const std::uint64_t room = lines_[next].order - lines_[prev].order;
  std::uint64_t step = room / (2 * (bound + 1));
  if (step == 0) step = room / (bound + 1);
  std::uint64_t order = lines_[prev].order + (room - step * (bound - 1)) / 2 - step;
  std::uint32_t before = prev;
  for (std::string_view text : texts) {
    for (std::size_t begin = 0; begin < text.size();) {
      const std::size_t feed = text.find('\n', begin);
      const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
      const auto at = static_cast<std::uint32_t>(lines_.size());
      order += step;
      lines_.push_back(Line{text.data() + begin, order, static_cast<std::uint32_t>(end - begin), before, next});
      lines_[before].next = at;
      index_line(at);
      before = at;
      begin = end;
    }
    size_ += text.size();
  }
  lines_[next].prev = before;
}

void LineDocument::index_line(std::uint32_t line) {
  std::uint32_t& head = bucket_of(line_key(lines_[line].text()));
  lines_[line].next_same = head;
  head = line;
  if (++indexed_ > 2 * buckets_.size()) grow_index();
}

std::uint32_t& LineDocument::bucket_of(std::string_view key) {
  // The hash's high bits: its low ones mix only the last bytes of the key.
  return buckets_[line_key_hash(key) >> (64 - std::bit_width(buckets_.size() - 1))];
}

void LineDocument::grow_index() {
  buckets_.assign(buckets_.size() * 2, k_none);
  indexed_ = 0;
  for (std::uint32_t at = lines_[k_head].next; at != k_tail; at = lines_[at].next) {
    std::uint32_t& head = bucket_of(line_key(lines_[at].text()));
    lines_[at].next_same = head;
    head = at;
    ++indexed_;
  }
}

void LineDocument::relabel() {
  std::uint64_t order = 0;
  // Spread over the whole range: the more room between lines, the rarer this is.
  const std::uint64_t step = std::numeric_limits<std::uint64_t>::max() / (lines_.size() + 1);
  for (std::uint32_t at = lines_[k_head].next; at != k_tail; at = lines_[at].next) lines_[at].order = order += step;
}

}  // namespace qv
