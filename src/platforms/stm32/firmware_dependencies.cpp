#include "platforms/stm32/firmware_dependencies.h"

#include <algorithm>

#include "base/text.h"

namespace qv {

namespace {

// The first `count` characters of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) next_code_point(text, end);
  return std::string(text.substr(0, end));
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
  return count;
}

// ---- TOML text ----

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u00";
      out += k_hex[byte >> 4];
      out += k_hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A TOML key: bare when it may be, else quoted.
std::string toml_key(std::string_view name) {
  const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-';
  });
  return bare ? std::string(name) : toml_string(name);
}

std::string dependency_line(const FirmwareDependency& d) {
  const FirmwareCrate* row = find_firmware_crate(d.crate);
  const bool from_git = row && !row->git.empty();
  const std::string version = toml_string(row ? "=" + std::string(row->version) : std::string("*"));
  if (!from_git && d.features.empty()) return toml_key(d.crate) + " = " + version + "\n";
  std::string line = toml_key(d.crate) + " = { ";
  line += from_git ? "git = " + toml_string(row->git) + ", rev = " + toml_string(row->rev) : "version = " + version;
  if (!d.features.empty()) {
    line += ", features = [";
    for (std::size_t i = 0; i < d.features.size(); ++i) line += (i ? ", " : "") + toml_string(d.features[i]);
    line += "]";
  }
  return line + " }\n";
}

// ---- Reading the table headers of a manifest ----

struct TableHeader {
  std::vector<std::string> key;  // one piece per dotted part, quotes removed
  bool array = false;            // "[[key]]"
};

// The header of a table on `line` ("[a.b]", "[[a]]", blanks and quoted keys allowed, a
// comment after it); none for any other line.
std::optional<TableHeader> table_header(std::string_view line) {
  line = trim(line);
  if (!line.starts_with('[')) return std::nullopt;
  const bool array = line.starts_with("[[");
  std::size_t i = array ? 2 : 1;
  std::vector<std::string> key;
  std::string part;
  bool has_part = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = line.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      part += line.substr(i + 1, close - i - 1);
      has_part = true;
      i = close;
    } else if (c == '.' || c == ']') {
      if (!has_part) return std::nullopt;
      key.push_back(std::string(trim(part)));
      part.clear();
      has_part = false;
      if (c == ']') break;
    } else if (c == ' ' || c == '\t') {
      if (has_part) part += c;
    } else if (is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-') {
      part += c;
      has_part = true;
    } else {
      return std::nullopt;
    }
  }
  if (i >= line.size()) return std::nullopt;
  std::string_view rest = line.substr(i + 1);
  if (array) {
    if (!rest.starts_with(']')) return std::nullopt;
    rest.remove_prefix(1);
  }
  rest = trim(rest);
  if (!rest.empty() && !rest.starts_with('#')) return std::nullopt;
  return TableHeader{std::move(key), array};
}

// How many times `delimiter` stands in `line`.
std::size_t count_of(std::string_view line, std::string_view delimiter) {
  std::size_t n = 0;
  for (std::size_t at = line.find(delimiter); at != std::string_view::npos; at = line.find(delimiter, at + 3)) ++n;
  return n;
}

}  // namespace

// Why each release builds with the others: cortex-m 0.7.7 is the newest 0.7 release and
// cortex-m-rt 0.7.5 the newest 0.7 release, so every "0.7.x" requirement of rtic,
// rtic-monotonics, the HALs and the PACs accepts them; embedded-hal 1.0.0 is the 1.0
// release the HALs and rtic-time require; rtic 2.1.0 pins its own macros; stm32-metapac
// is the release rtic-monotonics 2.1.0 requires (checked by the test of `shares`);
// panic-halt, rtt-target, micromath and libm are required by no other crate here. The
// G4 HAL has never released the API the G4 code uses (0.0.2 is its newest release), so
// it is taken from its repository at a commit that has it.
const std::array<FirmwareCrate, 12> k_firmware_crates{{
    {"cortex-m", "0.7.7"},
    {"cortex-m-rt", "0.7.5"},
    {"embedded-hal", "1.0.0"},
    {"rtic", "2.1.0"},
    {"panic-halt", "0.2.0"},
    {"rtt-target", "0.6.0"},
    {"micromath", "1.1.0"},
    {"libm", "0.2.8"},
    {"stm32-metapac", "15.0.0"},
    {"rtic-monotonics", "2.1.0", {}, {}, "stm32-metapac", "15.0.0"},
    {"stm32f4xx-hal", "0.23.0"},
    {"stm32g4xx-hal", {}, "https://github.com/stm32-rs/stm32g4xx-hal", "f756ca4cdaa171547952a57ad2ef5a016a4c62a6"},
}};

