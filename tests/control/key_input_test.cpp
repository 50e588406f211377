/*
 * Checks the path of keyboard and mouse input from GLFW events to actions: translating keys,
 * matching shortcuts with their modifiers, finding who else holds a shortcut, and dealing queued
 * events out to frames. The queue is filled with push and emptied with take_frame, and its held
 * keys and buttons change as events are taken. The typing guard brackets a frame with begin_frame
 * and end_frame and carries what it learned at the end of one frame into the next.
 */
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <initializer_list>
#include <vector>

#include "control/key_input.h"

namespace qv {
namespace {

// The name must be a known key name, as the result is dereferenced without a check.
ShortcutKey key(const char* name) { return *shortcut_key_from_name(name); }

// One shortcut key may stand for several GLFW keys or for none, so the loop goes from the shortcut
// key to its GLFW keys and each of them must lead back.
TEST(KeyInput, GlfwMappingRoundTrips) {
  for (std::size_t i = 0; i < k_shortcut_key_count; ++i) {
    const ShortcutKey k = shortcut_key_at(i);
    for (int g : glfw_keys_of(k)) EXPECT_EQ(shortcut_key_of_glfw(g), k) << shortcut_key_name(k);
  }
  EXPECT_EQ(shortcut_key_of_glfw(GLFW_KEY_R), key("R"));
  EXPECT_EQ(shortcut_key_of_glfw(GLFW_KEY_KP_7), key("Num7"));
  EXPECT_EQ(shortcut_key_of_glfw(GLFW_KEY_F25), key("F25"));
  // A modifier alone is no shortcut key; it only qualifies another key.
  EXPECT_FALSE(shortcut_key_of_glfw(GLFW_KEY_LEFT_SHIFT));
  // GLFW's function keys end at F25. F30 still has a name here but no GLFW key, so the loop above
  // passes over it without checking anything.
  EXPECT_TRUE(glfw_keys_of(key("F30")).empty());
}

TEST(KeyInput, ShortcutPressedNeedsExactModifiers) {
  const AppShortcuts d = AppShortcuts::defaults();
  // Builds a frame with one key press. The modifiers go both into the press and into the frame's
  // own state, so the two agree whichever is read.
  auto frame = [](int k, bool ctrl, bool shift, bool super = false) {
    FrameInput in;
    in.presses.push_back({k, false, ctrl, shift, false, super});
    in.ctrl = ctrl, in.shift = shift, in.super = super;
    return in;
  };
  const struct {
    const char* label;
    Shortcut s;
    FrameInput in;
    // Modifiers must match in both directions: one too many fails (Shift+R for rotate_cw) and so
    // does one too few (Ctrl+Z for redo). Super is the exception and leaves the match unaffected.
    bool pressed;
  } cases[] = {
      {"R alone", d.rotate_cw, frame(GLFW_KEY_R, false, false), true},
      {"Shift+R is not rotate_cw", d.rotate_cw, frame(GLFW_KEY_R, false, true), false},
      {"Shift+R is rotate_ccw", d.rotate_ccw, frame(GLFW_KEY_R, false, true), true},
      {"Ctrl+Shift+Z redo", d.redo, frame(GLFW_KEY_Z, true, true), true},
      {"Ctrl+Z is not redo", d.redo, frame(GLFW_KEY_Z, true, false), false},
      {"Super is not looked at", d.selector, frame(GLFW_KEY_S, false, false, true), true},
      {"other key", d.label, frame(GLFW_KEY_K, false, false), false},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_pressed(c.s, c.in), c.pressed) << c.label;
}

// A rebound shortcut that another action already holds names that action: a menu
// action, an editing shortcut or another rebindable one; the defaults share nothing.
TEST(KeyInput, AShortcutHeldTwiceNamesTheOtherHolder) {
  const AppShortcuts d = AppShortcuts::defaults();
  // Each action holds its own default, so the search must leave out the action that asks.
  for (const char* action : {"Rotate (CW)", "Rotate (CCW)", "Selector Mode", "New Label", "Undo", "Save"})
    EXPECT_EQ(other_shortcut_holder(d, action), std::nullopt) << action;
  const struct {
    const char* label;
    // A pointer to member, so that a row can rebind a single shortcut while the others keep their
    // defaults.
    Shortcut AppShortcuts::*field;
    // The flags after the key are Ctrl, Shift and Alt, in that order.
    Shortcut now;
    const char* action;
    std::optional<std::string_view> holder;
  } cases[] = {
      {"Ctrl+S", &AppShortcuts::rotate_cw, {key("S"), true, false, false}, "Rotate (CW)", "Save"},
      {"Ctrl+Shift+S", &AppShortcuts::label, {key("S"), true, true, false}, "New Label", "Save As"},
      {"Ctrl+F", &AppShortcuts::selector, {key("F"), true, false, false}, "Selector Mode", "Find"},
      {"Ctrl+C", &AppShortcuts::rotate_ccw, {key("C"), true, false, false}, "Rotate (CCW)", "Copy"},
      {"R: the other rotation's", &AppShortcuts::selector, {key("R"), false, false, false}, "Selector Mode",
       "Rotate (CW)"},
      {"Alt+S is free", &AppShortcuts::selector, {key("S"), false, false, true}, "Selector Mode", std::nullopt},
  };
  for (const auto& c : cases) {
    AppShortcuts s = d;
    s.*c.field = c.now;
    EXPECT_EQ(other_shortcut_holder(s, c.action), c.holder) << c.label;
  }
  // Both holders are told of each other.
  AppShortcuts s = d;
  // Two rebindable actions now hold the same shortcut, and the answer depends on which one asks.
  s.label = d.selector;
  EXPECT_EQ(other_shortcut_holder(s, "Selector Mode"), "New Label");
  EXPECT_EQ(other_shortcut_holder(s, "New Label"), "Selector Mode");
}

// The frames a burst of events takes, each the number of events it was handed: keys
// pressed and let go between two frames are split so that every press is down for a
// frame of its own where a widget reads one a frame, in order.
TEST(InputQueue, AFrameTakesWhatItsWidgetsCanActOnInOrder) {
  using K = InputEvent::Kind;
  const auto key = [](int k, int action, int mods = 0) { return InputEvent{K::Key, k, action, mods, {}}; };
  const auto tap = [&](int k, int mods = 0) {
    return std::vector<InputEvent>{key(k, GLFW_PRESS, mods), key(k, GLFW_RELEASE, mods)};
  };
  // A typed letter is three events: press, character, release. Three letters therefore make the 9
  // events of the row where all go into one frame.
  const auto letter = [&](char c) {
    // GLFW numbers its letter keys in alphabetical order without gaps, so the offset from 'a'
    // carries over. Use lower case letters only.
    const int k = GLFW_KEY_A + (c - 'a');
    return std::vector<InputEvent>{key(k, GLFW_PRESS), {K::Character, c, GLFW_PRESS, 0, {}}, key(k, GLFW_RELEASE)};
  };
  const auto button = [](int action) { return InputEvent{K::Button, GLFW_MOUSE_BUTTON_LEFT, action, 0, {3, 4}}; };
  const auto join = [](std::initializer_list<std::vector<InputEvent>> parts) {
    std::vector<InputEvent> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct {
    const char* label;
    std::vector<InputEvent> events;
    // Says whether a text field has the keyboard. Letters into a field may share a frame, as
    // characters are read in bulk; as shortcuts each press needs a frame of its own.
    bool text_field;
    // Events for each frame, in order. For End and then a letter in a field, {1, 4} means End's
    // press alone, then End's release with the letter's three events. With rolled keys {1, 2, 1}
    // is the first press, the second press with the first release, and the last release. In the
    // row with repeats four events go in and two come out.
    std::vector<std::size_t> frames;
  } cases[] = {
      {"two quick BackSpaces: each down for a frame and up again", join({tap(GLFW_KEY_BACKSPACE), tap(GLFW_KEY_BACKSPACE)}),
       true, {1, 1, 1, 1}},
      {"letters typed into a field go together", join({letter('a'), letter('d'), letter('d')}), true, {9}},
      {"the same letters as shortcuts: one press a frame", join({letter('r'), letter('r')}), false, {1, 2, 1, 2}},
      {"End, then a digit: the digit after End's frame", join({tap(GLFW_KEY_END), letter('f')}), true, {1, 4}},
      {"Ctrl+A: Control and A down together, up together",
       {key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, GLFW_MOD_CONTROL), key(GLFW_KEY_A, GLFW_PRESS, GLFW_MOD_CONTROL),
        key(GLFW_KEY_A, GLFW_RELEASE, GLFW_MOD_CONTROL), key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE)},
       true, {2, 2}},
      {"a click, then a letter: the letter after the click's frames",
       join({{button(GLFW_PRESS), button(GLFW_RELEASE)}, letter('a')}), false, {1, 1, 1, 2}},
      {"a letter, then a click: the click after the letter's frame",
       join({letter('a'), {button(GLFW_PRESS), button(GLFW_RELEASE)}}), true, {3, 1, 1}},
      {"rolled End and BackSpace (End up after BackSpace down): each acts in a frame of its own",
       {key(GLFW_KEY_END, GLFW_PRESS), key(GLFW_KEY_BACKSPACE, GLFW_PRESS), key(GLFW_KEY_END, GLFW_RELEASE),
        key(GLFW_KEY_BACKSPACE, GLFW_RELEASE)},
       true, {1, 2, 1}},
      {"rolled shortcuts R and L: the same", {key(GLFW_KEY_R, GLFW_PRESS), key(GLFW_KEY_L, GLFW_PRESS),
        key(GLFW_KEY_R, GLFW_RELEASE), key(GLFW_KEY_L, GLFW_RELEASE)}, false, {1, 2, 1}},
      {"repeats of a key held in the frame it went down are dropped",
       {key(GLFW_KEY_RIGHT, GLFW_PRESS), key(GLFW_KEY_RIGHT, GLFW_REPEAT), key(GLFW_KEY_RIGHT, GLFW_REPEAT),
        key(GLFW_KEY_RIGHT, GLFW_RELEASE)},
       false, {1, 1}},
  };
  for (const auto& c : cases) {
    InputQueue queue;
    for (const InputEvent& e : c.events) queue.push(e);
    // The loop stops after 20 frames, so a queue that never gets empty fails the comparison
    // instead of hanging the test.
    std::vector<std::size_t> frames;
    while (!queue.empty() && frames.size() < 20) frames.push_back(queue.take_frame(c.text_field).size());
    EXPECT_EQ(frames, c.frames) << c.label;
    // Each row lets go of what it pressed, so once the events are taken neither Control nor the
    // button may still count as held.
    EXPECT_FALSE(queue.ctrl()) << c.label;
    EXPECT_FALSE(queue.button_down(GLFW_MOUSE_BUTTON_LEFT)) << c.label;
  }
}

// What the queue says is held follows the events taken, not those still waiting.
TEST(InputQueue, HeldKeysAndButtonsFollowTheEventsTaken) {
  InputQueue queue;
  queue.push({InputEvent::Kind::Key, GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, GLFW_MOD_SHIFT, {}});
  queue.push({InputEvent::Kind::Key, GLFW_KEY_HOME, GLFW_PRESS, GLFW_MOD_SHIFT, {}});
  queue.push({InputEvent::Kind::Key, GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, 0, {}});
  queue.push({InputEvent::Kind::Button, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, {}});
  // Takes Shift and Home. Shift's release stays in the queue although it was pushed already,
  // because Home has to be seen with Shift held.
  EXPECT_EQ(queue.take_frame(true).size(), 2u);
  EXPECT_TRUE(queue.shift()) << "Shift is held with Home in its frame";
  EXPECT_TRUE(queue.key_down(GLFW_KEY_HOME));
  EXPECT_FALSE(queue.button_down(GLFW_MOUSE_BUTTON_LEFT));
  // Shift's release and the button's press fit in one frame. Home was never released, so it would
  // still be down here.
  EXPECT_EQ(queue.take_frame(true).size(), 2u);
  EXPECT_FALSE(queue.shift());
  EXPECT_TRUE(queue.button_down(GLFW_MOUSE_BUTTON_LEFT));
  EXPECT_TRUE(queue.empty());
}

// The keys of a frame reach no one after a field let go of the keyboard without the
// user, until the user clicks, presses Enter, Escape or Tab or a command chord, or a
// field takes the keyboard again.
TEST(TypingGuard, KeysTypedForAFieldThatWentAwayReachNoOne) {
  // One frame of a scenario: user_moved goes into begin_frame, field_after into end_frame, which
  // reports whether a field has the keyboard at the end of the frame.
  struct Frame {
    bool user_moved;
    bool field_after;
    bool held;  // what begin_frame says
  };
  const struct {
    const char* label;
    // The hold starts one frame late: a field that is gone at the end of frame 1 makes begin_frame
    // answer true from frame 2 on. A user's move ends it in the same frame, while a field that
    // takes the keyboard ends it from the next one, as it is reported only at the end.
    std::vector<Frame> frames;
  } cases[] = {
      {"typing into a field", {{false, true, false}, {false, true, false}, {false, true, false}}},
      {"the field goes without the user: the next keys are held",
       {{false, true, false}, {false, false, false}, {false, false, true}, {false, false, true}}},
      {"a click ends the hold", {{false, true, false}, {false, false, false}, {true, false, false}, {false, false, false}}},
      {"the user leaves the field (Enter): nothing is held", {{false, true, false}, {true, false, false}, {false, false, false}}},
      {"a field takes the keyboard again: the hold ends",
       {{false, true, false}, {false, false, false}, {false, true, true}, {false, true, false}}},
      {"no field at all: nothing is held", {{false, false, false}, {false, false, false}}},
  };
  for (const auto& c : cases) {
    // A new guard for each row, since it remembers earlier frames.
    TypingGuard guard;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(guard.begin_frame(c.frames[i].user_moved), c.frames[i].held) << c.label << ", frame " << i;
      guard.end_frame(c.frames[i].field_after);
    }
  }
  // Fills in the presses only and leaves the frame's own modifier flags at their defaults, so the
  // chord below is recognised by the flags of the press itself.
  const auto presses = [](std::initializer_list<KeyEvent> events) {
    FrameInput in;
    in.presses = events;
    return in;
  };
  EXPECT_TRUE(moves_the_keyboard(presses({{GLFW_KEY_ENTER}})));
  EXPECT_TRUE(moves_the_keyboard(presses({{GLFW_KEY_TAB}})));
  EXPECT_TRUE(moves_the_keyboard(presses({{GLFW_KEY_ESCAPE}})));
  EXPECT_TRUE(moves_the_keyboard(presses({{GLFW_KEY_S, false, true}}))) << "Ctrl+S";
  // Shift makes a capital letter, not a command, so it does not end the hold. Otherwise the rest
  // of a word typed for the lost field would set off shortcuts.
  EXPECT_FALSE(moves_the_keyboard(presses({{GLFW_KEY_R}, {GLFW_KEY_A, false, false, true}}))) << "r and a capital A";
  // BackSpace edits text and does not take the keyboard elsewhere, so it counts as typing too.
  EXPECT_FALSE(moves_the_keyboard(presses({{GLFW_KEY_BACKSPACE}})));
}

}  // namespace
}  // namespace qv
