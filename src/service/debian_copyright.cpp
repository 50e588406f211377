#include "service/debian_copyright.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "base/json.h"
#include "base/platform.h"
#include "base/record.h"
#include "base/text.h"

namespace qv {

// ---- Manifest records ----

struct SharedTextSource {
  std::optional<std::string> package;
  std::optional<std::string> license;  // the licence paragraph of that package's file
  std::optional<std::string> common;   // a file of the common licences
};

struct NoticeEntrySource {
  std::string name;
  std::optional<std::string> package;
  std::optional<std::string> version;
  std::optional<std::string> license;
  std::vector<std::string> texts;
};

struct NoticeGroupSource {
  std::string heading;
  std::string note;
  std::vector<NoticeEntrySource> entries;
};

struct NoticeManifest {
  std::map<std::string, SharedTextSource> shared_texts;
  std::vector<NoticeGroupSource> groups;
};

namespace json {
template <>
struct RecordTraits<SharedTextSource> {
  using R = SharedTextSource;
  static constexpr std::string_view name = "SharedTextSource";
  static constexpr std::array fields{optional<&R::package>("package"), optional<&R::license>("license"),
                                     optional<&R::common>("common")};
};
template <>
struct RecordTraits<NoticeEntrySource> {
  using R = NoticeEntrySource;
  static constexpr std::string_view name = "NoticeEntrySource";
  static constexpr std::array fields{required<&R::name>("name"), optional<&R::package>("package"),
                                     optional<&R::version>("version"), optional<&R::license>("license"),
                                     defaulted<&R::texts>("texts")};
};
template <>
struct RecordTraits<NoticeGroupSource> {
  using R = NoticeGroupSource;
  static constexpr std::string_view name = "NoticeGroupSource";
  static constexpr std::array fields{required<&R::heading>("heading"), defaulted<&R::note>("note"),
                                     required<&R::entries>("entries")};
};
template <>
struct RecordTraits<NoticeManifest> {
  using R = NoticeManifest;
  static constexpr std::string_view name = "NoticeManifest";
  static constexpr std::array fields{defaulted<&R::shared_texts>("shared_texts"), required<&R::groups>("groups")};
};
}  // namespace json

namespace {

using Lines = std::vector<std::string_view>;

bool is_blank(std::string_view line) { return trim(line).empty(); }

// ---- The machine-readable copyright format ----

// One paragraph: its fields in order, each with the first line's value and the
// continuation lines.
struct Field {
  std::string name;
  std::string value;    // the rest of the first line, trimmed
  Lines continuation;   // the following lines, as written
};
using Paragraph = std::vector<Field>;

std::vector<Paragraph> paragraphs_of(std::string_view text) {
  std::vector<Paragraph> out;
  Paragraph current;
  for (std::string_view line : split_on(text, "\n")) {
    if (is_blank(line)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else if (line.front() == ' ' || line.front() == '\t') {
      if (!current.empty()) current.back().continuation.push_back(line);
    } else if (line.front() != '#') {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      current.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))), {}});
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

const Field* field(const Paragraph& p, std::string_view name) {
  const auto it = std::find_if(p.begin(), p.end(), [&](const Field& f) { return f.name == name; });
  return it == p.end() ? nullptr : &*it;
}

// A licence body: one leading blank off each line, "." for an empty line.
std::string body_text(const Lines& lines) {
  std::string out;
  for (std::string_view line : lines) {
    line.remove_prefix(1);
    if (trim(line) == ".") line = {};
    out.append(line);
    out += '\n';
  }
  return out;
}

// The copyright holders, one to a line.
std::string copyright_text(const Field& f) {
  std::string out = "Copyright:\n";
  if (!f.value.empty()) out += f.value + "\n";
  for (std::string_view line : f.continuation)
    if (trim(line) != ".") out += std::string(trim(line)) + "\n";
  return out;
}

// The licence names of an expression such as "Apache-2.0 or Expat" or "FTL and MIT".
std::vector<std::string> licence_names(std::string_view expression) {
  std::vector<std::string> names;
  for (std::string_view word : split_whitespace(expression)) {
    while (!word.empty() && word.back() == ',') word.remove_suffix(1);
    const std::string lower = to_lower_ascii(word);
    if (word.empty() || lower == "and" || lower == "or") continue;
    names.emplace_back(word);
  }
  return names;
}

// The body of the stand-alone paragraph of licence `name`, if the file has one.
std::optional<std::string> licence_paragraph(const std::vector<Paragraph>& paragraphs, std::string_view name) {
  for (const Paragraph& p : paragraphs) {
    const Field* licence = field(p, "License");
    if (field(p, "Files") || !licence || licence->value != name || licence->continuation.empty()) continue;
    return body_text(licence->continuation);
  }
  return std::nullopt;
}

struct PackageLicence {
  std::string licence;
  std::string copyright;  // the holders, as the file lists them
  std::string text;
};

std::string copyright_path_text(const NoticeSources& sources, std::string_view package) {
  return (sources.doc_root / package / "copyright").string();
}

Result<std::string> read_copyright(const NoticeSources& sources, std::string_view package) {
  const std::filesystem::path path = sources.doc_root / package / "copyright";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return fail(path.string() + " is missing: install the package " + std::string(package) + " (scripts/setup)");
  auto text = platform::read_file(path);
  if (!text) return fail(path.string() + ": " + text.error());
  return text;
}

bool is_machine_readable(std::string_view text) { return text.starts_with("Format:"); }

// The copyright and licence of the "Files: *" paragraph, or of the stand-alone
// paragraph `only_licence` names.
Result<PackageLicence> package_licence(const NoticeSources& sources, std::string_view package,
                                       const std::optional<std::string>& only_licence) {
  auto text = read_copyright(sources, package);
  if (!text) return fail(text.error());
  const std::string where = copyright_path_text(sources, package);
  if (!is_machine_readable(*text)) {
    if (only_licence) return fail(where + " is not machine-readable: no paragraph for " + *only_licence);
    return PackageLicence{{}, {}, *text};
  }
  const std::vector<Paragraph> paragraphs = paragraphs_of(*text);
  if (only_licence) {
    auto body = licence_paragraph(paragraphs, *only_licence);
    if (!body) return fail(where + " has no text of the licence " + *only_licence);
    return PackageLicence{*only_licence, {}, std::move(*body)};
  }
  for (const Paragraph& p : paragraphs) {
    const Field* files = field(p, "Files");
    const Field* licence = field(p, "License");
    if (!files || trim(files->value) != "*" || !files->continuation.empty() || !licence) continue;
    PackageLicence out{licence->value, {}, {}};
    if (const Field* copyright = field(p, "Copyright")) out.copyright = copyright_text(*copyright);
    if (!licence->continuation.empty()) out.text += body_text(licence->continuation) + "\n";
    bool any_text = !licence->continuation.empty();
    for (const std::string& name : licence_names(licence->value))
      if (auto body = licence_paragraph(paragraphs, name)) {
        out.text += *body + "\n";
        any_text = true;
      }
    if (!any_text) return fail(where + " has no text of the licence " + licence->value);
    return out;
  }
  return fail(where + " has no \"Files: *\" paragraph");
}

// The common licence texts that `text` refers to, in order of first mention.
std::vector<std::string> common_references(const std::string& text) {
  static const std::regex reference(R"(/usr/share/common-licenses/([A-Za-z0-9][A-Za-z0-9.+-]*[A-Za-z0-9+]))");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), reference); it != std::sregex_iterator(); ++it)
    if (std::find(names.begin(), names.end(), (*it)[1].str()) == names.end()) names.push_back((*it)[1].str());
  return names;
}

