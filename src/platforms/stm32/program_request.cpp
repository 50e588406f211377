#include "platforms/stm32/program_request.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "base/platform.h"
#include "base/text.h"
#include "codegen/code_export.h"
#include "model/column_names.h"
#include "lang/rust_render.h"
#include "model/chip_settings.h"
#include "model/project_file.h"
#include "platforms/stm32/firmware_dependencies.h"  // is_crate_name, is_hal_feature_text
#include "platforms/stm32/firmware_main.h"
#include "simulation/model_preparation.h"

namespace qv {

namespace {

// Letters and digits of any alphabet, and the ASCII characters of `extra`.
bool only_name_characters(std::string_view text, std::string_view extra) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::optional<char32_t> c = decode_utf8(text, i);
    if (!c) return false;
    if (is_alphanumeric(*c)) continue;
    if (*c >= 0x80 || extra.find(static_cast<char>(*c)) == std::string_view::npos) return false;
  }
  return true;
}

constexpr std::string_view k_name_extra = "-._";


// The name the registry knows for `chip` when it differs from it only in ASCII letter
// case: the longest part name that begins it so, with the rest in upper case
// ("stm32f411ceu6" is STM32F411CEU6). None when no part name does.
std::optional<std::string> catalogue_spelling(const HardwareRegistry& hardware, std::string_view chip) {
  const std::string lower = to_lower_ascii(chip);
  const std::string* best = nullptr;
  for (const auto& [key, definition] : hardware.definitions)
    if (key.size() <= lower.size() && to_lower_ascii(key) == std::string_view(lower).substr(0, key.size()) &&
        (!best || key.size() > best->size()))
      best = &key;
  if (!best) return std::nullopt;
  return *best + to_upper_ascii(chip.substr(best->size()));
}

// The part names of the registry that begin with `chip` in any letter case and go on,
// as the catalogue writes them, without those that another of them begins: "STM32F411"
// names STM32F411CE, not also STM32F411CEUx. In byte order.
std::vector<std::string> parts_beginning_with(const HardwareRegistry& hardware, std::string_view chip) {
  const std::string lower = to_lower_ascii(chip);
  std::vector<std::string> parts;
  for (const auto& [key, definition] : hardware.definitions)
    if (key.size() > lower.size() && to_lower_ascii(key).starts_with(lower)) parts.push_back(key);
  std::sort(parts.begin(), parts.end());
  std::vector<std::string> shortest;
  for (const std::string& part : parts)
    if (shortest.empty() || !part.starts_with(shortest.back())) shortest.push_back(part);
  return shortest;
}

// "A", "A or B", "A, B or C".
std::string alternatives(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

// "0x" and 1 to 8 hexadecimal digits.
bool is_memory_origin(std::string_view text) {
  if (!text.starts_with("0x")) return false;
  const std::string_view digits = text.substr(2);
  return !digits.empty() && digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), is_ascii_hex_digit);
}

