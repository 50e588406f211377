/*
 * Text helpers over UTF-8 bytes: decoding and encoding, trimming, splitting, case mapping,
 * searching, quoting and picking names out of paths. decode_utf8 is the strict base, and
 * next_code_point wraps it so that scans always advance over malformed input. Functions that
 * return string_view hand out slices of their argument, so the caller must keep those bytes alive.
 * The functions that build new text return a std::string of their own.
 */
#include "base/text.h"

#include <cstdio>
#include <cstring>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace qv {

// Reads one character at pos and moves pos past it only on success. On failure pos stays put, so
// the caller decides how to step over the bad byte. Reaching the end also gives nullopt, so
// callers test for it beforehand to tell the two apart.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return char32_t{b0};
  }
  std::size_t length;
  char32_t c;
  char32_t minimum;
  // The lead byte gives the length, its payload bits and the smallest code point that needs that
  // length. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC, which is above the minimum of 0x800.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 would decode to 0, below 0x80. Surrogates and values
  // past U+10FFFF are not characters either.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += length;
  return c;
}

// Expects i to be inside s. A malformed sequence costs one byte per call, so a truncated E2 82
// yields U+FFFD twice, and a valid character right after a bad byte is still found.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  if (auto c = decode_utf8(s, i)) return *c;
  ++i;
  return 0xFFFD;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Valid input is copied unchanged; otherwise each undecodable byte becomes U+FFFD, three bytes
// long in the output, so the result can outgrow the reserve.
std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, next_code_point(bytes, i));
  return out;
}

// Tells how much of a chunk can be decoded now, leaving out a final character whose remaining
// bytes may still arrive. For "a" followed by E2 82, the lead is at offset 1, two of three bytes
// are present and the result is 1. Bytes that can never become valid are counted in, so waiting
// for more input is not asked for in vain.
std::size_t complete_utf8_length(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // The lead byte of the last character, when it is among the last three bytes.
  std::size_t lead = bytes.size();
  while (lead > 0 && bytes.size() - lead < 3 && (byte(lead - 1) & 0xC0) == 0x80) --lead;
  // Without a lead byte there is nothing to complete. After three continuation bytes even the
  // longest character is finished or malformed.
  if (lead == 0 || bytes.size() - lead >= 3) return bytes.size();
  --lead;
  const unsigned char b0 = byte(lead);
  // Zero stands for ASCII and for bytes that cannot begin a valid character, among them C0, C1 and
  // F5 upwards.
  const std::size_t length = b0 >= 0xC2 && b0 <= 0xDF   ? 2
                             : b0 >= 0xE0 && b0 <= 0xEF ? 3
                             : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                        : 0;
  const std::size_t present = bytes.size() - lead;
  if (length == 0 || present >= length) return bytes.size();
  if (present > 1) {
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char b1 = byte(lead + 1);
    const unsigned char low = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < low || b1 > high) return bytes.size();
  }
  return lead;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// An undecodable byte reads as U+FFFD, which is not whitespace, so trimming stops there and keeps
// it.
std::string_view trim_start(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // ASCII bytes need no decoding.
    if (static_cast<unsigned char>(s[begin]) < 0x80) {
      if (!is_ascii_whitespace(s[begin])) break;
      ++begin;
      continue;
    }
    // Decoding moves the copy j, so begin passes a character only once it is known to be
    // whitespace.
    std::size_t j = begin;
    if (!is_unicode_whitespace(next_code_point(s, j))) break;
    begin = j;
  }
  return s.substr(begin);
}

bool is_plain_identifier(std::string_view text) {
  return !text.empty() && (is_ascii_letter(text.front()) || text.front() == '_') &&
         std::all_of(text.begin() + 1, text.end(), is_ascii_identifier_byte);
}