Result<std::string> common_licence(const NoticeSources& sources, const std::string& name) {
  const std::filesystem::path path = sources.common_licences / name;
  auto text = platform::read_file(path);
  if (!text) return fail(path.string() + ": " + text.error());
  return text;
}

// The Version of every installed package in the dpkg database.
std::map<std::string, std::string, std::less<>> installed_versions(std::string_view status) {
  std::map<std::string, std::string, std::less<>> versions;
  for (const Paragraph& p : paragraphs_of(status)) {
    const Field* package = field(p, "Package");
    const Field* version = field(p, "Version");
    const Field* state = field(p, "Status");
    if (package && version && state && state->value.ends_with(" installed"))
      versions.emplace(package->value, version->value);
  }
  return versions;
}

Result<std::string> shared_text(const NoticeManifest& manifest, const NoticeSources& sources, const std::string& key) {
  const auto found = manifest.shared_texts.find(key);
  if (found == manifest.shared_texts.end()) return fail("the manifest has no shared text \"" + key + "\"");
  const SharedTextSource& source = found->second;
  if (source.common) return common_licence(sources, *source.common);
  if (!source.package || !source.license)
    return fail("the shared text \"" + key + "\" names neither a common licence nor a package's licence");
  auto licence = package_licence(sources, *source.package, source.license);
  if (!licence) return fail(licence.error());
  return licence->text;
}

