/*
 * Hands window events to frames in order and translates between key numbers and shortcut names.
 * take_frame moves events out of the queue until one cannot share the frame with those before it,
 * updating the held keys and buttons as it goes, so key_down and its kin answer for events taken,
 * not for those waiting. shortcut_pressed compares names, so a keypad key can start the same
 * action as its main key. TypingGuard carries state from end_frame to the next begin_frame, so the
 * two are called in pairs.
 */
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

// A name may fill several rows, as Enter does for the main and the keypad key, but a GLFW number
// fills only one, so a lookup by number has a single answer.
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

// Main and keypad digits fold into one name: GLFW_KEY_7 and GLFW_KEY_KP_7 both give Num7. Function
// keys count from one, so GLFW_KEY_F1 + 11 gives F12.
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
    // Without the bound, F31 would come out as 290 + 30 = 320, the number of the keypad's 0.
    if (n <= 25) out = {GLFW_KEY_F1 + n - 1};
  } else {
    for (const auto& p : k_pairs)
      if (name == p.name) out.push_back(p.glfw);
  }
  return out;
}

bool is_modifier_key(int k) {
  return k == GLFW_KEY_LEFT_SHIFT || k == GLFW_KEY_RIGHT_SHIFT || k == GLFW_KEY_LEFT_CONTROL ||
         k == GLFW_KEY_RIGHT_CONTROL || k == GLFW_KEY_LEFT_ALT || k == GLFW_KEY_RIGHT_ALT ||
         k == GLFW_KEY_LEFT_SUPER || k == GLFW_KEY_RIGHT_SUPER;
}

namespace {

constexpr int k_command_mods = GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER;

// A key that, without Control, Alt or Super, only types a character: the printable keys
// and the keypad's digits and operators. In a text field it acts through its character
// alone (ImGui's fields read letters as keys only with Control).
bool types_a_character(int k, int mods) {
  const bool printable = (k >= GLFW_KEY_SPACE && k <= GLFW_KEY_GRAVE_ACCENT) || k == GLFW_KEY_WORLD_1 ||
                         k == GLFW_KEY_WORLD_2 || (k >= GLFW_KEY_KP_0 && k <= GLFW_KEY_KP_EQUAL && k != GLFW_KEY_KP_ENTER);
  return printable && (mods & k_command_mods) == 0;
}

// The bound is the size of the key bitsets. GLFW reports an unknown key as -1, which a cast to
// size_t would turn into a huge index, so this test comes before the cast.
bool key_in_range(int k) { return k >= 0 && k < 512; }

}  // namespace

// Enter pressed and released between two frames takes two calls: the press sets `acting`, so the
// release ends the first call and opens the second. In a text field, the presses, characters and
// releases of several plain letters fit in one call.
std::vector<InputEvent> InputQueue::take_frame(bool text_field) {
  std::vector<InputEvent> taken;
  std::bitset<512> changed;     // keys that went down or came up in this frame
  std::bitset<512> acting;      // keys whose press in this frame acts (not a letter typed into a field)
  std::bitset<8> clicked;       // buttons that went down or came up in this frame
  bool acted = false;           // a press that acts was taken
  bool typed = false;           // a character was taken
  while (!events_.empty()) {
    const InputEvent e = events_.front();
    bool take = true;
    switch (e.kind) {
      case InputEvent::Kind::Key: {
        if (!key_in_range(e.code)) break;  // a key GLFW could not name: it passes
        const std::size_t k = static_cast<std::size_t>(e.code);
        // Includes modifiers taken earlier in this same call. If either source shows Control, Alt
        // or Super, a letter is a command, so Ctrl+A in a text field is not quiet.
        const int held = (ctrl() ? GLFW_MOD_CONTROL : 0) | (alt() ? GLFW_MOD_ALT : 0) | (super() ? GLFW_MOD_SUPER : 0);
        const bool quiet = text_field && types_a_character(e.code, e.mods | held);
        // Tested before the repeat case, so a repeat that follows a click waits instead of being
        // dropped.
        if (clicked.any())
          take = false;
        else if (is_modifier_key(e.code))
          take = !acted && !changed.test(k);
        else if (e.action == GLFW_REPEAT && changed.test(k)) {
          events_.pop_front();  // the key is held: one press a frame stands for it
          continue;
        } else if (e.action == GLFW_RELEASE)
          take = !acting.test(k);
        else
          take = quiet || (!acted && !changed.test(k));
        if (!take) break;
        if (e.action != GLFW_RELEASE && !is_modifier_key(e.code) && !quiet) {
          acted = true;
          acting.set(k);
        }
        changed.set(k);
        if (e.action == GLFW_PRESS) keys_.set(k);
        if (e.action == GLFW_RELEASE) keys_.reset(k);
        break;
      }
      case InputEvent::Kind::Character:
        take = clicked.none() && !acted;
        typed = typed || take;
        break;
      case InputEvent::Kind::Button: {
        if (e.code < 0 || e.code >= 8) break;
        const std::size_t b = static_cast<std::size_t>(e.code);
        // Only the same button is barred from changing twice; two different buttons may go down in
        // one frame.
        take = !clicked.test(b) && !acted && !typed;
        if (!take) break;
        clicked.set(b);
        buttons_.set(b, e.action == GLFW_PRESS);
        break;
      }
    }
    // The refused event stays at the front and opens the next call. No rule refuses anything while
    // the locals are still empty, so a call on a non-empty queue takes at least one event.
    if (!take) break;
    taken.push_back(e);
    events_.pop_front();
  }
  return taken;
}