std::string_view trim(std::string_view s) {
  std::size_t begin = s.size() - trim_start(s).size();
  // Trailing ASCII is trimmed from the back; a non-ASCII byte there is decoded along
  // the text, as only a forward reading splits it into characters reliably.
  std::size_t end = s.size();
  while (end > begin && static_cast<unsigned char>(s[end - 1]) < 0x80 && is_ascii_whitespace(s[end - 1])) --end;
  // The forward scan sets end after the last character that is not whitespace. For "a", C2 A0 and
  // a space, the loop above cuts end from 4 to 3, then the scan sets it to 1.
  if (end > begin && static_cast<unsigned char>(s[end - 1]) >= 0x80) {
    end = begin;
    for (std::size_t i = begin; i < s.size();) {
      if (!is_unicode_whitespace(next_code_point(s, i))) end = i;
    }
  }
  return s.substr(begin, end - begin);
}

// Empty pieces between separators are kept, but one after a final separator is not: "a,,b," gives
// "a", "" and "b". Empty input gives no pieces. The separator must not be empty, as each round has
// to shorten s.
std::vector<std::string_view> split_on(std::string_view s, std::string_view separator) {
  std::vector<std::string_view> pieces;
  while (!s.empty()) {
    const std::size_t end = s.find(separator);
    pieces.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + separator.size());
  }
  return pieces;
}