// Decimal digits, optionally followed by "K" or "M".
bool is_memory_length(std::string_view text) {
  if (text.ends_with('K') || text.ends_with('M')) text.remove_suffix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// Whether some family of the registry builds with `crate`.
bool registry_names_hal_crate(const HardwareRegistry& registry, std::string_view crate) {
  for (const auto& [name, family] : registry.families)
    if (family.metadata.hal_crate == crate) return true;
  return false;
}

// The first feature of `features` that is a chip feature of another family than
// `family` and not of `family` itself: "{feature} is a feature of {that family}".
std::optional<std::string> foreign_hal_feature(const HardwareRegistry& registry, const FamilyMetadata* family,
                                               std::string_view features) {
  const auto lists = [](const FamilyMetadata* m, const std::string& feature) {
    return m && m->hal_features &&
           std::find(m->hal_features->begin(), m->hal_features->end(), feature) != m->hal_features->end();
  };
  for (const std::string& feature : hal_feature_list(features)) {
    if (lists(family, feature)) continue;
    // The families in name order, so that the message does not depend on the map.
    std::vector<const FamilyDefinition*> others;
    for (const auto& [name, other] : registry.families)
      if (lists(&other.metadata, feature)) others.push_back(&other);
    if (others.empty()) continue;
    std::sort(others.begin(), others.end(), [](auto* a, auto* b) { return a->name < b->name; });
    return feature + " is a feature of " + others.front()->name;
  }
  return std::nullopt;
}

// "stm32" followed by a letter and a digit: a HAL feature that names a chip ("stm32g474"),
// of which a HAL builds for exactly one.
bool is_chip_feature(std::string_view feature) {
  return feature.size() >= 7 && feature.starts_with("stm32") && is_ascii_letter(feature[5]) &&
         is_ascii_digit(feature[6]);
}

// The list must name the chip's own features and no other chip's: a HAL built for
// another part of the series, or for none, does not build this chip's firmware. The
// reason, to be followed by the chip; none when the list is right or the family names
// no features.
std::optional<std::string> wrong_chip_feature(const FamilyMetadata* family, std::string_view features,
                                              const std::string& chip, const std::string& own_features) {
  if (!family || !family->hal_features) return std::nullopt;
  const std::vector<std::string> listed = hal_feature_list(features);
  const auto own = [&](const std::string& f) {
    return std::find(family->hal_features->begin(), family->hal_features->end(), f) != family->hal_features->end();
  };
  for (const std::string& feature : listed)
    if (is_chip_feature(feature) && !own(feature))
      return feature + " is not the feature of " + chip + " (" + own_features + ")";
  for (const std::string& feature : *family->hal_features)
    if (std::find(listed.begin(), listed.end(), feature) == listed.end())
      return "the list lacks " + feature + ", the feature of " + chip;
  return std::nullopt;
}

// A compilation target triple: ASCII letters, digits, "-", "_" and "." (it is written
// into .cargo/config.toml and handed to cargo).
bool is_target_triple(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
           return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_' || c == '.';
         });
}

// "{Name} ({key}) {text}: {why}", the text quoted with its control characters escaped.
Failure setting_error(std::string_view name, std::string_view key, std::string_view text, std::string_view why) {
  return fail("Invalid " + std::string(name) + " (" + std::string(key) + ") " + debug_quoted(text) + ": " +
              std::string(why));
}

// The chip, memory and crate texts of the ProjectSettings block. A parameter that is
// absent or not a String keeps the default, for the HAL settings the chip family's.
// The chip must be one the registry knows; the other texts go into the crate's files
// or to cargo, so a text that is not well-formed (or a HAL crate or chip feature of
// another family) refuses the request rather than letting another chip's default in.
Status read_crate_settings(const Block& settings, const HardwareRegistry& hardware, ProgramRequest& request) {
  if (const std::string* chip = settings.string_parameter("chip_model")) {
    if (std::optional<Failure> refused = chip_model_refusal(hardware, *chip)) return *std::move(refused);
    request.chip = *chip;
  }
  if (const std::string* target = settings.string_parameter("architecture")) {
    if (!is_target_triple(*target))
      return setting_error("Target Architecture", "architecture", *target,
                           "a target triple is ASCII letters, digits, '-', '_' and '.', e.g. thumbv7em-none-eabihf");
    request.target = *target;
  }
  // The HAL settings belong to the chip's family: a missing one takes the family's, and
  // one of another family would build the firmware for another chip, or not at all.
  const HardwareDefinition* definition = find_family_definition(hardware, request.chip);
  const FamilyMetadata* family = definition && definition->metadata ? &*definition->metadata : nullptr;
  if (family && family->hal_crate) request.hal_crate = *family->hal_crate;
  if (family && family->hal_features) request.hal_features = std::string(trim(hal_feature_literal(*family->hal_features)));
  if (const std::string* crate = settings.string_parameter("hal_crate")) {
    if (!is_crate_name(*crate))
      return setting_error("HAL Crate", "hal_crate", *crate, "a crate name is ASCII letters, digits, '-' and '_'");
    if (!registry_names_hal_crate(hardware, *crate)) return fail("Unsupported HAL crate '" + *crate + "'");
    if (std::optional<Failure> foreign = foreign_hal_crate(hardware, request.chip, *crate)) return *std::move(foreign);
    request.hal_crate = *crate;
  }
  // The chip settings write the list with a final line feed.
  if (const std::string* features = settings.string_parameter("hal_features")) {
    if (!is_hal_feature_text(*features))
      return setting_error("HAL Features", "hal_features", *features,
                           "write [\"feature\", ...] with feature names of ASCII letters, digits, '_', '-', '+' and '.'");
    std::string own;
    if (family && family->hal_features)
      for (const std::string& f : *family->hal_features) own += (own.empty() ? "" : ", ") + f;
    const std::string_view listed = trim(*features);
    if (const std::optional<std::string> foreign = foreign_hal_feature(hardware, family, listed))
      return setting_error("HAL Features", "hal_features", *features,
                           *foreign + ", not of " + request.chip + (own.empty() ? "" : " (" + own + ")"));
    if (const std::optional<std::string> wrong = wrong_chip_feature(family, listed, request.chip, own))
      return setting_error("HAL Features", "hal_features", *features, *wrong);
    request.hal_features = std::string(listed);
  }
  const struct {
    const char* key;
    std::string ProgramRequest::*field;
    bool (*valid)(std::string_view);
  } memory[] = {
      {"flash_origin", &ProgramRequest::flash_origin, is_memory_origin},
      {"flash_length", &ProgramRequest::flash_length, is_memory_length},
      {"ram_origin", &ProgramRequest::ram_origin, is_memory_origin},
      {"ram_length", &ProgramRequest::ram_length, is_memory_length},
  };
  for (const auto& m : memory) {
    const std::string* value = settings.string_parameter(m.key);
    if (!value) continue;
    if (!m.valid(*value)) return fail("Invalid memory setting '" + *value + "' for " + m.key);
    request.*m.field = *value;
  }
  return ok_status();
}

