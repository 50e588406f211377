/*
 * Turns the user's settings into JSON text and back, and finds, reads and writes the file that
 * holds them. Reading is driven by the trait tables, which name each member and say whether it may
 * be absent; writing is done by hand-written functions that must use the same names. Loading goes
 * from the path through the text and the parser to the record reader, and a failure at any of
 * these steps ends in a default AppSettings. Shortcut keys are stored by name, and one name table
 * serves lookup, labels and error messages.
 */
#include "service/app_settings.h"

#include <system_error>

#include "base/platform.h"
#include "base/record.h"

namespace qv {


namespace {

// An entry's position is the numeric value of its ShortcutKey: ArrowDown is 0, A is 46 and
// BrowserBack is 107. Moving an entry changes which key a value means. A surplus entry does not
// compile, but a lacking one would leave an empty name at the end.
constexpr std::array<std::string_view, k_shortcut_key_count> k_key_names = [] {
  std::array<std::string_view, k_shortcut_key_count> n{
      "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Escape", "Tab", "Backspace", "Enter", "Space", "Insert",
      "Delete", "Home", "End", "PageUp", "PageDown", "Copy", "Cut", "Paste", "Colon", "Comma", "Backslash", "Slash",
      "Pipe", "Questionmark", "Exclamationmark", "OpenBracket", "CloseBracket", "OpenCurlyBracket",
      "CloseCurlyBracket", "Backtick", "Minus", "Period", "Plus", "Equals", "Semicolon", "Quote",
      "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9",
      "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
      "V", "W", "X", "Y", "Z",
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
      "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31",
      "F32", "F33", "F34", "F35", "BrowserBack"};
  return n;
}();

// For names known to be in the table only: the result is dereferenced without a check. The table
// is constexpr, so defaults() can also be used while other globals are being initialised.
ShortcutKey key(std::string_view name) { return *shortcut_key_from_name(name); }

}  // namespace

// The value is used as an index without a range check, so it must be below k_shortcut_key_count
// although the underlying type can hold up to 255.
std::string_view shortcut_key_name(ShortcutKey k) { return k_key_names[static_cast<std::size_t>(k)]; }
ShortcutKey shortcut_key_at(std::size_t index) { return static_cast<ShortcutKey>(index); }
std::size_t shortcut_key_index(ShortcutKey k) { return static_cast<std::size_t>(k); }

// A linear search with exact, case-sensitive comparison: "R" is found, "r" is not.
std::optional<ShortcutKey> shortcut_key_from_name(std::string_view name) {
  for (std::size_t i = 0; i < k_key_names.size(); ++i)
    if (k_key_names[i] == name) return static_cast<ShortcutKey>(i);
  return std::nullopt;
}

std::string Shortcut::label() const {
  std::string s;
  if (command) s += "Ctrl+";
  if (shift) s += "Shift+";
  if (alt) s += "Alt+";
  return s + std::string(shortcut_key_name(key));
}

// The colours are given by position, in the order line, selected, background, grid, error,
// annotation. Reordering the struct's members would swap colours without a compile error.
CanvasColorSettings CanvasColorSettings::light_default() {
  return {{0, 0, 0}, {0, 119, 204}, {255, 255, 255}, {220, 220, 220}, {200, 0, 0}, {0, 50, 150}};
}
CanvasColorSettings CanvasColorSettings::dark_default() {
  return {{220, 220, 220}, {0, 119, 204}, {50, 50, 50}, {80, 80, 80}, {200, 0, 0}, {255, 255, 255}};
}

// Each entry is key, command, shift, alt, and the entries follow the member order of AppShortcuts.
// The second is therefore rotate_ccw on Shift+R and the last is redo on Ctrl+Shift+Z.
AppShortcuts AppShortcuts::defaults() {
  return {{key("R"), false, false, false}, {key("R"), false, true, false}, {key("S"), false, false, false},
          {key("L"), false, false, false}, {key("C"), true, false, false},  {key("V"), true, false, false},
          {key("X"), true, false, false},  {key("Z"), true, false, false},  {key("Z"), true, true, false}};
}

}  // namespace qv

// ---- Record tables --------------------------------------------------------------

