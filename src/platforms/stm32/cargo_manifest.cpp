#include "platforms/stm32/cargo_manifest.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/text.h"
#include "service/toolchain.h"  // parse_rust_version

// toml++ as a header-only library, in this file alone, reporting errors as values. Its
// assertions stay on in every build: with NDEBUG they become assumptions, and a parser
// state they rule out would go on undefined instead of stopping.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#ifdef NDEBUG
#define QV_TOML_NDEBUG
#undef NDEBUG
#endif
#include <cassert>
#include <toml++/toml.h>
#ifdef QV_TOML_NDEBUG
#define NDEBUG
#include <cassert>
#undef QV_TOML_NDEBUG
#endif

namespace qv {

namespace {

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// Where the parser's line and column positions stand in the text's bytes. Columns
// count characters.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {
    starts_.push_back(text.starts_with(k_byte_order_mark) ? k_byte_order_mark.size() : 0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  // The first byte of `line` (1-based); the text's end past its last line.
  std::size_t start(std::size_t line) const { return line >= 1 && line <= starts_.size() ? starts_[line - 1] : text_.size(); }
  std::size_t offset(const toml::source_position& p) const { return offset(p.line, p.column); }
  std::size_t offset(std::size_t line, std::size_t column) const {
    std::size_t at = start(line);
    for (std::size_t c = 1; c < column && at < text_.size() && text_[at] != '\n'; ++c) next_code_point(text_, at);
    return at;
  }
  std::string_view text() const { return text_; }
  bool is_blank(std::size_t line) const {
    const std::size_t from = start(line);
    return trim(text_.substr(from, start(line + 1) - from)).empty();
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

Failure parse_failure(std::string_view reason, std::size_t line, std::size_t column) {
  return fail("Cargo.toml does not parse: " + std::string(reason) + " (line " + std::to_string(line) + ", column " +
              std::to_string(column) + ")");
}

bool is_bare_key_byte(char c) { return is_ascii_identifier_byte(c) || c == '-'; }

// Where toml++ 3.3.0 would break an assumption it holds, on input of ASCII alone (see
// parser_input): its assertions, and its recursion. Read against the parser, these are
// all that such text can reach, and none is valid TOML.
enum class Trap : std::uint8_t {
  header_name,            // a table header whose name begins with neither a bare key nor a quote
  brace_in_array,         // a "}" where an array expects a value
  date_and_digit,         // the look-ahead for a time after a date runs past the value's end
  date_with_underscores,  // ... or steps back over more characters than the reader keeps
  time_missing,           // a date and time whose "T" no digit follows
  too_deep,               // tables and arrays nested deeper than its recursion can go
};
struct ParserTrap {
  std::size_t at;
  Trap trap;
};

// Tables and arrays nested deeper are refused: the parser and the edits walk them
// recursively, and 15,000 levels overflow the stack of a sanitizer build.
constexpr std::size_t k_max_depth = 256;

// The characters the parser can step back over, and so look ahead over.
constexpr std::size_t k_look_ahead = 127;

bool is_value_end(char c) {
  return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r') || c == ']' || c == '}' || c == ',' || c == '#';
}

// The parser tells a value's type by looking ahead from its first character to the
// value's end, over at most the 127 characters it can step back over, noting which
// characters it met. When those are ten digits and "-" with "-" fifth and eighth (a
// date; underscores are passed over) and a space follows, it looks further for a date
// and time: past the value's end when one digit and the end follow the space, and
// beyond the characters it keeps when underscores drew the date out to 125 or more.
std::optional<Trap> date_look_ahead_trap(std::string_view text, std::size_t at) {
  if (!is_ascii_digit(text[at])) return std::nullopt;
  const bool begins_zero = text[at] == '0';
  std::string chars;  // the look-ahead's characters, underscores left out
  bool minus = false, other = false;  // other: a character no date holds
  std::size_t i = at;
  do {
    const char c = text[i];
    if (c != '_') {
      chars += c;
      const char lower = static_cast<char>(c | 0x20);
      if (c == '-') {
        minus = true;
      } else if (c == '+' || c == '.' || c == ':' || lower == 't' || lower == 'z') {
        other = true;
      } else if (is_ascii_letter(c) && (lower == 'b' || lower == 'o' || lower == 'x')) {
        other = other || (chars.size() == 2 && begins_zero);
      } else if (lower == 'e' && is_ascii_letter(c)) {
        other = other || (chars.size() > 1 && !minus);
      }
    }
    ++i;
  } while (i - at < k_look_ahead && i < text.size() && !is_value_end(text[i]));
  if (other || !minus || chars.size() != 10 || chars[4] != '-' || chars[7] != '-') return std::nullopt;
  if (i >= text.size() || text[i] != ' ') return std::nullopt;
  // Over the space, and over a digit after it, to the end of what follows that.
  std::size_t j = i + 1;
  if (j < text.size() && is_ascii_digit(text[j])) {
    ++j;
    if (j < text.size() && is_value_end(text[j])) return Trap::date_and_digit;
    while (j < text.size()) {  // at least one character
      ++j;
      if (j - at >= k_look_ahead || j >= text.size() || is_value_end(text[j])) break;
    }
  }
  // The parser steps back from the furthest character it read to the value's first.
  return j - at > k_look_ahead ? std::optional(Trap::date_with_underscores) : std::nullopt;
}

// A date, "T" (or "t") and no digit, in a value the parser takes for a date and time
// (its every form holds a ":" within the look-ahead): it reads the time from there
// without looking.
bool time_missing(std::string_view text, std::size_t at) {
  if (text.size() - at < 12) return false;
  for (std::size_t k = 0; k < 10; ++k)
    if (k == 4 || k == 7 ? text[at + k] != '-' : !is_ascii_digit(text[at + k])) return false;
  if ((text[at + 10] != 'T' && text[at + 10] != 't') || is_ascii_digit(text[at + 11])) return false;
  for (std::size_t j = at + 11; j < text.size() && j - at < k_look_ahead && !is_value_end(text[j]); ++j)
    if (text[j] == ':') return true;
  return false;
}

// Scans the text as the parser reads it, following valid TOML exactly: past the first
// error the parser reads no further, so the scan may take anything after an error for
// what it likes. It knows strings, comments, table headers (a "[" that begins a line
// outside strings, comments and the brackets of a value), keys and the brackets of
// values, and how deep each key and value lies.
std::optional<ParserTrap> parser_trap(std::string_view text) {
  struct Open {
    char bracket;       // of a value: "[" or "{"
    std::size_t depth;  // of its node, the root table's being 0
  };
  std::vector<Open> open;
  std::size_t table_depth = 0;  // of the table the last header declared
  std::size_t segments = 0;     // of the key or header being read
  std::size_t key_at = 0, header_at = 0;
  std::size_t value_depth = 0;  // of the value after the last "="
  bool line_start = true, in_header = false, array_header = false, in_key = false;
  const auto container_depth = [&] { return open.empty() ? table_depth : open.back().depth; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A line of the top level begins with a key, a header or a comment.
    if (line_start && open.empty() && !in_header && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '#' &&
        c != '[') {
      in_key = true;
      segments = 1;
      key_at = i;
    }
    // A value begins after "=", "[", "," or white space, where no key or header is read:
    // a bare key may look like a date ("2024-01-0= 1" or "2024-01-01Tx = 1").
    if (!in_key && !in_header && i > 0 && is_ascii_digit(c) &&
        std::string_view("=[, \t\n").find(text[i - 1]) != std::string_view::npos) {
      if (const std::optional<Trap> trap = date_look_ahead_trap(text, i)) return ParserTrap{i, *trap};
      if (time_missing(text, i)) return ParserTrap{i, Trap::time_missing};
    }
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      line_start = false;
      const bool triple = text.substr(i, 3) == std::string(3, c);
      for (i += triple ? 3 : 1; i < text.size(); ++i) {
        if (c == '"' && text[i] == '\\') {
          ++i;
        } else if (!triple && text[i] == '\n') {
          break;
        } else if (text[i] == c && (!triple || text.substr(i, 3) == std::string(3, c))) {
          if (triple)
            while (i + 1 < text.size() && text[i + 1] == c) ++i;  // up to two quotes end the string's text
          break;
        }
      }
      if (i < text.size() && text[i] == '\n') --i;
    } else if (c == '\n') {
      line_start = true;
      in_header = false;
      if (open.empty()) in_key = false;
    } else if (c == ' ' || c == '\t' || c == '\r') {
    } else if (c == '[' && line_start && open.empty()) {
      line_start = false;
      in_header = true;
      header_at = i;
      segments = 1;
      std::size_t at = i + 1;
      const auto skip_blanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      };
      skip_blanks();
      array_header = at < text.size() && text[at] == '[';
      if (array_header) ++at;
      skip_blanks();
      if (at < text.size() && !is_bare_key_byte(text[at]) && text[at] != '"' && text[at] != '\'' && text[at] != ']')
        return ParserTrap{at, Trap::header_name};
    } else if (c == '.' && (in_header || in_key)) {
      line_start = false;
      ++segments;
    } else if (c == '=' && in_key) {
      in_key = false;
      value_depth = container_depth() + segments;
      if (value_depth > k_max_depth) return ParserTrap{key_at, Trap::too_deep};
    } else if ((c == '[' || c == '{') && !in_header) {
      line_start = false;
      const std::size_t depth = !open.empty() && open.back().bracket == '[' ? open.back().depth + 1 : value_depth;
      if (depth > k_max_depth) return ParserTrap{i, Trap::too_deep};
      open.push_back({c, depth});
      if (c == '{') in_key = true, segments = 1, key_at = i + 1;
    } else if (c == ',' && !open.empty() && open.back().bracket == '{') {
      in_key = true, segments = 1, key_at = i + 1;
    } else if (c == ']' || c == '}') {
      line_start = false;
      if (in_header) {
        in_header = false;
        table_depth = segments + (array_header ? 1 : 0);
        if (table_depth > k_max_depth) return ParserTrap{header_at, Trap::too_deep};
      } else if (!open.empty()) {
        if (c == '}' && open.back().bracket == '[') return ParserTrap{i, Trap::brace_in_array};
        open.pop_back();
        in_key = false;
      }
    } else {
      line_start = false;
    }
  }
  return std::nullopt;
}