Result<NoticeEntryText> read_entry(const NoticeManifest& manifest, const NoticeSources& sources,
                                   const std::map<std::string, std::string, std::less<>>& versions,
                                   const NoticeEntrySource& entry) {
  NoticeEntryText out{entry.name, entry.version.value_or(""), entry.license.value_or(""), {}};
  std::string copyright, text;
  if (entry.package) {
    const auto installed = versions.find(*entry.package);
    if (installed == versions.end())
      return fail("the package " + *entry.package + " of " + entry.name + " is not installed (scripts/setup)");
    if (!entry.version) out.version = upstream_version(installed->second);
    auto licence = package_licence(sources, *entry.package, std::nullopt);
    if (!licence) return fail(licence.error());
    if (!entry.license) out.licence = licence->licence;
    copyright = licence->copyright;
    text = licence->text;
    for (const std::string& name : common_references(text)) {
      auto common = common_licence(sources, name);
      if (!common) return fail(common.error());
      text += "\n" + *common;
    }
  }
  for (const std::string& key : entry.texts) {
    auto shared = shared_text(manifest, sources, key);
    if (!shared) return fail(shared.error());
    text += "\n" + key + "\n\n" + *shared;
  }
  out.text = reflow_licence_text(text);
  if (!copyright.empty()) out.text = copyright + "\n" + out.text;
  if (out.licence.empty()) return fail("no licence name for " + entry.name);
  if (out.text.empty()) return fail("no licence text for " + entry.name);
  return out;
}

// ---- Reflowing ----

std::size_t indent_of(std::string_view line) { return line.find_first_not_of(" \t"); }

// "1.", "(a)", "iv)", "-", "*": the start of a list item, which starts a line.
bool starts_list_item(std::string_view text) {
  static const std::regex item(R"(^(\(?([0-9]{1,3}|[a-zA-Z]|[ivxIVX]{1,4})[.)]|[-*])\s)");
  const std::string head(text.substr(0, 12));
  return std::regex_search(head, item);
}

// A line this long was most likely broken only to fit a width.
constexpr std::size_t k_full_line = 50;

// ---- The generated source ----

void append_literal(std::string& out, std::string_view text) {
  out += "    \"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n\"\n    \"";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      out += escaped;
    }
  }
  out += "\"";
}

std::string cpp_literal(std::string_view text) {
  std::string out;
  append_literal(out, text);
  return out.substr(4);  // without the indent
}

}  // namespace