bool statements_use_trig(const std::vector<Statement>& statements) {
  for (const Statement& s : statements)
    if (uses_trig(s.expr()) || statements_use_trig(s.then_list()) || statements_use_trig(s.else_list()))
      return true;
  return false;
}

bool simulation_uses_trig(const Simulation& sim) {
  for (const PhaseProgram* program :
       {&sim.evaluate, &sim.initialization, &sim.pre_step, &sim.update_output, &sim.post_step})
    if (statements_use_trig(*program)) return true;
  return false;
}

}  // namespace

std::optional<Failure> chip_model_refusal(const HardwareRegistry& hardware, const std::string& chip) {
  if (!only_name_characters(chip, k_name_extra)) return fail("Invalid characters in chip model '" + chip + "'");
  if (find_family_definition(hardware, chip)) return std::nullopt;
  if (const std::optional<std::string> spelled = catalogue_spelling(hardware, chip))
    return fail("Unknown chip model '" + chip + "': chip names are matched as the catalogue writes them; did you "
                "mean " + *spelled + "?");
  if (const std::vector<std::string> parts = parts_beginning_with(hardware, chip); !parts.empty())
    return fail("Unknown chip model '" + chip + "': chip names include the package letters; did you mean " +
                alternatives(parts) + "?");
  return fail("Security Violation: Unsupported chip model '" + chip +
              "'. Please use a supported model (e.g., STM32F411CE).");
}

std::optional<Failure> foreign_hal_crate(const HardwareRegistry& hardware, std::string_view chip,
                                         std::string_view crate) {
  const HardwareDefinition* definition = find_family_definition(hardware, chip);
  const FamilyMetadata* family = definition && definition->metadata ? &*definition->metadata : nullptr;
  if (!family || !family->hal_crate || crate == *family->hal_crate || !registry_names_hal_crate(hardware, crate))
    return std::nullopt;
  return setting_error("HAL Crate", "hal_crate", crate, std::string(chip) + " builds with " + *family->hal_crate);
}

std::string project_hal_crate(const Project& project, const BlockRegistry& catalogue,
                              const HardwareRegistry& hardware) {
  ProgramRequest request;
  const Sheet* main = project.sheets.find(project.main_sheet_id);
  const Block* settings = main ? find_project_settings_block(*main, catalogue) : nullptr;
  if (!settings) return request.hal_crate;
  if (const std::string* crate = settings->string_parameter("hal_crate")) return *crate;
  if (const std::string* chip = settings->string_parameter("chip_model")) request.chip = *chip;
  const HardwareDefinition* definition = find_family_definition(hardware, request.chip);
  if (definition && definition->metadata && definition->metadata->hal_crate) return *definition->metadata->hal_crate;
  return request.hal_crate;
}

void make_scope_labels_unique(Sheet& sheet) {
  const std::unordered_map<std::uint64_t, std::string> names = scope_column_names(sheet.blocks);
  for (Block& b : sheet.blocks)
    if (const auto name = names.find(b.id.value); name != names.end())
      b.parameter_values.insert_or_assign("label", ParameterValue::string_value(name->second));
}

