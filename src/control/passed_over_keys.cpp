#include "control/passed_over_keys.h"

#include <GLFW/glfw3.h>

#include <utility>

namespace qv {

namespace {

using Kind = DisplayEvent::Kind;

// GLFW's window for a release followed by a press of the same key: taken for the
// server's auto-repeat where the server does not tell it apart.
constexpr std::uint64_t k_repeat_window_ms = 20;

std::size_t key_slot(unsigned keycode) { return keycode & 0xFF; }

bool glfw_key_in_range(int key) { return key >= 0 && key <= GLFW_KEY_LAST; }

bool matchable(const DisplayEvent& e) {
  if (!e.ours) return false;
  if (e.kind == Kind::ButtonDown || e.kind == Kind::ButtonUp) return e.glfw_button >= 0;
  return e.kind == Kind::KeyDown || e.kind == Kind::KeyUp;
}

}  // namespace

void PassedOverKeys::expect(std::vector<DisplayEvent> events, GlfwRules rules) {
  autorepeat_detected_ = rules.autorepeat_detected;
  drops_same_millisecond_ = rules.input_method && !took_a_copy_;
  pending_.clear();
  for (DisplayEvent& e : events) pending_.push_back({std::move(e), false});
  predict();
}

// GLFW's rules (x11_window.c, 3.3): a press is taken when no press of its key code was
// taken before, or when it comes at least a millisecond and less than 2^31 after the
// last one taken (the difference read as unsigned); else it is an input method's copy.
// A release is taken for a key GLFW holds down, unless the server does not tell
// auto-repeat apart and a press of the same key follows at once within 20 ms. `keys`
// follows what is taken.
bool PassedOverKeys::passed_over(const DisplayEvent& e, const DisplayEvent* next, GlfwKeys& keys) const {
  const std::size_t slot = key_slot(e.code);
  if (e.kind == Kind::KeyDown) {
    const std::uint64_t last = keys.press_time[slot];
    const std::uint64_t since = e.time - last;
    if (drops_same_millisecond_ && last != 0 && !(since > 0 && since < (1ull << 31))) return true;
    keys.press_time[slot] = e.time;
    if (glfw_key_in_range(e.glfw_key)) keys.down[static_cast<std::size_t>(e.glfw_key)] = true;
    return false;
  }
  if (e.kind == Kind::KeyUp) {
    if (!autorepeat_detected_ && next && next->ours && next->kind == Kind::KeyDown && next->code == e.code &&
        next->time - e.time < k_repeat_window_ms)
      return true;
    if (!glfw_key_in_range(e.glfw_key)) return false;
    bool& down = keys.down[static_cast<std::size_t>(e.glfw_key)];
    if (!down) return true;
    down = false;
    return false;
  }
  return false;
}

void PassedOverKeys::predict() {
  GlfwKeys keys = glfw_;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const DisplayEvent* next = i + 1 < pending_.size() ? &pending_[i + 1].event : nullptr;
    pending_[i].passed_over = matchable(pending_[i].event) && passed_over(pending_[i].event, next, keys);
  }
}

void PassedOverKeys::apply(const DisplayEvent& e) {
  GlfwKeys& keys = glfw_;
  if (e.kind == Kind::KeyDown) {
    keys.press_time[key_slot(e.code)] = e.time;
    if (glfw_key_in_range(e.glfw_key)) keys.down[static_cast<std::size_t>(e.glfw_key)] = true;
  } else if (e.kind == Kind::KeyUp && glfw_key_in_range(e.glfw_key)) {
    keys.down[static_cast<std::size_t>(e.glfw_key)] = false;
  }
}

void PassedOverKeys::hand_on(const InputEvent& event, std::vector<InputEvent>& out) {
  InputEvent shaped = event;
  if (event.kind == InputEvent::Kind::Key && event.code >= 0 && event.code < 512) {
    bool& down = handed_down_[static_cast<std::size_t>(event.code)];
    if (event.action == GLFW_REPEAT && !down) shaped.action = GLFW_PRESS;
    down = shaped.action != GLFW_RELEASE;
  }
  out.push_back(shaped);
}

void PassedOverKeys::hand_on_before(std::size_t until, std::vector<InputEvent>& out) {
  for (std::size_t i = 0; i < until; ++i) {
    const DisplayEvent& e = pending_[i].event;
    if (!pending_[i].passed_over) {
      if (matchable(e)) apply(e);  // taken by GLFW without a word to us: its state follows
      continue;
    }
    const bool press = e.kind == Kind::KeyDown;
    const bool held = e.glfw_key >= 0 && e.glfw_key < 512 && handed_down_[static_cast<std::size_t>(e.glfw_key)];
    hand_on({InputEvent::Kind::Key, e.glfw_key, press ? (held ? GLFW_REPEAT : GLFW_PRESS) : GLFW_RELEASE, e.mods, {}},
            out);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(until));
}

std::vector<InputEvent> PassedOverKeys::key(const InputEvent& event, unsigned keycode) {
  std::vector<InputEvent> out;
  const Kind wanted = event.action == GLFW_RELEASE ? Kind::KeyUp : Kind::KeyDown;
  const auto find = [&](bool passed_over) {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const Pending& p = pending_[i];
      if (matchable(p.event) && p.event.kind == wanted && p.event.code == keycode && p.passed_over == passed_over)
        return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
  };
  // The callback is for the first such event GLFW takes; only where there is none did
  // it take one its rule passes over, and the rule was not GLFW's.
  std::optional<std::size_t> at = find(false);
  const bool foreseen = at.has_value();
  if (!at) at = find(true);
  if (at) {
    hand_on_before(*at, out);
    const DisplayEvent taken = pending_.front().event;
    pending_.erase(pending_.begin());
    apply(taken);
    if (!foreseen) {
      // GLFW took a press its rule passes over: the rule is not the one it follows.
      if (taken.kind == Kind::KeyDown) took_a_copy_ = true, drops_same_millisecond_ = false;
      predict();
    }
  }
  hand_on(event, out);
  return out;
}

std::vector<InputEvent> PassedOverKeys::character(const InputEvent& event) {
  std::vector<InputEvent> out;
  // A character comes of the press GLFW is at. Where that press is one it passed over,
  // the press goes before its character.
  std::size_t i = 0;
  while (i < pending_.size() && (pending_[i].passed_over || !matchable(pending_[i].event)) &&
         !(pending_[i].passed_over && pending_[i].event.kind == Kind::KeyDown))
    ++i;
  if (i < pending_.size() && pending_[i].passed_over) hand_on_before(i + 1, out);
  hand_on(event, out);
  return out;
}

std::vector<InputEvent> PassedOverKeys::button(const InputEvent& event) {
  std::vector<InputEvent> out;
  const Kind wanted = event.action == GLFW_RELEASE ? Kind::ButtonUp : Kind::ButtonDown;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const DisplayEvent& e = pending_[i].event;
    if (!matchable(e) || e.kind != wanted || e.glfw_button != event.code) continue;
    hand_on_before(i + 1, out);
    break;
  }
  hand_on(event, out);
  return out;
}

std::vector<InputEvent> PassedOverKeys::finish() {
  std::vector<InputEvent> out;
  hand_on_before(pending_.size(), out);
  return out;
}

}  // namespace qv
