/*
 * Edits generated Rust text at exact anchors, and tidies it by dropping leftover lines and marking
 * unused parameters. The in-place edits share one pattern: find the anchor, fail before touching
 * the text when it is absent, otherwise insert or replace; the copying forms run the same
 * functions on a copy. For many anchors at once, find_first_of_each gives positions, while
 * replace_spans applies many replacements in one sweep if they come in text order. The clean-up
 * passes scan for lines, braces and identifiers without parsing the language, so they depend on
 * how the generated text is laid out.
 */
#include "codegen/auditable/text_edit.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "base/text.h"

namespace qv {

namespace {

bool is_identifier_char(char32_t c) { return c == U'_' || is_alphanumeric(c); }

// `trim(text)`, without decoding when what is left starts and ends in plain ASCII.
std::string_view trim_plain(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ascii_whitespace(text[begin])) ++begin;
  while (end > begin && is_ascii_whitespace(text[end - 1])) --end;
  // A non-ASCII byte at either edge may belong to a multi-byte space that the ASCII loops cannot
  // recognise, so the decoding trim takes over. Blank text leaves begin equal to end and comes
  // back empty.
  if (begin < end && (static_cast<unsigned char>(text[begin]) >= 0x80 || static_cast<unsigned char>(text[end - 1]) >= 0x80))
    return trim(text);
  return text.substr(begin, end - begin);
}

// The character that ends just before byte `pos` (a UTF-8 sequence read backwards).
char32_t code_point_before(std::string_view text, std::size_t pos) {
  // Needs `pos` above zero. Steps back over continuation bytes to the lead byte, four bytes at
  // most, so malformed input cannot send it far: for the bytes C3 A9 ending at `pos` 2 it stops at
  // 0 and decodes from there.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return next_code_point(text, start);
}

// Whether an identifier character ends just before byte `pos` / starts at it; plain
// ASCII needs no decoding.
bool identifier_before(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos - 1]);
  return byte < 0x80 ? is_ascii_identifier_byte(text[pos - 1]) : is_identifier_char(code_point_before(text, pos));
}
bool identifier_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  return byte < 0x80 ? is_ascii_identifier_byte(text[pos]) : is_identifier_char(next_code_point(text, pos));
}

// Whether `name` occurs in `body` with no identifier character on either side.
bool mentions_identifier(std::string_view body, std::string_view name) {
  // The search restarts one byte after a rejected hit, so a later whole-word use is still found:
  // for "dt" in "dt2 + dt" the hit at 0 fails because "2" follows, and the one at 6 counts.
  for (std::size_t at = find_text(body, name); at != std::string_view::npos; at = find_text(body, name, at + 1)) {
    const std::size_t end = at + name.size();
    if (at > 0 && identifier_before(body, at)) continue;
    if (end < body.size() && identifier_at(body, end)) continue;
    return true;
  }
  return false;
}