namespace qv::json {

// The strings in this table and the two after it are the file format, used for both reading and
// writing. Renaming one makes files that contain the old name fail to load.
template <>
struct EnumTraits<ToolchainMode> {
  static constexpr std::array<EnumVariant<ToolchainMode>, 3> variants{
      {{"Auto", ToolchainMode::Auto}, {"System", ToolchainMode::System}, {"Portable", ToolchainMode::Portable}}};
};
template <>
struct EnumTraits<CanvasTheme> {
  static constexpr std::array<EnumVariant<CanvasTheme>, 3> variants{
      {{"System", CanvasTheme::System}, {"Dark", CanvasTheme::Dark}, {"Light", CanvasTheme::Light}}};
};
template <>
struct EnumTraits<GridStyle> {
  static constexpr std::array<EnumVariant<GridStyle>, 3> variants{
      {{"Dots", GridStyle::Dots}, {"Lines", GridStyle::Lines}, {"None", GridStyle::None}}};
};

// A colour is stored as three numbers, [0, 119, 204], not as an object. The type check must
// precede get_ref, and the length check must precede the indexing. The channels are filled one
// after another, so a bad third value leaves the first two already written to out.
template <>
struct Reader<Rgb> {
  static void read(const Value& v, Rgb& out, NullText nt) {
    if (!v.is_array()) fail_invalid_type(v, "an array of length 3", nt);
    const Array& a = v.get_ref<const Array&>();
    if (a.size() != 3) fail_invalid_length(a.size(), "an array of length 3");
    Reader<std::uint8_t>::read(a[0], out.r, nt);
    Reader<std::uint8_t>::read(a[1], out.g, nt);
    Reader<std::uint8_t>::read(a[2], out.b, nt);
  }
};

template <>
struct Reader<ShortcutKey> {
  static void read(const Value& v, ShortcutKey& out, NullText nt) {
    const std::string_view name = read_variant_name(v, nt);
    auto k = shortcut_key_from_name(name);
    // The dereference below relies on this call not returning. The key table is passed along as
    // the list of accepted names.
    if (!k) fail_unknown_variant(name, k_key_names);
    out = *k;
  }
};

// The two defaulted colours may be missing from a file, while a colour set without one of the
// other four is rejected.
template <>
struct RecordTraits<CanvasColorSettings> {
  using R = CanvasColorSettings;
  static constexpr std::string_view name = "CanvasColorSettings";
  static constexpr std::array fields{
      required<&R::line_color>("line_color"),         required<&R::selected_color>("selected_color"),
      required<&R::background_color>("background_color"), required<&R::grid_color>("grid_color"),
      defaulted<&R::error_color>("error_color"),      defaulted<&R::annotation_color>("annotation_color"),
  };
};
template <>
struct RecordTraits<Shortcut> {
  using R = Shortcut;
  static constexpr std::string_view name = "Shortcut";
  static constexpr std::array fields{
      required<&R::key>("key"), required<&R::command>("command"),
      required<&R::shift>("shift"), required<&R::alt>("alt"),
  };
};
// Once a file has a shortcuts object, all nine actions must be in it, each with its key and three
// modifiers. Adding an action as required would make existing files fail to load as a whole;
// defaulted avoids that.
template <>
struct RecordTraits<AppShortcuts> {
  using R = AppShortcuts;
  static constexpr std::string_view name = "AppShortcuts";
  static constexpr std::array fields{
      required<&R::rotate_cw>("rotate_cw"), required<&R::rotate_ccw>("rotate_ccw"),
      required<&R::selector>("selector"),   required<&R::label>("label"),
      required<&R::copy>("copy"),           required<&R::paste>("paste"),
      required<&R::cut>("cut"),             required<&R::undo>("undo"),
      required<&R::redo>("redo"),
  };
};
template <>
struct RecordTraits<CodegenDefaults> {
  using R = CodegenDefaults;
  static constexpr std::string_view name = "CodegenDefaults";
  static constexpr std::array fields{defaulted<&R::output_timing>("output_timing")};
};
// Each top-level member may be absent, so an empty object is a valid settings file.
template <>
struct RecordTraits<AppSettings> {
  using R = AppSettings;
  static constexpr std::string_view name = "AppSettings";
  static constexpr std::array fields{
      defaulted<&R::toolchain_mode>("toolchain_mode"), defaulted<&R::canvas_theme>("canvas_theme"),
      defaulted<&R::light_theme>("light_theme"),       defaulted<&R::dark_theme>("dark_theme"),
      defaulted<&R::grid_style>("grid_style"),         defaulted<&R::shortcuts>("shortcuts"),
      defaulted<&R::codegen_defaults>("codegen_defaults"),
  };
};

}  // namespace qv::json