std::vector<std::string_view> split_trimmed(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The equality admits the empty piece after a trailing separator; setting start to one past the
  // size then ends the loop.
  while (start <= s.size()) {
    std::size_t end = s.find(separator, start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view piece = trim(s.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

// Counts code points rather than bytes, so a cut never splits a character. Names of up to 12 stay
// whole; longer ones become five, two dots and five, again 12: "abcdefghijklm" turns into
// "abcde..ijklm".
std::string abbreviate_name(std::string_view name) {
  std::vector<std::size_t> starts;  // byte offset of each code point
  for (std::size_t i = 0; i < name.size();) {
    starts.push_back(i);
    next_code_point(name, i);
  }
  if (starts.size() <= 12) return std::string(name);
  std::string out(name.substr(0, starts[5]));
  out += "..";
  out += name.substr(starts[starts.size() - 5]);
  return out;
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> words;
  // npos means that no word is open; otherwise start is the offset where the current word began.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const bool ws = is_unicode_whitespace(next_code_point(s, i));
    if (ws && start != std::string_view::npos) {
      words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// Bytes from 0x80 up are untouched, so UTF-8 text stays intact and the length never changes.
std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {

// The C library's Unicode case tables, whatever the process locale is.
locale_t unicode_ctype() {
  // Created once on first use and kept for the life of the process. newlocale may return null,
  // which map_case handles by leaving non-ASCII characters as they are.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

namespace {

// Each character of `s` through the C library's Unicode mapping `map_wide`, with
// `map_ascii` for the ASCII range; invalid bytes are kept.
template <class AsciiMap, class WideMap>
std::string map_case(std::string_view s, AsciiMap map_ascii, WideMap map_wide) {
  // Each code point maps to exactly one other, so mappings that expand into several characters are
  // not made. The byte length can still change, which makes the reserve only an estimate.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(map_ascii(b)));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const auto c = decode_utf8(s, i);
    if (!c) {
      out.push_back(s[start]);
      i = start + 1;
      continue;
    }
    const locale_t loc = unicode_ctype();
    append_utf8(out, loc ? static_cast<char32_t>(map_wide(static_cast<wint_t>(*c), loc)) : *c);
  }
  return out;
}

}  // namespace

std::string to_upper(std::string_view s) {
  return map_case(
      s, [](unsigned char b) { return b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b; },
      [](wint_t c, locale_t loc) { return towupper_l(c, loc); });
}

std::string to_lower(std::string_view s) {
  return map_case(
      s, [](unsigned char b) { return b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b; },
      [](wint_t c, locale_t loc) { return towlower_l(c, loc); });
}

namespace {

// How common a byte is in generated code and text, most common first; bytes not listed
// are rarer than all of these.
constexpr std::string_view k_common_bytes = " etaoinsrlcdu_mphfgybw.()=;,\n0123456789:[]{}*+-/&>x<";

// Maps a byte to its rank in the list above, computed at compile time: space is 0, 'e' is 1, and
// unlisted bytes share the highest rank.
constexpr std::array<unsigned char, 256> k_byte_rarity = [] {
  std::array<unsigned char, 256> rarity{};
  rarity.fill(static_cast<unsigned char>(k_common_bytes.size()));
  for (std::size_t i = 0; i < k_common_bytes.size(); ++i) rarity[static_cast<unsigned char>(k_common_bytes[i])] = static_cast<unsigned char>(i);
  return rarity;
}();

// The position in `pattern` of its rarest byte among the first few, the one memchr
// stops at least often.
std::size_t rarest_byte(std::string_view pattern) {
  // Ties keep the earliest position. In "the_key" the unlisted 'k' wins, giving 4.
  std::size_t best = 0;
  for (std::size_t i = 1; i < std::min<std::size_t>(pattern.size(), 32); ++i)
    if (k_byte_rarity[static_cast<unsigned char>(pattern[i])] > k_byte_rarity[static_cast<unsigned char>(pattern[best])]) best = i;
  return best;
}

}  // namespace

// Returns the offset of the first match at or after from, or npos. An empty pattern matches at
// from itself, even at the end of the text. The checks run in this order so that the subtraction
// cannot wrap.
std::size_t find_text(std::string_view text, std::string_view pattern, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (pattern.empty()) return from;
  if (pattern.size() > text.size() - from) return std::string_view::npos;
  // memchr to the pattern's rarest byte, then a comparison of the whole: memchr runs
  // far faster than a general substring search, and a rare byte seldom stops it.
  const std::size_t pivot = rarest_byte(pattern);
  // One past the last place where the pivot byte can sit with the rest of the pattern still
  // fitting. With 10 bytes of text, a pattern of 4 and pivot 1, end is offset 8, so the last start
  // tried is 6 and memcmp stays in bounds.
  const char* const end = text.data() + text.size() - (pattern.size() - 1 - pivot);
  for (const char* at = text.data() + from + pivot;;) {
    const auto* hit = static_cast<const char*>(std::memchr(at, pattern[pivot], static_cast<std::size_t>(end - at)));
    if (!hit) return std::string_view::npos;
    const char* start = hit - pivot;
    if (std::memcmp(start, pattern.data(), pattern.size()) == 0) return static_cast<std::size_t>(start - text.data());
    at = hit + 1;
  }
}

// A whitespace run containing a line break becomes one space, or nothing at either end of the
// text; a run without a break is kept as it is. So "a \n  b" gives "a b", while "a  b" keeps both
// spaces.
std::string one_line(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_ascii_whitespace(text[i])) {
      out += text[i++];
      continue;
    }
    const std::size_t start = i;
    bool breaks = false;
    for (; i < text.size() && is_ascii_whitespace(text[i]); ++i)
      breaks = breaks || text[i] == '\n' || text[i] == '\r';
    if (!breaks)
      out.append(text, start, i - start);
    else if (start > 0 && i < text.size())
      out += ' ';
  }
  return out;
}

// Matches are taken from left to right without overlap, and inserted text is not searched again:
// replacing "aa" with "b" in "aaa" gives "ba".
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = find_text(s, from, pos);
    // find_text reports an empty pattern as found at pos, so the extra test is what ends the loop
    // and returns s unchanged.
    if (hit == std::string_view::npos || from.empty()) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();)
    if (!decode_utf8(bytes, i)) return false;
  return true;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Takes the last component, skipping empty ones and ".", so "/usr/lib/" and "/usr/lib/." both give
// "lib". A path that ends in ".." or has no component left has no file name.
std::optional<std::string_view> path_file_name(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

// Cuts at the last dot only, so "a.tar.gz" gives "a.tar". A leading dot is part of the name:
// ".profile" stays whole.
std::optional<std::string_view> path_file_stem(std::string_view path) {
  const auto name = path_file_name(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return name;
  return name->substr(0, dot);
}

// Expects a bare file name, not a path. A trailing dot gives an empty extension, which differs
// from nullopt for a name without one.
std::optional<std::string_view> file_name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace qv
