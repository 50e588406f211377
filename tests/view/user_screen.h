// The application in a real window under Xvfb, driven as a user drives it: each frame
// takes the pointer and buttons of the test (the desktop's pointer belongs to whichever
// test window it last entered), and keys and typed characters go in through the
// window's own GLFW callbacks, the way X key events arrive, so that ImGui's fields and
// the application's shortcuts both take them.
#pragma once

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "control/action_handler/simulation.h"
#include "control/screen_mapping.h"
#include "model/ports.h"
#include "support/wait_until.h"
#include "view/canvas_view.h"
#include "view/drawn_text.h"
#include "view/field_pointer.h"
#include "view/menu_pointer.h"
#include "view/screen.h"
#include "view/toolbar.h"

namespace qv::test {

// The buttons of the toolbar, by their place in the row.
enum class Tool { Selector = 0, Connection = 2, DataLabel = 3, AddBlock = 4, Simulate = 5 };

struct UserScreen : Screen {
  using Screen::Screen;

  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  std::array<bool, 3> buttons{};
  std::string title;  // the window title the last frame set
  bool closes = false;  // whether the last frame let the window close

  // One frame with the test's pointer and buttons and the keys sent since the last. A
  // close asked of the window (glfwSetWindowShouldClose, as the window manager's close
  // button does) goes in as the application's frame hears of it, and the frame's answer
  // goes back to the window.
  void frame() { run_frame(nullptr); }
  // `n` frames, the last of which waits for the panes' analyses: it shows their
  // results, however long the worker took.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      if (i + 1 == n) settle();
      frame();
    }
  }
  // Frames while the panes' analyses are computed on their worker, which no test holds.
  void settle() {
    for (const auto deadline = std::chrono::steady_clock::now() + k_answer_limit;
         analysing() && std::chrono::steady_clock::now() < deadline;)
      frame();
  }
  // Frames until `done` holds after one: for work that answers from other threads (a
  // simulation run). False when it never held.
  template <class Done>
  bool frames_until(Done&& done) {
    return step_until([&] { frame(); }, done);
  }
  // `n` frames and the pixels of the last, painted.
  IconImage shot(int n = 1) {
    frames(n - 1);
    settle();
    IconImage pixels;
    run_frame(&pixels);
    return pixels;
  }
  void move(ImVec2 at) {
    pointer = at;
    frame();
  }
  // Presses and releases the primary button at `at`.
  void click(ImVec2 at) {
    move(at);
    buttons[0] = true;
    frame();
    buttons[0] = false;
    frame();
  }

  // Two clicks at `at` that count as a double click however slowly the frames come: a
  // busy machine may take longer between them than a hand would.
  void double_click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    const float usual = io.MouseDoubleClickTime;
    io.MouseDoubleClickTime = 60;
    click(at);
    click(at);
    io.MouseDoubleClickTime = usual;
  }

  // A key pressed in one frame and let go before the next, with Ctrl and Shift (GLFW
  // modifier bits) held around it.
  void key(int glfw_key, int mods = 0) {
    if (mods & GLFW_MOD_CONTROL) send_key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, mods);
    if (mods & GLFW_MOD_SHIFT) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, mods);
    send_key(glfw_key, GLFW_PRESS, mods);
    frame();
    send_key(glfw_key, GLFW_RELEASE, mods);
    if (mods & GLFW_MOD_SHIFT) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, 0);
    if (mods & GLFW_MOD_CONTROL) send_key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, 0);
    frame();
  }
  // Types `text` (ASCII), one character a frame, as the keyboard's characters arrive.
  void type(std::string_view text) {
    for (char c : text) {
      send_char(static_cast<unsigned char>(c));
      frame();
    }
  }

  // Types `text` (letters, digits and blanks) as a keyboard does: for each character its
  // key goes down (with Shift for a capital), the character arrives, and the key comes
  // up, a frame each; so the application's shortcuts see the keys as well.
  void type_keys(std::string_view text) {
    for (char c : text) {
      const bool capital = c >= 'A' && c <= 'Z';
      const int mods = capital ? GLFW_MOD_SHIFT : 0;
      if (capital) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, mods);
      send_key(key_of(c), GLFW_PRESS, mods);
      send_char(static_cast<unsigned char>(c));
      frame();
      send_key(key_of(c), GLFW_RELEASE, mods);
      if (capital) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, 0);
      frame();
    }
  }

  // ---- Input as the desktop delivers it while a frame is being drawn ----
  // Each goes into the window's callbacks at once and waits there for the frames to
  // come, as on a busy machine whose frame takes longer than the user's keystrokes.
  // A key pressed and let go, with Ctrl and Shift (GLFW modifier bits) held around it.
  void tap(int glfw_key, int mods = 0) {
    if (mods & GLFW_MOD_CONTROL) send_key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, mods);
    if (mods & GLFW_MOD_SHIFT) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, mods);
    send_key(glfw_key, GLFW_PRESS, mods);
    send_key(glfw_key, GLFW_RELEASE, mods);
    if (mods & GLFW_MOD_SHIFT) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, mods & ~GLFW_MOD_SHIFT);
    if (mods & GLFW_MOD_CONTROL) send_key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, 0);
  }
  // A key going down or up alone, and a typed character: for presses that overlap.
  void press(int glfw_key, int mods = 0) { send_key(glfw_key, GLFW_PRESS, mods); }
  void release(int glfw_key, int mods = 0) { send_key(glfw_key, GLFW_RELEASE, mods); }
  void character(char c) { send_char(static_cast<unsigned char>(c)); }
  // `text` (letters, digits and blanks) typed: for each character its key goes down
  // (with Shift for a capital), the character arrives and the key comes up.
  void tap_text(std::string_view text) {
    for (char c : text) {
      const bool capital = c >= 'A' && c <= 'Z';
      const int mods = capital ? GLFW_MOD_SHIFT : 0;
      if (capital) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, mods);
      send_key(key_of(c), GLFW_PRESS, mods);
      send_char(static_cast<unsigned char>(c));
      send_key(key_of(c), GLFW_RELEASE, mods);
      if (capital) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, 0);
    }
  }
  // The primary button going down (`down`) or up where `pointer` is. From the first of
  // these on, the frames take the buttons from the window's events, in their order with
  // the keys, instead of from `buttons`.
  void button_event(bool down) {
    buttons_from_events = true;
    GLFWcursorposfun on_move = glfwSetCursorPosCallback(window->handle(), nullptr);
    glfwSetCursorPosCallback(window->handle(), on_move);
    if (on_move) on_move(window->handle(), pointer.x, pointer.y);
    GLFWmousebuttonfun on_button = glfwSetMouseButtonCallback(window->handle(), nullptr);
    glfwSetMouseButtonCallback(window->handle(), on_button);
    on_button(window->handle(), GLFW_MOUSE_BUTTON_LEFT, down ? GLFW_PRESS : GLFW_RELEASE, 0);
  }
  // Frames until the window has handed every event to a frame, then `more`; how many
  // frames the events took.
  int frames_until_taken(int more = 2) {
    int n = 0;
    for (; window->input_waiting() && n < 1000; ++n) frame();
    frames(more);
    return n;
  }
  bool buttons_from_events = false;

  // Clicks the text field at `at` until it holds the keyboard, selects all it holds
  // (Ctrl+A) until the whole text is selected, types `text` and presses Enter; returns
  // the text the field started from. Each step waits for the state it needs, not for a
  // number of frames: on a busy display another window may take the focus for a moment,
  // and the modifiers held with it.
  std::string enter(ImVec2 at, std::string_view text) {
    for (int tries = 0; tries < k_tries && !field_active(); ++tries) click(at);
    EXPECT_TRUE(field_active()) << "no field at (" << at.x << ", " << at.y << ") takes the keyboard";
    const std::string shown = active_field_text();
    for (int tries = 0; tries < k_tries; ++tries) {
      select_all();
      type(text);
      if (field_text() == text) break;
    }
    EXPECT_EQ(field_text(), text) << "typed into the field";
    key(GLFW_KEY_ENTER);
    return shown;
  }
  // Ctrl+A in the field that holds the keyboard, until its whole text is selected.
  void select_all() {
    for (int tries = 0; tries < k_tries && !all_selected(); ++tries) key(GLFW_KEY_A, GLFW_MOD_CONTROL);
    EXPECT_TRUE(all_selected()) << "Ctrl+A selects the field's text";
  }

  // The middles of the text fields met moving down the column `x` through `area`.
  std::vector<ImVec2> fields_down(const Rect& area, float x) {
    return text_fields_down([&](ImVec2 at) { move(at); }, area, x);
  }
  // The field in `area` (column `x`) that starts its edit from `text`; none when no field does.
  std::optional<ImVec2> field_showing(const Rect& area, float x, std::string_view text) {
    for (const ImVec2& at : fields_down(area, x)) {
      click(at);
      const bool found = active_field_text() == text;
      key(GLFW_KEY_ENTER);  // the text unchanged: nothing is taken
      if (found) return at;
    }
    return std::nullopt;
  }

  // The middle of `text` as the last frame drew it in `area` (the whole window when none).
  std::optional<ImVec2> text_centre(std::string_view text, std::optional<Rect> area = std::nullopt) const {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const std::optional<Rect> at = drawn_text_rect(text, area.value_or(Rect{{0, 0}, {size.x, size.y}}));
    if (!at) return std::nullopt;
    return ImVec2(at->center().x, at->center().y);
  }
  // Clicks the middle of `text` where the last frame drew it; false when it drew none.
  bool click_text(std::string_view text, std::optional<Rect> area = std::nullopt) {
    const std::optional<ImVec2> at = text_centre(text, area);
    if (at) click(*at);
    return at.has_value();
  }

  // ---- The toolbar, the canvas and the Add Block window ----
  ImVec2 tool_button(Tool tool) const {
    const int i = static_cast<int>(tool);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button = k_tool_button_size + 2 * style.FramePadding.x;
    const float separator = tool >= Tool::Simulate ? 6 + style.ItemSpacing.x : 0;
    return ImVec2(app->toolbar_rect->min.x + style.WindowPadding.x + i * (button + style.ItemSpacing.x) + button / 2 +
                      separator,
                  app->toolbar_rect->center().y);
  }
  Rect drawing_area() {
    const ImGuiWindow* panel = ImGui::FindWindowByName("##central_panel");
    const Rect canvas{{panel->Pos.x, panel->Pos.y}, {panel->Pos.x + panel->Size.x, panel->Pos.y + panel->Size.y}};
    return drawing_area_on_screen(canvas, app->canvas_view, sheet());
  }
  ImVec2 on_screen(Vec2 mm) {
    const Vec2 p = sheet_to_screen(mm, drawing_area(), app->canvas_view.scale());
    return ImVec2(p.x, p.y);
  }
  void use_tool(Tool tool) { click(tool_button(tool)); }
  // `query` typed into the open Add Block window's search in place of what it held.
  void search_blocks(std::string_view query) {
    const std::optional<ImVec2> search = text_centre("Search:");
    ASSERT_TRUE(search);
    click(ImVec2(search->x + 100, search->y));
    select_all();
    type(query);
    frames(2);
  }
  // Add Block, the search `query`, the card titled `card`, then a click at `at` on the sheet.
  void add_block(std::string_view query, std::string_view card, Vec2 at_mm) {
    use_tool(Tool::AddBlock);
    frames(2);
    search_blocks(query);
    const std::optional<ImVec2> card_title = text_centre(card);
    ASSERT_TRUE(card_title) << card;
    click(ImVec2(card_title->x, card_title->y + 80));  // the card's picture
    ASSERT_TRUE(app->pending_placement) << card;
    click(on_screen(at_mm));
    frames(2);
  }

  // The first block of type `type` on the sheet shown; throws without one.
  Block& block(std::string_view type) {
    for (Block& b : sheet().blocks)
      if (b.block_type_id == type) return b;
    throw std::logic_error("no block " + std::string(type));
  }
  bool has(std::string_view type) {
    return std::ranges::any_of(sheet().blocks, [&](const Block& b) { return b.block_type_id == type; });
  }

  // Where port `name` of block `b` lies on the screen.
  ImVec2 port(const Block& b, PortKind kind, std::string_view name) {
    const std::optional<Vec2> at = find_named_port(b, app->block_registry, kind, name);
    EXPECT_TRUE(at) << b.block_type_id << " has no port " << name;
    return on_screen(at.value_or(Vec2{}));
  }
  // A wire with the Connection tool: from an output port through `bends` to an input port.
  void wire(ImVec2 from, std::initializer_list<Vec2> bends_mm, ImVec2 to) {
    const std::size_t wires = sheet().connections.size();
    use_tool(Tool::Connection);
    click(from);
    for (Vec2 bend : bends_mm) click(on_screen(bend));
    click(to);
    frames(2);
    use_tool(Tool::Selector);
    EXPECT_EQ(sheet().connections.size(), wires + 1) << "a wire was drawn";
  }

  // ---- The Properties window's rows ----
  // Selects a block with a click on its symbol.
  void select(const Block& b) {
    click(ImVec2(b.screen_bounds.center().x, b.screen_bounds.center().y));
    frames(3);
  }
  // The middle of the label `label` of a row of the open Properties window.
  ImVec2 row(std::string_view label) {
    EXPECT_TRUE(app->properties_rect);
    const std::optional<ImVec2> at = text_centre(label, app->properties_rect);
    EXPECT_TRUE(at) << "no row " << label << " in\n" << properties_text();
    return at.value_or(ImVec2(-1, -1));
  }
  // The text field on the row of `label`, met moving right from the label.
  ImVec2 field_in_row(std::string_view label) {
    const ImVec2 at = row(label);
    for (float x = at.x; x < app->properties_rect->max.x; x += 4) {
      move(ImVec2(x, at.y));
      if (ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput) return ImVec2(x + 8, at.y);
    }
    ADD_FAILURE() << "no field on the row " << label;
    return at;
  }
  // Ticks (or clears) the checkbox on the row of `label`: the first item right of it.
  void click_checkbox_in_row(std::string_view label) {
    const ImVec2 at = row(label);
    for (float x = at.x + 40; x < app->properties_rect->max.x; x += 4) {
      move(ImVec2(x, at.y));
      if (ImGui::GetCurrentContext()->HoveredId != 0) {
        click(ImVec2(x + 4, at.y));
        frames(2);
        return;
      }
    }
    ADD_FAILURE() << "no checkbox on the row " << label;
  }
  // Clicks `text` drawn on the row of `label` (a button, a combo's face).
  void click_in_row(std::string_view label, std::string_view text) {
    const ImVec2 at = row(label);
    const Rect band{{at.x, at.y - 9}, {app->properties_rect->max.x, at.y + 9}};
    ASSERT_TRUE(click_text(text, band)) << text << " on the row " << label;
    frames(2);
  }
  void set_row(std::string_view label, std::string_view text) { enter(field_in_row(label), text); }

  // File ▸ Open Example ▸ the example in row `row`, with the pointer.
  void open_example(int row) {
    click(title_centre(*app, 1));
    move(item_centre(0, 2));  // "Open Example" opens its submenu when hovered
    frame();
    click(item_centre(1, row));
    frames(2);
  }

  // The field holding the keyboard: whether there is one, whether its whole text (if
  // any) is selected, and the text it holds now.
  static bool field_active() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
  }
  static bool all_selected() {
    const ImGuiInputTextState& t = ImGui::GetCurrentContext()->InputTextState;
    const int lo = std::min(t.Stb.select_start, t.Stb.select_end), hi = std::max(t.Stb.select_start, t.Stb.select_end);
    return field_active() && lo == 0 && hi == t.CurLenW;
  }
  static std::string field_text() {
    if (!field_active()) return {};
    const ImGuiInputTextState& t = ImGui::GetCurrentContext()->InputTextState;
    std::string text;
    for (int i = 0; i < t.CurLenW; ++i) {
      const ImWchar c = t.TextW[i];
      text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
  }

  std::string drawn(const Rect& area) const { return drawn_text(area); }
  std::string properties_text() const { return app->properties_rect ? drawn_text(*app->properties_rect) : ""; }

 private:
  static constexpr int k_tries = 20;

  void run_frame(IconImage* pixels) {
    if (buttons_from_events)
      window->begin_scripted_frame({pointer.x, pointer.y});
    else
      window->begin_scripted_frame({pointer.x, pointer.y}, buttons);
    FrameIo io{window->input(), {}, {}, window->should_close()};
    // Modifiers held through the callbacks: the desktop's own key state knows none.
    const ImGuiIO& gui = ImGui::GetIO();
    io.input.ctrl = gui.KeyCtrl;
    io.input.shift = gui.KeyShift;
    io.input.alt = gui.KeyAlt;
    app->run_frame(io);
    window->request_close(io.close_requested);
    closes = io.close_requested;
    title = io.title;
    // Only a screenshot paints the window: the texts and places the tests read come
    // from the frame's draw lists, and the software renderer's painting of frames no
    // one reads was most of a window test's time.
    if (!pixels) {
      ImGui::Render();
      return;
    }
    window->render();
    *pixels = window->read_pixels();
    window->present();
  }

  void send_key(int glfw_key, int action, int mods) {
    GLFWkeyfun on_key = glfwSetKeyCallback(window->handle(), nullptr);
    glfwSetKeyCallback(window->handle(), on_key);
    on_key(window->handle(), glfw_key, glfwGetKeyScancode(glfw_key), action, mods);
  }
  void send_char(unsigned int c) {
    GLFWcharfun on_char = glfwSetCharCallback(window->handle(), nullptr);
    glfwSetCharCallback(window->handle(), on_char);
    on_char(window->handle(), c);
  }
  // The GLFW key that types `c` (a letter, a digit or a blank).
  static int key_of(char c) {
    if (c == ' ') return GLFW_KEY_SPACE;
    if (c >= '0' && c <= '9') return GLFW_KEY_0 + (c - '0');
    return GLFW_KEY_A + ((c >= 'A' && c <= 'Z' ? c : c - 'a' + 'A') - 'A');
  }
};

// The column the value fields of the "Properties" window start in.
inline float value_column(const Rect& properties) { return properties.min.x + 200; }

// Simulate, then the analysis console on its Bode pane (`bode`) or its Poles pane, the
// pointer away from it.
inline void simulate_and_open_console(UserScreen& s, bool bode) {
  s.app->push_action({Action::Simulate{}});
  s.frame();
  await_simulation(*s.app);
  s.app->show_analysis_pane = true;
  s.app->prefer_bode = bode;
  s.move(ImVec2(5, 5));
}

}  // namespace qv::test