namespace qv {
namespace {

using json::OrderedValue;

OrderedValue rgb_json(Rgb c) { return OrderedValue::array({c.r, c.g, c.b}); }

// The names must match those in RecordTraits<CanvasColorSettings>. If a required one were left out
// here, saved files could not be read back.
OrderedValue colors_json(const CanvasColorSettings& s) {
  OrderedValue o = OrderedValue::object();
  o["line_color"] = rgb_json(s.line_color);
  o["selected_color"] = rgb_json(s.selected_color);
  o["background_color"] = rgb_json(s.background_color);
  o["grid_color"] = rgb_json(s.grid_color);
  o["error_color"] = rgb_json(s.error_color);
  o["annotation_color"] = rgb_json(s.annotation_color);
  return o;
}

OrderedValue shortcut_json(const Shortcut& s) {
  OrderedValue o = OrderedValue::object();
  o["key"] = std::string(shortcut_key_name(s.key));
  o["command"] = s.command;
  o["shift"] = s.shift;
  o["alt"] = s.alt;
  return o;
}

}  // namespace

std::optional<std::filesystem::path> settings_path() {
  const std::filesystem::path config = platform::config_home();
  if (config.empty()) return std::nullopt;
  const std::filesystem::path folder = config / "Quorvane";
  std::error_code ec;
  // This overload returns false on an error too, so creation is then attempted and its own error
  // code decides the outcome. The settings file itself need not exist for a path to be returned.
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;
  }
  return folder / "settings.json";
}

// The order of the assignments is the order of the members in the file. A new setting needs a line
// here as well as an entry in its RecordTraits table, otherwise it is not kept across runs.
std::string settings_to_json(const AppSettings& s) {
  OrderedValue o = OrderedValue::object();
  o["toolchain_mode"] = std::string(json::enum_name(s.toolchain_mode));
  o["canvas_theme"] = std::string(json::enum_name(s.canvas_theme));
  o["light_theme"] = colors_json(s.light_theme);
  o["dark_theme"] = colors_json(s.dark_theme);
  o["grid_style"] = std::string(json::enum_name(s.grid_style));
  OrderedValue sc = OrderedValue::object();
  const AppShortcuts& k = s.shortcuts;
  sc["rotate_cw"] = shortcut_json(k.rotate_cw);
  sc["rotate_ccw"] = shortcut_json(k.rotate_ccw);
  sc["selector"] = shortcut_json(k.selector);
  sc["label"] = shortcut_json(k.label);
  sc["copy"] = shortcut_json(k.copy);
  sc["paste"] = shortcut_json(k.paste);
  sc["cut"] = shortcut_json(k.cut);
  sc["undo"] = shortcut_json(k.undo);
  sc["redo"] = shortcut_json(k.redo);
  o["shortcuts"] = std::move(sc);
  OrderedValue cg = OrderedValue::object();
  cg["output_timing"] = s.codegen_defaults.output_timing;
  o["codegen_defaults"] = std::move(cg);
  return json::to_pretty_string(o);
}

Result<AppSettings> settings_from_json(std::string_view text) {
  // A doubled key is an error here rather than one value silently winning. The format itself nests
  // only three levels, such as root, light_theme, line_color, so the depth limit leaves ample
  // room.
  auto value = json::parse(text, {.max_depth = 128, .reject_duplicate_keys = true});
  if (!value) return fail(value.error());
  return json::read<AppSettings>(*value);
}

// Does not create the parent folder; for the default location settings_path has done so before
// this is called.
Status save_settings_to(const std::filesystem::path& path, const AppSettings& settings) {
  if (Status written = platform::write_file_atomically(path, settings_to_json(settings)); !written)
    return fail(path.string() + ": " + written.error());
  return ok_status();
}

Status save_settings(const AppSettings& settings) {
  auto path = settings_path();
  if (!path) return fail("Could not determine settings path");
  return save_settings_to(*path, settings);
}

AppSettings load_settings_from(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return {};
  auto settings = settings_from_json(*text);
  // All or nothing: one bad member discards the valid ones too, and the reason for the failure is
  // dropped.
  return settings ? *settings : AppSettings{};
}

AppSettings load_settings() {
  // Even a plain load may create the settings folder, as a side effect of settings_path.
  auto path = settings_path();
  if (!path) return {};
  std::error_code ec;
  // On a first run there is no file yet, which gives the defaults without a read attempt. An error
  // from the check counts as a missing file.
  if (!std::filesystem::exists(*path, ec)) return {};
  return load_settings_from(*path);
}

}  // namespace qv