// The manifest as the parser reads it: without a leading byte-order mark, and each
// character beyond ASCII as one "?". TOML allows those characters only in strings and
// comments, where a "?" stands as well, and toml++ 3.3.0 reaches unreachable code when
// it asks whether some of them (U+00A1 to U+0499 among others) are white space. Lines
// and columns stay where they were. The cost: two quoted keys of a table that differ
// only in such characters read as one key defined twice, and the manifest is refused. A manifest that is not UTF-8, or that would break
// the parser's assumptions, is refused here.
Result<std::string> parser_input(std::string_view text, const TextLines& lines) {
  if (text.starts_with(k_byte_order_mark)) text.remove_prefix(k_byte_order_mark.size());
  std::string out;
  out.reserve(text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += text[i++];
    } else if (!decode_utf8(text, i)) {
      return parse_failure("not UTF-8", line, column);
    } else {
      out += '?';
    }
    ++column;
    if (c == '\n') ++line, column = 1;
  }
  if (const std::optional<ParserTrap> trap = parser_trap(out)) {
    const std::size_t trap_line = 1 + static_cast<std::size_t>(std::count(out.begin(), out.begin() + trap->at, '\n'));
    std::size_t line_begin = trap->at;
    while (line_begin > 0 && out[line_begin - 1] != '\n') --line_begin;
    const std::size_t trap_column = trap->at - line_begin + 1;
    switch (trap->trap) {
      case Trap::header_name: break;
      case Trap::brace_in_array: return parse_failure("'}' in an array", trap_line, trap_column);
      case Trap::date_and_digit:
        return parse_failure("a date followed by a space and a single digit", trap_line, trap_column);
      case Trap::date_with_underscores: return parse_failure("a date written with underscores", trap_line, trap_column);
      case Trap::time_missing: return parse_failure("a date followed by 'T' and no time", trap_line, trap_column);
      case Trap::too_deep:
        return parse_failure("tables and arrays nested more than " + std::to_string(k_max_depth) + " deep", trap_line,
                             trap_column);
    }
    std::size_t from = lines.offset(trap_line, trap_column), to = from;
    next_code_point(lines.text(), to);
    const std::string_view first = lines.text().substr(from, to - from);
    return parse_failure(first.size() == 1 && (is_ascii_whitespace(first[0]) || first[0] == '#')
                             ? std::string("a table header without a name")
                             : "a table name begins with '" + std::string(first) + "', neither a bare key nor a quoted one",
                         trap_line, trap_column);
  }
  return out;
}

