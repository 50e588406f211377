#include "platforms/stm32/firmware_dependencies.h"

#include <algorithm>

#include "base/text.h"
#include "service/toolchain.h"  // parse_rust_version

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

}  // namespace

// Why each release builds with the others: cortex-m 0.7.7 is the newest 0.7 release and
// cortex-m-rt 0.7.5 the newest 0.7 release, so every "0.7.x" requirement of rtic,
// rtic-monotonics, the HALs and the PACs accepts them; embedded-hal 1.0.0 is the 1.0
// release the HALs and rtic-time require; rtic 2.1.0 pins its own macros; stm32-metapac
// is the release rtic-monotonics 2.1.0 requires (checked by the test of `shares`);
// panic-halt, rtt-target, micromath and libm are required by no other crate here. The
// G4 HAL has never released the API the G4 code uses (0.0.2 is its newest release), so
// it is taken from its repository at a commit that has it.
//
// The Rust each needs, from the Cargo.toml of that release (or commit) and of the
// releases its requirements allow at the least: cortex-m-rt 1.61 and embedded-hal 1.60
// by their own; rtic-monotonics requires rtic-time 2.0, which requires
// embedded-hal-async 1.0 (1.75); stm32f4xx-hal says 1.62 itself but requires time
// 0.3.44 (1.81.0, as do the time-core and deranged releases that one requires); the G4
// HAL's commit says nothing itself and requires stm32g4 0.16.0 (1.65). The other
// releases declare none.
const std::array<FirmwareCrate, 12> k_firmware_crates{{
    {.name = "cortex-m", .version = "0.7.7"},
    {.name = "cortex-m-rt", .version = "0.7.5", .rust_version = "1.61.0"},
    {.name = "embedded-hal", .version = "1.0.0", .rust_version = "1.60.0"},
    {.name = "rtic", .version = "2.1.0"},
    {.name = "panic-halt", .version = "0.2.0"},
    {.name = "rtt-target", .version = "0.6.0"},
    {.name = "micromath", .version = "1.1.0"},
    {.name = "libm", .version = "0.2.8"},
    {.name = "stm32-metapac", .version = "15.0.0"},
    {.name = "rtic-monotonics",
     .version = "2.1.0",
     .shares = "stm32-metapac",
     .shares_version = "15.0.0",
     .raised_by = "embedded-hal-async 1.0.0 (through rtic-time 2.0.0)",
     .raised_to = "1.75.0"},
    {.name = "stm32f4xx-hal",
     .version = "0.23.0",
     .hal = true,
     .rust_version = "1.62.0",
     .raised_by = "time 0.3.44",
     .raised_to = "1.81.0"},
    {.name = "stm32g4xx-hal",
     .git = "https://github.com/stm32-rs/stm32g4xx-hal",
     .rev = "f756ca4cdaa171547952a57ad2ef5a016a4c62a6",
     .hal = true,
     .raised_by = "stm32g4 0.16.0",
     .raised_to = "1.65.0"},
}};

const FirmwareCrate* find_firmware_crate(std::string_view name) {
  for (const FirmwareCrate& row : k_firmware_crates)
    if (row.name == name) return &row;
  return nullptr;
}

std::string_view FirmwareCrate::needs() const {
  if (rust_version.empty()) return raised_to;
  if (raised_to.empty()) return rust_version;
  const auto own = parse_rust_version(rust_version), raised = parse_rust_version(raised_to);
  return own && raised && *raised > *own ? raised_to : rust_version;
}

namespace {

RustMinimum rustc_minimum(std::string_view hal_crate) {
  RustMinimum pins;
  std::optional<std::array<int, 3>> highest;
  for (const FirmwareCrate& row : k_firmware_crates) {
    if (row.hal && row.name != hal_crate) continue;
    const std::string_view needs = row.needs();
    const auto version = parse_rust_version(needs);
    if (!version || (highest && *version <= *highest)) continue;
    highest = version;
    pins.version = std::string(needs);
    const std::string release = row.git.empty() ? std::string(row.version) : "at " + std::string(row.rev.substr(0, 8));
    pins.needed_by = needs == row.rust_version ? std::string(row.name) + " " + release
                                               : std::string(row.raised_by) + ", through " + std::string(row.name) +
                                                     " " + release;
  }
  // The pins alone do not hold the releases below them: the resolver setting does.
  if (highest && *highest >= *parse_rust_version(k_fallback_resolver_cargo)) return pins;
  return RustMinimum{std::string(k_fallback_resolver_cargo),
                     "cargo's resolver.incompatible-rust-versions, which keeps the releases resolved below the pins "
                     "within the crate's rust-version (the pins alone need " +
                         (pins.version.empty() ? std::string("none") : pins.version + ": " + pins.needed_by) + ")"};
}

}  // namespace

RustMinimum firmware_rust_minimum(std::string_view hal_crate) {
  RustMinimum minimum = rustc_minimum(hal_crate);
  // The crate's .cargo/config.toml sets the resolver, which only cargo reads.
  minimum.cargo_version = std::string(k_fallback_resolver_cargo);
  minimum.cargo_needed_by = "the resolver setting of the firmware's .cargo/config.toml "
                            "(resolver.incompatible-rust-versions)";
  return minimum;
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

bool is_hal_feature_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with('[') != text.ends_with(']') || (text.size() == 1 && text[0] == '[')) return false;
  if (text.starts_with('[')) text = trim(text.substr(1, text.size() - 2));
  if (text.empty()) return true;
  for (std::string_view item : split_on(text, ",")) {
    item = trim(item);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    const auto name_character = [](char c) {
      return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-' || c == '+' || c == '.';
    };
    if (item.empty() || !(is_ascii_letter(item[0]) || is_ascii_digit(item[0]) || item[0] == '_') ||
        !std::all_of(item.begin(), item.end(), name_character))
      return false;
  }
  return true;
}

bool is_crate_name(std::string_view name) {
  return !name.empty() && is_ascii_letter(name[0]) && std::all_of(name.begin(), name.end(), [](char c) {
           return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_';
         });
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

}  // namespace qv