bool InputQueue::key_down(int k) const { return key_in_range(k) && keys_.test(static_cast<std::size_t>(k)); }
bool InputQueue::ctrl() const { return key_down(GLFW_KEY_LEFT_CONTROL) || key_down(GLFW_KEY_RIGHT_CONTROL); }
bool InputQueue::shift() const { return key_down(GLFW_KEY_LEFT_SHIFT) || key_down(GLFW_KEY_RIGHT_SHIFT); }
bool InputQueue::alt() const { return key_down(GLFW_KEY_LEFT_ALT) || key_down(GLFW_KEY_RIGHT_ALT); }
bool InputQueue::super() const { return key_down(GLFW_KEY_LEFT_SUPER) || key_down(GLFW_KEY_RIGHT_SUPER); }

// A hold ends here, before the frame's keys are handed out, so the Enter that ends it is not
// withheld itself. The flag is kept for end_frame, which must know whether the user made the field
// let go.
bool TypingGuard::begin_frame(bool user_moved_keyboard) {
  user_moved_ = user_moved_keyboard;
  if (user_moved_) holding_ = false;
  return holding_;
}

// Holding starts on the change from field to no field. If a dialog hides the field during frame 5
// and the user moved nothing, begin_frame returns true from frame 6; later frames without a field
// leave the hold in place.
void TypingGuard::end_frame(bool field_has_keyboard) {
  if (field_has_keyboard)
    holding_ = false;
  else if (field_had_keyboard_ && !user_moved_)
    holding_ = true;
  field_had_keyboard_ = field_has_keyboard;
}

bool moves_the_keyboard(const FrameInput& input) {
  for (const KeyEvent& e : input.presses) {
    if (e.ctrl || e.alt || e.super) return true;
    if (e.glfw_key == GLFW_KEY_ENTER || e.glfw_key == GLFW_KEY_KP_ENTER || e.glfw_key == GLFW_KEY_ESCAPE ||
        e.glfw_key == GLFW_KEY_TAB)
      return true;
  }
  return false;
}

bool key_pressed(const FrameInput& input, int glfw_key) {
  for (const KeyEvent& e : input.presses)
    if (e.glfw_key == glfw_key) return true;
  return false;
}

std::string fixed_shortcut_label(bool shift, char letter) {
  return std::string("Ctrl+") + (shift ? "Shift+" : "") + letter;
}

// The fixed menu shortcuts stand beside the configurable ones, so collisions with them are found
// too: with Undo set to Ctrl+S, asking for Undo answers Save. The returned view points at a string
// literal and outlives the local table.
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
  // Flags must be equal, not merely present: Ctrl+Shift+S does not start an action bound to
  // Ctrl+S.
  if (input.ctrl != s.command || input.shift != s.shift || input.alt != s.alt) return false;
  // A key without a settings name gives an empty optional, which equals no shortcut key.
  for (const KeyEvent& e : input.presses)
    if (shortcut_key_of_glfw(e.glfw_key) == s.key) return true;
  return false;
}

}  // namespace qv