Result<std::vector<NoticeGroupText>> read_licence_notices(std::string_view manifest_json, const NoticeSources& sources) {
  auto value = json::parse(manifest_json);
  if (!value) return fail("licence manifest: " + value.error());
  auto manifest = json::read<NoticeManifest>(*value);
  if (!manifest) return fail("licence manifest: " + manifest.error());
  auto status = platform::read_file(sources.dpkg_status, std::uint64_t{256} << 20);
  if (!status) return fail(sources.dpkg_status.string() + ": " + status.error());
  const auto versions = installed_versions(*status);

  std::vector<NoticeGroupText> groups;
  for (const NoticeGroupSource& group : manifest->groups) {
    NoticeGroupText out{group.heading, group.note, {}};
    for (const NoticeEntrySource& entry : group.entries) {
      auto read = read_entry(*manifest, sources, versions, entry);
      if (!read) return fail(read.error());
      out.entries.push_back(std::move(*read));
    }
    groups.push_back(std::move(out));
  }
  return groups;
}

std::string licence_notices_source(const std::vector<NoticeGroupText>& groups) {
  std::string out =
      "// Generated by qv_licence_notices from resources/licence_notices.json and the Debian copyright\n"
      "// files of this build; do not edit.\n"
      "#include \"view/licence_notices.h\"\n\nnamespace qv {\n\nnamespace {\n\n";
  std::map<std::string_view, std::size_t> text_index;
  for (const NoticeGroupText& group : groups)
    for (const NoticeEntryText& entry : group.entries) {
      const auto [it, added] = text_index.emplace(entry.text, text_index.size());
      if (!added) continue;
      out += "constexpr std::string_view k_text_" + std::to_string(it->second) + " =\n";
      append_literal(out, entry.text);
      out += ";\n\n";
    }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].entries.empty()) continue;
    out += "constexpr LicenceNotice k_group_" + std::to_string(g) + "[] = {\n";
    for (const NoticeEntryText& e : groups[g].entries)
      out += "    {" + cpp_literal(e.name) + ", " + cpp_literal(e.version) + ", " + cpp_literal(e.licence) + ", k_text_" +
             std::to_string(text_index.at(e.text)) + "},\n";
    out += "};\n\n";
  }
  out += "constexpr NoticeGroup k_groups[] = {\n";
  for (std::size_t g = 0; g < groups.size(); ++g)
    out += "    {" + cpp_literal(groups[g].heading) + ", " + cpp_literal(groups[g].note) + ", " +
           (groups[g].entries.empty() ? std::string("{}") : "k_group_" + std::to_string(g)) + "},\n";
  out += "};\n\n}  // namespace\n\nstd::span<const NoticeGroup> licence_notices() { return k_groups; }\n\n}  // namespace qv\n";
  return out;
}

std::string upstream_version(std::string_view v) {
  if (const std::size_t colon = v.find(':'); colon != std::string_view::npos) v.remove_prefix(colon + 1);
  if (const std::size_t dash = v.rfind('-'); dash != std::string_view::npos) v = v.substr(0, dash);
  if (const std::size_t plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  for (std::string_view repack : {".dfsg", ".ds", "~dfsg", "~ds"})
    if (const std::size_t at = v.find(repack); at != std::string_view::npos) v = v.substr(0, at);
  return std::string(v);
}

std::string reflow_licence_text(std::string_view text) {
  std::string out;
  // The line taken last: its indent, the length of its words (0 after a blank), and
  // whether it began a paragraph (whose first line may be indented deeper).
  std::size_t previous_indent = 0, previous_length = 0;
  bool previous_first = false;
  for (std::string_view line : split_on(text, "\n")) {
    std::string cleaned(line);
    std::replace(cleaned.begin(), cleaned.end(), '\t', ' ');
    std::erase(cleaned, '\f');
    std::erase(cleaned, '\r');
    const std::string_view words = trim(cleaned);
    if (words.empty()) {
      if (!out.empty() && !out.ends_with("\n\n")) out += "\n";
      previous_length = 0;
      continue;
    }
    const std::size_t indent = indent_of(cleaned);
    const bool joins = previous_length >= k_full_line && (indent >= previous_indent || previous_first) &&
                       !starts_list_item(words);
    if (joins) out.back() = ' ';
    out.append(words);
    out += '\n';
    previous_first = previous_length == 0 && !joins;
    previous_indent = indent;
    previous_length = words.size();
  }
  while (out.ends_with("\n")) out.pop_back();
  return out;
}

}  // namespace qv
