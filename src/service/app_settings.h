// The per-user settings file, settings.json: toolchain mode, canvas theme and colour
// sets, grid style, keyboard shortcuts and the code-generation default for new
// projects. Read once at start-up; written whole after every change in the settings
// window.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/primitives/sheet_painter.h"  // GridStyle

namespace qv {

enum class ToolchainMode : std::uint8_t { Auto = 0, System = 1, Portable = 2 };
enum class CanvasTheme : std::uint8_t { System = 0, Dark = 1, Light = 2 };

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  Rgba opaque() const { return {r, g, b, 255}; }
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct CanvasColorSettings {
  Rgb line_color;
  Rgb selected_color;
  Rgb background_color;
  Rgb grid_color;
  Rgb error_color{200, 0, 0};
  Rgb annotation_color{0, 50, 150};

  static CanvasColorSettings light_default();
  static CanvasColorSettings dark_default();
  friend bool operator==(const CanvasColorSettings&, const CanvasColorSettings&) = default;
};

// The key names of the GUI toolkit, in its enumeration order (108 names).
enum class ShortcutKey : std::uint8_t;
inline constexpr std::size_t k_shortcut_key_count = 108;
std::string_view shortcut_key_name(ShortcutKey k);
std::optional<ShortcutKey> shortcut_key_from_name(std::string_view name);
ShortcutKey shortcut_key_at(std::size_t index);  // index < k_shortcut_key_count
std::size_t shortcut_key_index(ShortcutKey k);

struct Shortcut {
  ShortcutKey key{};
  bool command = false;  // Ctrl on Linux
  bool shift = false;
  bool alt = false;
  // "Ctrl+Shift+Z": the set modifiers in this order, then the key name.
  std::string label() const;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

struct AppShortcuts {
  Shortcut rotate_cw, rotate_ccw, selector, label, copy, paste, cut, undo, redo;
  static AppShortcuts defaults();
  friend bool operator==(const AppShortcuts&, const AppShortcuts&) = default;
};

struct CodegenDefaults {
  std::string output_timing = "Immediate";
  friend bool operator==(const CodegenDefaults&, const CodegenDefaults&) = default;
};

struct AppSettings {
  ToolchainMode toolchain_mode = ToolchainMode::Auto;
  CanvasTheme canvas_theme = CanvasTheme::System;
  CanvasColorSettings light_theme = CanvasColorSettings::light_default();
  CanvasColorSettings dark_theme = CanvasColorSettings::dark_default();
  GridStyle grid_style = GridStyle::Lines;
  AppShortcuts shortcuts = AppShortcuts::defaults();
  CodegenDefaults codegen_defaults;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// $XDG_CONFIG_HOME/Quorvane/settings.json (default ~/.config/Quorvane); creates the
// folder. None without a home folder or when the folder cannot be created.
std::optional<std::filesystem::path> settings_path();

// The file's text: members in declaration order, two-space indent, no final line feed.
std::string settings_to_json(const AppSettings& settings);
// Any fault (syntax, type, range, unknown name, missing required member, doubled key,
// trailing text) gives a failure; the caller then uses the defaults for everything.
Result<AppSettings> settings_from_json(std::string_view text);

// Written to a temporary file and renamed over settings.json, so a failed write leaves
// the previous file intact. A failure names the path: "{path}: {reason}".
Status save_settings(const AppSettings& settings);
Status save_settings_to(const std::filesystem::path& path, const AppSettings& settings);
// The defaults when anything goes wrong; never reports.
AppSettings load_settings();
AppSettings load_settings_from(const std::filesystem::path& path);

}  // namespace qv