Result<toml::table> parse_manifest(std::string_view text) {
  const TextLines lines(text);
  const Result<std::string> input = parser_input(text, lines);
  if (!input) return fail(input.error());
  toml::parse_result parsed = toml::parse(*input);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    const toml::source_position at = e.source().begin;
    std::string reason(e.description());
    // The parser saw a "?" where the manifest has a character beyond ASCII.
    std::size_t from = lines.offset(at), to = from;
    if (from < text.size() && static_cast<unsigned char>(text[from]) >= 0x80) {
      next_code_point(text, to);
      reason = "'" + std::string(text.substr(from, to - from)) + "' outside a string or comment";
    }
    return parse_failure(reason, at.line, at.column);
  }
  return std::move(parsed).table();
}

// A table written as "[key]" or "[[key]]" (not inline, not made by dotted keys, nor
// made by the header of a table below it, as [package.x] makes [package]: the parser
// gives such a table the position of that header).
bool declared_by_header(const toml::table& t, std::string_view text, const TextLines& lines) {
  if (t.is_inline() || t.source().begin.line == 0) return false;
  for (auto&& [key, child] : t) {
    const toml::node* below = &child;
    if (const toml::array* a = child.as_array(); a && !a->empty()) below = a->get(0);
    if (const toml::table* sub = below->as_table(); sub && !sub->is_inline() && sub->source().begin == t.source().begin)
      return false;
  }
  const std::size_t at = lines.offset(t.source().begin);
  return at < text.size() && text[at] == '[';
}