Result<std::filesystem::path> firmware_project_dir(Project& project) {
  if (const std::optional<std::filesystem::path> folder = project_folder(project.path))
    return *folder / "stm32_firmware";
  // The private temporary folder is checked on every use: only this user can have made
  // what lies in it.
  Result<std::filesystem::path> temp = platform::private_temp_folder();
  if (!temp) return temp.failure();
  std::error_code ec;
  if (project.unsaved_folder.empty() || !std::filesystem::is_directory(*temp / project.unsaved_folder, ec)) {
    std::string folder = (*temp / "project-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
      return fail("Cannot create a folder in " + temp->string() + ": " + platform::error_text(errno));
    project.unsaved_folder = std::filesystem::path(folder).filename().string();
  }
  return *temp / project.unsaved_folder / "stm32_firmware";
}

namespace {

ProgramRequestFailure refusal_of(const PreparationFailure& failure) {
  switch (failure.stage) {
    case PreparationStage::Flatten: return ProgramRequestFailure{"Flattening failed: " + failure.message, {}, {}};
    case PreparationStage::Diagram:
      return ProgramRequestFailure{"Errors in the block diagram.", failure.diagram_errors, failure.marks};
    case PreparationStage::Build: break;
  }
  return ProgramRequestFailure{failure.message, {}, failure.marks, failure.block_errors};
}

}  // namespace

std::optional<ProgramRequestFailure> program_model_refusal(const BlockRegistry& catalogue, Project& project) {
  Result<PreparedModel, PreparationFailure> prepared = prepare_model(project, catalogue, ModelUse::Generate);
  if (prepared) return std::nullopt;
  return refusal_of(prepared.failure());
}

Result<ProgramRequest, ProgramRequestFailure> prepare_program_request(const ProgramContext& context,
                                                                      Project& project) {
  const BlockRegistry& catalogue = context.block_registry;
  Sheet* main = project.sheets.find(project.main_sheet_id);
  if (!main) return ProgramRequestFailure{"Main sheet missing from project", {}, {}};

  ProgramRequest request;
  request.toolchain_mode = context.toolchain_mode;
  bool auditable = false;
  if (const Block* settings = find_project_settings_block(*main, catalogue)) {
    if (Status read = read_crate_settings(*settings, context.hardware_registry, request); !read)
      return ProgramRequestFailure{read.error(), {}, {}};
    const std::string* style = settings->string_parameter("codegen_style");
    auditable = style && *style == "Auditable";
  }
  make_scope_labels_unique(*main);

  // The preparation may add sheets, which moves the main sheet.
  Result<PreparedModel, PreparationFailure> prepared = prepare_model(project, catalogue, ModelUse::Generate);
  if (!prepared) return refusal_of(prepared.failure());
  if (!prepared->order_complete) {
    std::fputs("# Warning: Algebraic loop detected.\n", stdout);
    std::fflush(stdout);
  }
  const Simulation& sim = prepared->simulation;
  request.uses_trig = simulation_uses_trig(sim);

  Stm32ExportSettings settings =
      read_stm32_export_settings(catalogue, project.main_sheet().blocks, ReportingFormat::Binary);
  settings.hal_crate = request.hal_crate;  // the family's when the project names none
  ExportProvenance origin = make_export_provenance(project);
  Result<std::string> main_source =
      generate_stm32_main(sim, settings, prepared->settings.method, auditable, &prepared->flat.block_origins,
                          Provenance{std::move(origin.source), std::move(origin.source_hash),
                                     std::move(origin.generated_at)},
                          context.hardware_registry);
  if (!main_source) return ProgramRequestFailure{main_source.error(), {}, {}};

  Result<std::filesystem::path> dir = firmware_project_dir(project);
  if (!dir) return ProgramRequestFailure{dir.error(), {}, {}};
  request.project_dir = dir->string();
  request.unsaved_project = !project_folder(project.path);
  request.main_source = std::move(main_source).value();
  request.rtic_timer = settings.rtic_timer;
  request.rtic_dispatcher = settings.rtic_dispatcher;
  request.reporting_format = settings.reporting_format;
  request.micromath = settings.micromath;
  return request;
}

}  // namespace qv
