#include "platforms/stm32/cargo_manifest.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

#include "base/text.h"
#include "service/toolchain.h"  // parse_rust_version

// toml++ as a header-only library, in this file alone, reporting errors as values.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace qv {

namespace {

// Where the parser's line and column positions stand in the text's bytes. Columns
// count characters.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  // The first byte of `line` (1-based); the text's end past its last line.
  std::size_t start(std::size_t line) const { return line >= 1 && line <= starts_.size() ? starts_[line - 1] : text_.size(); }
  std::size_t offset(const toml::source_position& p) const {
    std::size_t at = start(p.line);
    for (toml::source_index column = 1; column < p.column && at < text_.size() && text_[at] != '\n'; ++column)
      next_code_point(text_, at);
    return at;
  }
  bool is_blank(std::size_t line) const {
    const std::size_t from = start(line);
    return trim(text_.substr(from, start(line + 1) - from)).empty();
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

Result<toml::table> parse_manifest(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    return fail("Cargo.toml does not parse: " + std::string(e.description()) + " (line " +
                std::to_string(e.source().begin.line) + ", column " + std::to_string(e.source().begin.column) + ")");
  }
  return std::move(parsed).table();
}

// A table written as "[key]" or "[[key]]" (not inline, not made by dotted keys).
bool declared_by_header(const toml::table& t, std::string_view text, const TextLines& lines) {
  if (t.is_inline() || t.source().begin.line == 0) return false;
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
  std::string out;
  bool placed = false;
  std::size_t at = 0;
  for (const Range& r : dropped) {
    if (r.begin < at) continue;  // within a range already dropped
    out += manifest.substr(at, r.begin - at);
    at = r.end;
    if (!r.region) continue;
    if (!placed) out += new_table;
    placed = true;
    if (r.last_line && lines.is_blank(r.last_line)) out += eol;
  }
  out += manifest.substr(std::min(at, manifest.size()));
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

bool has_release_profile(std::string_view manifest) {
  const Result<toml::table> parsed = parse_manifest(manifest);
  if (!parsed) return false;
  const toml::table* profile = parsed->get_as<toml::table>("profile");
  return profile && profile->get_as<toml::table>("release");
}

}  // namespace qv
