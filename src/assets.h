// Lookup of the files compiled into the program, and the formula images of the block
// documentation with their manifest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/embedded_store.h"

namespace qv {

// A file of the asset store (icons and other user-interface files), or none. Exact
// and case-sensitive; a backslash in `path` counts as a slash.
std::optional<Bytes> get_embedded_asset(std::string_view path);
// The same lookup in the formula store (formula SVGs and "manifest.json").
std::optional<Bytes> get_formula_asset(std::string_view path);
// The same lookup in the hardware-definition store ("catalog/peripherals.json",
// "families/…", "packages/…").
std::optional<Bytes> get_embedded_hardware_file(std::string_view path);
// Every path of the hardware-definition store, in byte order.
std::vector<std::string_view> embedded_hardware_paths();

// Formula text, exactly as the documentation writes it → stem of its SVG file.
using FormulaManifest = std::unordered_map<std::string, std::string>;

// Reads a manifest: one JSON object whose values are all strings, with white space
// around it. Anything else gives the empty map.
FormulaManifest parse_formula_manifest(std::string_view bytes);
// The manifest of the formula store, built once per process on the first call (other
// threads wait for it) and shared afterwards; empty when missing or unreadable.
const FormulaManifest& load_formula_manifest();

// The image of one formula: its SVG bytes and the URI the texture cache keys it by.
struct FormulaSvg {
  std::string uri;  // "bytes://formula_<stem>.svg"
  Bytes svg;
};
// The image of `formula` when the manifest names it and its SVG file exists. The
// text is compared exactly, without trimming or case folding.
std::optional<FormulaSvg> find_formula_svg(const FormulaManifest& manifest, const EmbeddedStore& formulas,
                                           std::string_view formula);
// The same over the formula store and its manifest.
std::optional<FormulaSvg> find_formula_svg(std::string_view formula);

}  // namespace qv