bool is_scaffolding(std::string_view line) {
  const std::string_view text = trim_start(line);
  // Every scaffolding line is a comment or an attribute.
  if (!text.starts_with('/') && !text.starts_with('#')) return false;
  static constexpr std::array<std::string_view, 4> exact = {
      "#[allow(unused_variables)]", "#[allow(unused_variables, unused_mut)]", "// --- AST Initialization ---",
      "// --- Prime Phase (Output Pre-seed) ---"};
  static constexpr std::array<std::string_view, 5> prefixes = {"// --- Evaluation Phase", "// Init for ",
                                                                "// PreStep: ", "// PostStep: ", "// Block: "};
  for (std::string_view e : exact)
    if (text == e) return true;
  for (std::string_view p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

}  // namespace

Status splice_before_in(std::string& text, std::string_view marker, std::string_view insert) {
  const std::size_t at = find_text(text, marker);
  if (at == std::string::npos) return fail("auditable emitter: missing marker for splice-before: " + debug_quoted(marker));
  text.insert(at, insert);
  return ok_status();
}

Status splice_after_in(std::string& text, std::string_view marker, std::string_view insert) {
  const std::size_t at = find_text(text, marker);
  if (at == std::string::npos) return fail("auditable emitter: missing marker for splice-after: " + debug_quoted(marker));
  text.insert(at + marker.size(), insert);
  return ok_status();
}

Status replace_line_in(std::string& text, std::string_view expected, std::string_view replacement) {
  const std::size_t at = find_text(text, expected);
  if (at == std::string::npos)
    return fail("auditable emitter: missing line for in-place replacement.\nexpected to find: " +
                debug_quoted(expected) + "\n(the Compact emitter probably changed shape; bridge needs updating)");
  // An empty replacement deletes the matched text; the line feed goes with it when `expected`
  // includes one.
  text.replace(at, expected.size(), replacement);
  return ok_status();
}

namespace {

// The copying form of an in-place edit.
template <class Edit>
Result<std::string> edited(std::string_view text, Edit edit, std::string_view anchor, std::string_view insert) {
  std::string out;
  // Room for text plus insert is enough for each of the three edits, since a replacement also
  // removes `expected`.
  out.reserve(text.size() + insert.size());
  out.append(text);
  if (Status done = edit(out, anchor, insert); !done) return done.failure();
  return out;
}

}  // namespace

Result<std::string> splice_before(std::string_view text, std::string_view marker, std::string_view insert) {
  return edited(text, splice_before_in, marker, insert);
}

Result<std::string> splice_after(std::string_view text, std::string_view marker, std::string_view insert) {
  return edited(text, splice_after_in, marker, insert);
}

Result<std::string> replace_line(std::string_view text, std::string_view expected, std::string_view replacement) {
  return edited(text, replace_line_in, expected, replacement);
}

void replace_spans(std::string& text, const std::vector<TextSpan>& spans) {
  // Written front to back, the text never overtakes what is still to be read once it
  // starts `lead` bytes further on, `lead` being the most any prefix of the spans grows.
  std::ptrdiff_t growth = 0, lead = 0;
  // Example: replacing 1 byte by 3 and later 4 bytes by 1 takes growth to 2 and then to -1, so
  // lead is 2: a 10-byte text is widened to 12 and ends at 9.
  for (const TextSpan& s : spans) {
    growth += static_cast<std::ptrdiff_t>(s.replacement.size()) - static_cast<std::ptrdiff_t>(s.end - s.begin);
    lead = std::max(lead, growth);
  }
  const std::size_t size = text.size(), shift = static_cast<std::size_t>(lead);
  if (shift > 0) {
    text.resize(size + shift);
    std::char_traits<char>::move(text.data() + shift, text.data(), size);
  }
  char* data = text.data();
  std::size_t write = 0, read = 0;
  for (const TextSpan& s : spans) {
    // Source and destination can overlap here, hence move; the replacement lies outside the text,
    // so copy will do for it. Spans out of order would make the unsigned s.begin - read wrap
    // around.
    std::char_traits<char>::move(data + write, data + shift + read, s.begin - read);
    write += s.begin - read;
    std::char_traits<char>::copy(data + write, s.replacement.data(), s.replacement.size());
    write += s.replacement.size();
    read = s.end;
  }
  std::char_traits<char>::move(data + write, data + shift + read, size - read);
  text.resize(write + size - read);
}

std::string_view line_key(std::string_view line) {
  return line.substr(line.size() - std::min(line.size(), k_line_key_size));
}

std::uint64_t line_key_hash(std::string_view key) {
  // A shorter key would make the second read below run past its end, so it takes the standard hash
  // instead.
  if (key.size() != k_line_key_size) return std::hash<std::string_view>{}(key) * 0x9E3779B97F4A7C15;
  std::uint64_t head = 0, tail = 0;
  // Two 8-byte halves cover the 16 bytes exactly; memcpy because a key may start at any address.
  // The multiplications push differences into the high bits, which key_filter_bit keeps.
  std::memcpy(&head, key.data(), sizeof head);
  std::memcpy(&tail, key.data() + k_line_key_size - sizeof tail, sizeof tail);
  return ((head * 0x9E3779B97F4A7C15) ^ tail) * 0xC2B2AE3D27D4EB4F;
}

namespace {

// Sets the filter's size: 12 bits give 4096 entries, and key_filter_bit shifts the hash right by
// 52 to land in 0 to 4095.
constexpr std::size_t k_key_filter_bits = 12;

// A bit for a full-size line key, cheaper than the map's hash.
std::size_t key_filter_bit(std::string_view key) { return line_key_hash(key) >> (64 - k_key_filter_bits); }

}  // namespace

std::vector<std::size_t> find_first_of_each(std::string_view text, const std::vector<std::string_view>& anchors) {
  std::vector<std::size_t> found(anchors.size(), std::string_view::npos);
  // Line anchors by their key, which every line they end shares.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const std::string_view a = anchors[i];
    // A line anchor fills a whole key and has its first line feed as its last byte, so an
    // occurrence must end exactly where a line ends. Shorter or multi-line anchors go to the
    // separate search.
    if (a.size() >= k_line_key_size && a.find('\n') == a.size() - 1)
      by_key[line_key(a)].push_back(i);
    else
      found[i] = find_text(text, a);
  }
  std::size_t left = 0;
  std::bitset<std::size_t{1} << k_key_filter_bits> filter;  // most lines are ruled out by it without the map
  for (const auto& [key, list] : by_key) {
    left += list.size();
    filter.set(key_filter_bit(key));
  }
  for (std::size_t begin = 0; begin < text.size() && left > 0;) {
    const std::size_t feed = text.find('\n', begin);
    if (feed == std::string_view::npos) break;
    const std::size_t end = feed + 1;
    // A line under 16 bytes, feed included, is too short for a line anchor. A set filter bit may
    // come from another key, so the map lookup decides.
    if (end - begin >= k_line_key_size && filter.test(key_filter_bit(text.substr(end - k_line_key_size, k_line_key_size)))) {
      const auto bucket = by_key.find(line_key(text.substr(begin, end - begin)));
      if (bucket != by_key.end())
        for (std::size_t i : bucket->second)
          if (found[i] == std::string_view::npos && text.substr(begin, end - begin).ends_with(anchors[i])) {
            // The key proves just the last 16 bytes, hence the ends_with test of the whole anchor,
            // which may begin mid-line: a line ending at 140 with a 30-byte anchor records 110. A
            // slot already filled is left alone, which keeps the first occurrence.
            found[i] = end - anchors[i].size();
            --left;
          }
    }
    begin = end;
  }
  return found;
}

