/*
 * Finds embedded assets by path and turns a formula's text into its SVG. The manifest maps each
 * text to a file stem; it is parsed once, on first use, and then shared by the lookups that name
 * no manifest of their own. Absent files come back as nullopt, and an unusable manifest as an
 * empty one.
 */
#include "assets.h"

#include "base/json.h"

namespace qv {

std::optional<Bytes> get_embedded_asset(std::string_view path) { return embedded_store_assets().find(path); }

std::optional<Bytes> get_formula_asset(std::string_view path) { return embedded_store_formulas().find(path); }

std::optional<Bytes> get_embedded_hardware_file(std::string_view path) { return embedded_store_hardware().find(path); }

std::vector<std::string_view> embedded_hardware_paths() {
  const EmbeddedStore store = embedded_store_hardware();
  std::vector<std::string_view> paths;
  paths.reserve(store.size());
  for (std::size_t i = 0; i < store.size(); ++i) paths.push_back(store.path_at(i));
  return paths;
}

FormulaManifest parse_formula_manifest(std::string_view bytes) {
  auto parsed = json::parse(bytes);  // a repeated key keeps its last value
  if (!parsed || !parsed->is_object()) return {};
  FormulaManifest manifest;
  for (const auto& [text, stem] : parsed->get_ref<const json::Object&>()) {
    // One value that is not a string voids the whole manifest, not just its own entry.
    if (!stem.is_string()) return {};
    manifest.emplace(text, stem.get<std::string>());
  }
  return manifest;
}

const FormulaManifest& load_formula_manifest() {
  // A function-local static is initialised exactly once; concurrent first callers wait.
  static const FormulaManifest manifest = [] {
    auto bytes = get_formula_asset("manifest.json");
    // An absent manifest leaves an empty map for the life of the process, so formula lookups
    // through it find nothing.
    return bytes ? parse_formula_manifest(as_text(*bytes)) : FormulaManifest{};
  }();
  return manifest;
}

std::optional<FormulaSvg> find_formula_svg(const FormulaManifest& manifest, const EmbeddedStore& formulas,
                                           std::string_view formula) {
  auto it = manifest.find(std::string(formula));
  if (it == manifest.end()) return std::nullopt;
  const std::string file = it->second + ".svg";
  auto svg = formulas.find(file);
  // A formula may be listed while its drawing is not in the store; both cases give the caller the
  // same nullopt.
  if (!svg) return std::nullopt;
  return FormulaSvg{"bytes://formula_" + file, *svg};
}

std::optional<FormulaSvg> find_formula_svg(std::string_view formula) {
  return find_formula_svg(load_formula_manifest(), embedded_store_formulas(), formula);
}

}  // namespace qv
