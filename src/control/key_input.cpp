#include "control/key_input.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <utility>

namespace qv {

static_assert(key_code::k_escape == GLFW_KEY_ESCAPE && key_code::k_enter == GLFW_KEY_ENTER &&
              key_code::k_backspace == GLFW_KEY_BACKSPACE && key_code::k_delete == GLFW_KEY_DELETE &&
              key_code::k_keypad_enter == GLFW_KEY_KP_ENTER);

namespace {

struct KeyPair {
  const char* name;
  int glfw;
};

// Keys whose name has a key of its own on the keyboard. Names of shifted characters
// (Colon, Pipe, …), F26 to F35, Copy/Cut/Paste and BrowserBack have none.
constexpr KeyPair k_pairs[] = {
    {"ArrowDown", GLFW_KEY_DOWN},       {"ArrowLeft", GLFW_KEY_LEFT},     {"ArrowRight", GLFW_KEY_RIGHT},
    {"ArrowUp", GLFW_KEY_UP},           {"Escape", GLFW_KEY_ESCAPE},      {"Tab", GLFW_KEY_TAB},
    {"Backspace", GLFW_KEY_BACKSPACE},  {"Enter", GLFW_KEY_ENTER},        {"Enter", GLFW_KEY_KP_ENTER},
    {"Space", GLFW_KEY_SPACE},          {"Insert", GLFW_KEY_INSERT},      {"Delete", GLFW_KEY_DELETE},
    {"Home", GLFW_KEY_HOME},            {"End", GLFW_KEY_END},            {"PageUp", GLFW_KEY_PAGE_UP},
    {"PageDown", GLFW_KEY_PAGE_DOWN},   {"Comma", GLFW_KEY_COMMA},        {"Backslash", GLFW_KEY_BACKSLASH},
    {"Slash", GLFW_KEY_SLASH},          {"Slash", GLFW_KEY_KP_DIVIDE},    {"OpenBracket", GLFW_KEY_LEFT_BRACKET},
    {"CloseBracket", GLFW_KEY_RIGHT_BRACKET}, {"Backtick", GLFW_KEY_GRAVE_ACCENT}, {"Minus", GLFW_KEY_MINUS},
    {"Minus", GLFW_KEY_KP_SUBTRACT},    {"Period", GLFW_KEY_PERIOD},      {"Period", GLFW_KEY_KP_DECIMAL},
    {"Plus", GLFW_KEY_KP_ADD},          {"Equals", GLFW_KEY_EQUAL},       {"Equals", GLFW_KEY_KP_EQUAL},
    {"Semicolon", GLFW_KEY_SEMICOLON},  {"Quote", GLFW_KEY_APOSTROPHE},
};

}  // namespace

std::optional<ShortcutKey> shortcut_key_of_glfw(int k) {
  if (k >= GLFW_KEY_0 && k <= GLFW_KEY_9) return shortcut_key_from_name("Num" + std::to_string(k - GLFW_KEY_0));
  if (k >= GLFW_KEY_KP_0 && k <= GLFW_KEY_KP_9) return shortcut_key_from_name("Num" + std::to_string(k - GLFW_KEY_KP_0));
  if (k >= GLFW_KEY_A && k <= GLFW_KEY_Z) return shortcut_key_from_name(std::string(1, static_cast<char>('A' + k - GLFW_KEY_A)));
  if (k >= GLFW_KEY_F1 && k <= GLFW_KEY_F25) return shortcut_key_from_name("F" + std::to_string(k - GLFW_KEY_F1 + 1));
  for (const auto& p : k_pairs)
    if (p.glfw == k) return shortcut_key_from_name(p.name);
  return std::nullopt;
}

std::vector<int> glfw_keys_of(ShortcutKey key) {
  std::vector<int> out;
  const std::string_view name = shortcut_key_name(key);
  auto number_after = [&](std::string_view prefix) { return std::stoi(std::string(name.substr(prefix.size()))); };
  if (name.size() == 4 && name.starts_with("Num")) {
    out = {GLFW_KEY_0 + number_after("Num"), GLFW_KEY_KP_0 + number_after("Num")};
  } else if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
    out = {GLFW_KEY_A + (name[0] - 'A')};
  } else if (name.size() >= 2 && name[0] == 'F' && name[1] >= '0' && name[1] <= '9') {
    const int n = number_after("F");
    if (n <= 25) out = {GLFW_KEY_F1 + n - 1};
  } else {
    for (const auto& p : k_pairs)
      if (name == p.name) out.push_back(p.glfw);
  }
  return out;
}

bool key_pressed(const FrameInput& input, int glfw_key) {
  for (const KeyEvent& e : input.presses)
    if (e.glfw_key == glfw_key) return true;
  return false;
}

std::string fixed_shortcut_label(bool shift, char letter) {
  return std::string("Ctrl+") + (shift ? "Shift+" : "") + letter;
}

std::optional<std::string_view> other_shortcut_holder(const AppShortcuts& s, std::string_view action) {
  const auto ctrl = [](const char* key, bool shift) { return Shortcut{*shortcut_key_from_name(key), true, shift, false}; };
  const std::pair<std::string_view, Shortcut> actions[] = {
      {"New", ctrl("N", false)},   {"Open", ctrl("O", false)},   {"Save", ctrl("S", false)},
      {"Save As", ctrl("S", true)}, {"Quit", ctrl("Q", false)},   {"Find", ctrl("F", false)},
      {"Undo", s.undo},            {"Redo", s.redo},             {"Cut", s.cut},
      {"Copy", s.copy},            {"Paste", s.paste},           {"Rotate (CW)", s.rotate_cw},
      {"Rotate (CCW)", s.rotate_ccw}, {"Selector Mode", s.selector}, {"New Label", s.label}};
  const auto own = std::find_if(std::begin(actions), std::end(actions), [&](const auto& a) { return a.first == action; });
  if (own == std::end(actions)) return std::nullopt;
  for (const auto& [name, shortcut] : actions)
    if (name != action && shortcut == own->second) return name;
  return std::nullopt;
}

bool shortcut_pressed(const Shortcut& s, const FrameInput& input) {
  if (input.ctrl != s.command || input.shift != s.shift || input.alt != s.alt) return false;
  for (const KeyEvent& e : input.presses)
    if (shortcut_key_of_glfw(e.glfw_key) == s.key) return true;
  return false;
}

}  // namespace qv