std::optional<std::size_t> matching_brace_end(std::string_view text, std::size_t open) {
  // From "}" to "}" by memchr, with the "{"s between counted the same way: braces are
  // sparse in code, and a byte-by-byte loop is what a long body would cost.
  const auto next = [&](char c, std::size_t from, std::size_t to) {
    const void* at = std::memchr(text.data() + from, c, to - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : to;
  };
  // Depth is right only if `open` points at a "{". For "{a{b}c}" and open 0, the first "}" at 4
  // has two "{" before it, leaving depth 1; the next at 6 brings it to 0 and the result is 7.
  // Braces inside strings and comments count like the rest.
  long depth = 0;
  for (std::size_t from = std::min(open, text.size()); from < text.size();) {
    const std::size_t close = next('}', from, text.size());
    for (std::size_t at = next('{', from, close); at < close; at = next('{', at + 1, close)) ++depth;
    if (close == text.size()) break;
    if (--depth == 0) return close + 1;
    from = close + 1;
  }
  return std::nullopt;
}

bool is_self_assignment(std::string_view line) {
  // Most lines end in plain ASCII other than ";" or hold no "=": no need to trim them.
  std::size_t last = line.size();
  while (last > 0 && is_ascii_whitespace(line[last - 1])) --last;
  if (last > 0 && static_cast<unsigned char>(line[last - 1]) < 0x80 && line[last - 1] != ';') return false;
  if (line.find('=') == std::string_view::npos) return false;
  const std::string_view text = trim_plain(line);
  if (!text.ends_with(';')) return false;
  const std::string_view statement = text.substr(0, text.size() - 1);
  // One "=" that is not part of "==", ">=", "<=", "!=", "+=", "-=", "*=" or "/=".
  const std::size_t eq = statement.find('=');
  if (eq == std::string_view::npos || statement.find('=', eq + 1) != std::string_view::npos) return false;
  if (eq > 0 && std::string_view("<>!+-*/").find(statement[eq - 1]) != std::string_view::npos) return false;
  const std::string_view target = trim_plain(statement.substr(0, eq));
  const std::string_view source = trim_plain(statement.substr(eq + 1));
  // Compares both sides as written, so "let x = x;" is not a self-assignment: "let x" differs from
  // "x".
  return !target.empty() && target == source;
}

std::string drop_scaffolding_lines(std::string text) {
  // Compacted in place: the kept text never runs ahead of the text read.
  std::size_t write = 0;
  // Tracks whether a line was kept, since `write` is still 0 after a kept empty first line and
  // cannot tell when a separator is due.
  bool first = true;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t feed = text.find('\n', begin);
    const std::size_t end = feed == std::string::npos ? text.size() : feed;
    std::string_view line = std::string_view(text).substr(begin, end - begin);
    // Advanced before the `continue` below, so a dropped line is still passed over.
    begin = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_scaffolding(line) || is_self_assignment(line)) continue;
    if (!first) text[write++] = '\n';
    std::char_traits<char>::move(text.data() + write, line.data(), line.size());
    write += line.size();
    first = false;
  }
  text.resize(write);
  return text;
}