// The header lines of `node` and of every table below it.
void collect_headers(const toml::node& node, std::string_view text, const TextLines& lines, std::set<std::size_t>& out) {
  if (const toml::table* t = node.as_table()) {
    if (t->is_inline()) return;
    if (declared_by_header(*t, text, lines)) out.insert(t->source().begin.line);
    for (auto&& [key, child] : *t) collect_headers(child, text, lines, out);
  } else if (const toml::array* a = node.as_array()) {
    for (const toml::node& element : *a) collect_headers(element, text, lines, out);  // arrays of tables
  }
}

// The last line a key of `t` takes up, its values to their ends, leaving out the
// tables that have headers of their own; 0 for none.
std::size_t last_key_line(const toml::table& t, std::string_view text, const TextLines& lines) {
  std::size_t last = 0;
  for (auto&& [key, child] : t) {
    const toml::table* sub = child.as_table();
    if (sub && !sub->is_inline()) {
      if (!declared_by_header(*sub, text, lines)) last = std::max(last, last_key_line(*sub, text, lines));
      continue;
    }
    last = std::max<std::size_t>(last, child.source().end.line);
  }
  return last;
}

// Bytes of the text, whole lines.
struct Range {
  std::size_t begin, end;
  // A table's region: from its header up to the next header. Its last line (0 at the
  // end of the text) keeps a blank line before that header.
  bool region = false;
  std::size_t last_line = 0;
};