const FirmwareCrate* find_firmware_crate(std::string_view name) {
  for (const FirmwareCrate& row : k_firmware_crates)
    if (row.name == name) return &row;
  return nullptr;
}

std::string crate_feature_chip(std::string_view chip) {
  std::string lower = to_lower(chip);
  if (lower.starts_with("stm32") && character_count(lower) > 11) return first_characters(lower, 11);
  return lower;
}

std::vector<std::string> hal_feature_list(std::string_view hal_features) {
  const auto is_bracket = [](char c) { return c == '[' || c == ']'; };
  while (!hal_features.empty() && is_bracket(hal_features.front())) hal_features.remove_prefix(1);
  while (!hal_features.empty() && is_bracket(hal_features.back())) hal_features.remove_suffix(1);
  const std::string unquoted = replace_all(hal_features, "\"", "");
  std::vector<std::string> features;
  for (std::string_view piece : split_trimmed(unquoted, ',')) features.emplace_back(piece);
  return features;
}

std::vector<FirmwareDependency> firmware_dependencies(const ProgramRequest& request) {
  const std::string chip = crate_feature_chip(request.chip);
  std::vector<FirmwareDependency> rows{
      {"# Checking dependencies...\n", "cortex-m", {}},
      {{}, "cortex-m-rt", {}},
      {{}, "embedded-hal", {}},
      {{}, "rtic", {"thumbv7-backend"}},
      {{}, "panic-halt", {}},
      {{}, "rtt-target", {}},
  };
  if (request.micromath)
    rows.push_back({"# Adding Micromath dependency...\n", "micromath", {}});
  else if (request.uses_trig)
    rows.push_back({"# Adding libm dependency (trig detected)...\n", "libm", {}});
  rows.push_back({"# Adding rtic-monotonics for chip: " + chip + "\n", "stm32-metapac", {chip}});
  rows.push_back({{}, "rtic-monotonics", {"stm32_" + to_lower(request.rtic_timer), chip}});
  rows.push_back({{}, request.hal_crate, hal_feature_list(request.hal_features)});
  return rows;
}

std::string dependency_table_text(const std::vector<FirmwareDependency>& dependencies) {
  std::string text = "[dependencies]\n";
  for (const FirmwareDependency& d : dependencies) text += dependency_line(d);
  return text;
}

std::string replace_dependency_table(std::string_view manifest, std::string_view table) {
  std::string out;
  bool placed = false;
  bool in_dependencies = false;
  bool blank_pending = false;  // a blank line ended the dropped table
  std::string_view open_string;  // the delimiter of a multi-line string being read
  std::size_t start = 0;
  while (start < manifest.size()) {
    std::size_t end = manifest.find('\n', start);
    end = end == std::string_view::npos ? manifest.size() : end + 1;
    const std::string_view line = manifest.substr(start, end - start);
    start = end;

    std::optional<TableHeader> header;
    if (open_string.empty()) header = table_header(line);
    for (std::string_view delimiter : {std::string_view("\"\"\""), std::string_view("'''")})
      if ((open_string.empty() || open_string == delimiter) && count_of(line, delimiter) % 2 == 1)
        open_string = open_string.empty() ? delimiter : std::string_view();

    if (header) {
      in_dependencies = !header->array && header->key.front() == "dependencies";
      if (in_dependencies) {
        if (!placed) out += table;
        placed = true;
        blank_pending = false;
        continue;
      }
      if (blank_pending) out += '\n';
      blank_pending = false;
    } else if (in_dependencies) {
      blank_pending = trim(line).empty();
      continue;
    }
    out += line;
  }
  if (!placed) {
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    if (!out.empty()) out += '\n';
    out += table;
  }
  return out;
}

}  // namespace qv