std::string mark_unreferenced_params(std::string_view params, std::string_view body) {
  struct Param {
    std::string_view piece, name;
    bool mentioned = true;
  };
  std::vector<Param> list;
  for (std::string_view piece : split_on(params, ",")) {
    const std::string_view trimmed = trim(piece);
    const std::size_t colon = trimmed.find(':');
    const std::string_view name = colon == std::string_view::npos ? std::string_view() : trim(trimmed.substr(0, colon));
    // A piece without a colon, such as "&mut self", has no name and counts as mentioned, as does a
    // name that already starts with "_"; both are copied unchanged.
    list.push_back({piece, name, name.empty() || name.starts_with('_')});
  }
  for (Param& p : list)
    if (!p.mentioned) p.mentioned = mentions_identifier(body, p.name);
  std::string out;
  out.reserve(params.size() + 8);
  bool first = true;
  for (const Param& p : list) {
    if (!first) out += ',';
    first = false;
    if (p.mentioned) {
      out.append(p.piece);
      continue;
    }
    // Puts the "_" after the leading blanks: " dt: f32" has lead 1 and becomes " _dt: f32".
    const std::size_t lead = p.piece.size() - trim_start(p.piece).size();
    out.append(p.piece.substr(0, lead)).append("_").append(p.piece.substr(lead));
  }
  // split_on yields no piece after a final separator; keep the comma.
  if (params.ends_with(',')) out += ',';
  return out;
}

std::string mark_unused_phase_params(std::string text) {
  static constexpr std::array<std::string_view, 8> k_phases = {
      "initialization", "pre_step", "evaluate_derivatives", "update_output", "post_step", "begin_step", "end_step",
      "step"};
  constexpr std::string_view k_fn = "pub fn ";
  // The first "pub fn {name}(" of each, found in one search for "pub fn ".
  std::array<std::size_t, k_phases.size()> heads;
  heads.fill(std::string::npos);
  std::size_t left = k_phases.size();
  for (std::size_t at = find_text(text, k_fn); at != std::string::npos && left > 0; at = find_text(text, k_fn, at + 1)) {
    const std::string_view name = std::string_view(text).substr(at + k_fn.size());
    // Requiring "(" right after the name keeps "step" from claiming a longer name that merely
    // starts with it; a head is the offset just past that "(".
    for (std::size_t i = 0; i < k_phases.size(); ++i)
      if (heads[i] == std::string::npos && name.starts_with(k_phases[i]) && name.substr(k_phases[i].size()).starts_with('(')) {
        heads[i] = at + k_fn.size() + k_phases[i].size() + 1;
        --left;
      }
  }
  for (std::size_t i = 0; i < k_phases.size(); ++i) {
    const std::size_t params_begin = heads[i];
    if (params_begin == std::string::npos) continue;
    const std::size_t params_end = text.find(')', params_begin);
    if (params_end == std::string::npos) continue;
    const std::size_t open = text.find('{', params_end);
    if (open == std::string::npos) continue;
    const std::size_t close = matching_brace_end(text, open).value_or(text.size());
    const std::string_view all(text);
    // Built as its own string before the replace, because both arguments are views into `text`,
    // which the replace changes.
    const std::string marked = mark_unreferenced_params(all.substr(params_begin, params_end - params_begin),
                                                        all.substr(open, close - open));
    // Lists are handled in k_phases order, which need not be text order, so heads further on must
    // shift by the growth: one added "_" moves them by 1. Absent heads hold npos, which is greater
    // than any offset and has to be skipped explicitly.
    text.replace(params_begin, params_end - params_begin, marked);
    // The heads after this list moved with it.
    for (std::size_t& head : heads)
      if (head != std::string::npos && head > params_begin) head = head + marked.size() - (params_end - params_begin);
  }
  return text;
}

}  // namespace qv