// The lines that `key` and its value take up, or for a table made by dotted keys,
// those of every key in it; tables with headers of their own are left out.
void collect_key_lines(const toml::key& key, const toml::node& node, std::string_view text, const TextLines& lines,
                       std::vector<Range>& out) {
  const toml::table* t = node.as_table();
  if (t && !t->is_inline()) {
    if (declared_by_header(*t, text, lines)) return;
    for (auto&& [child_key, child] : *t) collect_key_lines(child_key, child, text, lines, out);
    return;
  }
  out.push_back({lines.start(key.source().begin.line), lines.start(node.source().end.line + 1)});
}

std::string with_line_ends(std::string_view text, std::string_view eol) {
  return eol == "\n" ? std::string(text) : replace_all(text, "\n", eol);
}

// The first release of Rust that builds an edition; none for an edition cargo does not know.
std::optional<std::string_view> edition_first_release(std::string_view edition) {
  static constexpr std::pair<std::string_view, std::string_view> k_editions[] = {
      {"2015", "1.0.0"}, {"2018", "1.31.0"}, {"2021", "1.56.0"}, {"2024", "1.85.0"}};
  for (const auto& [name, release] : k_editions)
    if (name == edition) return release;
  return std::nullopt;
}

std::string_view later_release(std::string_view a, std::string_view b) {
  const auto pa = parse_rust_version(a), pb = parse_rust_version(b);
  if (!pa) return b;
  if (!pb) return a;
  return *pb > *pa ? b : a;
}

// The edited text, provided it still parses: an edit must never leave a manifest
// that cargo cannot read.
Result<std::string> checked(std::string edited, std::string_view what) {
  if (auto parsed = parse_manifest(edited); !parsed) return fail("Cannot " + std::string(what) + ": " + parsed.error());
  return edited;
}

}  // namespace

std::string_view line_end_of(std::string_view text) {
  const std::size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

Result<std::string> replace_dependency_table(std::string_view manifest, std::string_view table) {
  const Result<toml::table> parsed = parse_manifest(manifest);
  if (!parsed) return fail(parsed.error());
  const TextLines lines(manifest);
  const std::string_view eol = line_end_of(manifest);

  std::set<std::size_t> headers;
  for (auto&& [key, child] : *parsed) collect_headers(child, manifest, lines, headers);

  // The lines to drop: the regions of the dependency tables' headers, each up to the
  // next header, and the lines of dependencies given as keys of the top level.
  std::vector<Range> dropped;
  for (auto&& [key, child] : *parsed) {
    if (key.str() != "dependencies") continue;
    std::set<std::size_t> own;
    collect_headers(child, manifest, lines, own);
    for (const std::size_t line : own) {
      const auto next = headers.upper_bound(line);
      if (next == headers.end())
        dropped.push_back({lines.start(line), manifest.size(), true, 0});
      else
        dropped.push_back({lines.start(line), lines.start(*next), true, *next - 1 > line ? *next - 1 : 0});
    }
    collect_key_lines(key, child, manifest, lines, dropped);
  }
  std::sort(dropped.begin(), dropped.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });

  // The new table stands where the first dependency table stood; a table that a blank
  // line kept apart from the next header keeps that line.
  const std::string new_table = with_line_ends(table, eol);
  // That line goes before the text kept after it, so that a table followed only by
  // dropped ones leaves no blank line at the end which the next edit would take away.
  std::string out;
  bool placed = false, blank_pending = false;
  const auto keep = [&](std::string_view kept) {
    if (kept.empty()) return;
    if (blank_pending) out += eol;
    blank_pending = false;
    out += kept;
  };
  std::size_t at = 0;
  for (const Range& r : dropped) {
    if (r.begin < at) continue;  // within a range already dropped
    keep(manifest.substr(at, r.begin - at));
    at = r.end;
    if (!r.region) continue;
    if (!placed) out += new_table;
    placed = true;
    if (r.last_line && lines.is_blank(r.last_line)) blank_pending = true;
  }
  keep(manifest.substr(std::min(at, manifest.size())));
  if (!placed) {
    if (!out.empty() && !out.ends_with('\n')) out += eol;
    if (!out.empty()) out += eol;
    out += new_table;
  }
  return checked(std::move(out), "replace the dependency table");
}

