#include "control/log.h"

#include "base/text.h"

namespace qv {

namespace {

// Only ASCII letters matter to the search. Besides a–z, these are the only characters
// whose full upper-case mapping holds an ASCII letter; every other character maps to
// non-ASCII characters and so, kept as it is, can neither match nor join a match.
std::string_view ascii_upper_form(char32_t c) {
  switch (c) {
    case 0x00DF: return "SS";    // ß
    case 0x0131: return "I";     // dotless i
    case 0x0149: return "\xCA\xBCN";  // ŉ → ʼN
    case 0x017F: return "S";     // long s
    case 0x01F0: return "J\xCC\x8C";  // ǰ → J + combining caron
    case 0x1E96: return "H\xCC\xB1";  // ẖ
    case 0x1E97: return "T\xCC\x88";  // ẗ
    case 0x1E98: return "W\xCC\x8A";  // ẘ
    case 0x1E99: return "Y\xCC\x8A";  // ẙ
    case 0x1E9A: return "A\xCA\xBE";  // ẚ
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return {};
  }
}

std::string upper_for_search(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += (b >= 'a' && b <= 'z') ? static_cast<char>(b - 'a' + 'A') : static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t start = i;
    const std::string_view mapped = ascii_upper_form(next_code_point(s, i));
    if (mapped.empty())
      out.append(s.substr(start, i - start));
    else
      out.append(mapped);
  }
  return out;
}

}  // namespace

bool mentions_error(std::string_view line) {
  const std::string upper = upper_for_search(line);
  return upper.find("ERROR") != std::string::npos || upper.find("FAILED") != std::string::npos ||
         upper.find("WARNING") != std::string::npos;
}

LogEntry make_log_entry(std::string_view text, bool force_error, std::string_view stamp) {
  LogEntry entry;
  if (!text.empty() && text.front() == '#') {
    entry.text.append("# [").append(stamp).append("] ").append(trim(text.substr(1)));
  } else {
    entry.text.append("[").append(stamp).append("] ").append(text);
  }
  entry.is_error = force_error || mentions_error(entry.text);
  return entry;
}

}  // namespace qv