Result<std::string> set_package_rust_version(std::string_view manifest, std::string_view minimum) {
  const Result<toml::table> parsed = parse_manifest(manifest);
  if (!parsed) return fail(parsed.error());
  const TextLines lines(manifest);
  const toml::table* package = parsed->get_as<toml::table>("package");
  if (!package || !declared_by_header(*package, manifest, lines)) return std::string(manifest);

  std::string_view version = minimum;
  if (const auto edition = package->get_as<std::string>("edition"))
    if (const auto first = edition_first_release(edition->get())) version = later_release(version, *first);
  const std::string value = "\"" + std::string(version) + "\"";

  std::string out(manifest);
  if (const toml::node* existing = package->get("rust-version")) {
    if (!existing->is_string()) return out;  // from a workspace: not ours to set
    const std::size_t begin = lines.offset(existing->source().begin);
    const std::size_t end = lines.offset(existing->source().end);
    out.replace(begin, end - begin, value);
  } else {
    const std::size_t after = std::max<std::size_t>(package->source().begin.line, last_key_line(*package, manifest, lines));
    const std::size_t at = lines.start(after + 1);
    const std::string_view eol = line_end_of(manifest);
    const bool needs_break = at == manifest.size() && !manifest.empty() && !manifest.ends_with('\n');
    out.insert(at, std::string(needs_break ? eol : "") + "rust-version = " + value + std::string(eol));
  }
  return checked(std::move(out), "set the package's rust-version");
}

Result<std::string> add_profiles(std::string_view manifest, std::string_view profiles) {
  const Result<toml::table> parsed = parse_manifest(manifest);
  if (!parsed) return fail(parsed.error());
  const Result<toml::table> wanted = parse_manifest(profiles);
  if (!wanted) return fail("The build profiles do not parse: " + wanted.error());
  const toml::table* wanted_profiles = wanted->get_as<toml::table>("profile");
  if (!wanted_profiles) return std::string(manifest);

  const toml::node* existing = parsed->get("profile");
  const toml::table* existing_profiles = existing ? existing->as_table() : nullptr;
  if (existing && !existing_profiles)
    return fail("Cannot add the build profiles: profile is a value, not a table");
  if (existing_profiles && existing_profiles->is_inline())
    return fail("Cannot add the build profiles: profile is an inline table, which headers cannot add to");

  // Each profile's text: its header up to the next header, blank lines at its end left out.
  const TextLines lines(profiles);
  std::set<std::size_t> headers;
  collect_headers(*wanted, profiles, lines, headers);
  const std::string_view eol = line_end_of(manifest);
  std::string out(manifest);
  if (!out.empty() && !out.ends_with('\n')) out += eol;
  std::vector<std::size_t> missing;  // header lines in the text's order: the parser keeps keys sorted
  for (auto&& [name, profile] : *wanted_profiles)
    if (!existing_profiles || !existing_profiles->get(name.str())) missing.push_back(profile.source().begin.line);
  std::sort(missing.begin(), missing.end());
  for (const std::size_t line : missing) {
    const auto next = headers.upper_bound(line);
    const std::size_t begin = lines.start(line), end = next == headers.end() ? profiles.size() : lines.start(*next);
    std::string_view text = profiles.substr(begin, end - begin);
    while (text.ends_with("\n\n")) text.remove_suffix(1);
    if (!out.empty()) out += eol;
    out += with_line_ends(text, eol);
    if (!text.ends_with('\n')) out += eol;
  }
  return checked(std::move(out), "add the build profiles");
}

bool has_release_profile(std::string_view manifest) {
  const Result<toml::table> parsed = parse_manifest(manifest);
  if (!parsed) return false;
  const toml::table* profile = parsed->get_as<toml::table>("profile");
  return profile && profile->get_as<toml::table>("release");
}

}  // namespace qv
