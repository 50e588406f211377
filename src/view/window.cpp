#include "view/window.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "base/platform.h"
#include "view/display_events.h"
#include "view/layer_textures.h"
#include "view/sheet_glyphs.h"

namespace qv {

Result<Window*> Window::open(const WindowOptions& options) {
  glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); });
  if (!glfwInit()) return fail("GLFW could not be initialised");
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
  if (!options.app_name.empty()) {
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
  }
  GLFWwindow* w = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!w) {
    glfwTerminate();
    return fail("The window could not be created");
  }
  glfwMakeContextCurrent(w);
  glfwSwapInterval(1);
  auto* window = new Window(w);
  glfwSetWindowUserPointer(w, window);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // No layout memory unless the run loop names a place for it (never the working folder).
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(w, true);
  // The keys, characters and buttons go through the window's queue instead of the
  // backend's callbacks, which write them into ImGui's state of the frame to come, where
  // a key pressed and let go before it never was down. The backend keeps the wheel, the
  // focus and the pointer's entering and leaving.
  glfwSetKeyCallback(w, &Window::key_callback);
  glfwSetCharCallback(w, &Window::char_callback);
  glfwSetMouseButtonCallback(w, &Window::button_callback);
  glfwSetCursorPosCallback(w, &Window::pointer_callback);
  window->display_ = DisplayEvents::of(w);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  window->layers_ = std::make_unique<LayerTextures>(ImGui::GetCurrentContext());
  if (const Result<SheetFonts, PdfError>& fonts = SheetFonts::builtin())
    window->glyphs_ = std::make_unique<SheetGlyphs>(ImGui::GetCurrentContext(), *fonts);
  return window;
}

Window::Window(GLFWwindow* w) : window_(w) {}

Window::~Window() {
  display_.reset();
  glyphs_.reset();
  layers_.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window_);
  glfwTerminate();
}

bool Window::should_close() const { return glfwWindowShouldClose(window_); }
void Window::request_close(bool close) { glfwSetWindowShouldClose(window_, close ? GLFW_TRUE : GLFW_FALSE); }
void Window::set_title(const std::string& title) { glfwSetWindowTitle(window_, title.c_str()); }

void Window::set_icon(const IconImage& icon) {
  if (icon.width <= 0 || icon.height <= 0) return;
  GLFWimage img{icon.width, icon.height, const_cast<unsigned char*>(icon.rgba.data())};
  glfwSetWindowIcon(window_, 1, &img);
}

// Each callback hands on, first, the events GLFW passed over before it.
void Window::key_callback(GLFWwindow* w, int key, int scancode, int action, int mods) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w));
  if (!self) return;
  for (const InputEvent& e :
       self->passed_over_.key({InputEvent::Kind::Key, key, action, mods, {}}, static_cast<unsigned>(scancode)))
    self->queue_.push(e);
}

void Window::char_callback(GLFWwindow* w, unsigned int c) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w));
  if (!self) return;
  for (const InputEvent& e :
       self->passed_over_.character({InputEvent::Kind::Character, static_cast<int>(c), GLFW_PRESS, 0, {}}))
    self->queue_.push(e);
}

void Window::button_callback(GLFWwindow* w, int button, int action, int mods) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w));
  if (!self) return;
  Vec2 at;
  if (self->pointer_) {
    at = *self->pointer_;
  } else {
    double x = 0, y = 0;
    glfwGetCursorPos(w, &x, &y);
    at = {static_cast<float>(x), static_cast<float>(y)};
  }
  for (const InputEvent& e : self->passed_over_.button({InputEvent::Kind::Button, button, action, mods, at}))
    self->queue_.push(e);
}

void Window::pointer_callback(GLFWwindow* w, double x, double y) {
  if (auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w)))
    self->pointer_ = Vec2{static_cast<float>(x), static_cast<float>(y)};
}

void Window::request_repaint(double seconds) {
  seconds = std::max(seconds, 0.0);
  repaint_within_ = repaint_within_ < 0 ? seconds : std::min(repaint_within_, seconds);
}

void Window::begin_frame(double wait_seconds) {
  poll_input(wait_seconds);
  ImGui::NewFrame();
}

void Window::begin_scripted_frame(Vec2 pointer, std::array<bool, 3> buttons_down) {
  poll_input(0);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(pointer.x, pointer.y);
  for (bool& down : io.MouseDown) down = false;
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = buttons_down[b];
  ImGui::NewFrame();
}

void Window::begin_scripted_frame(Vec2 pointer) {
  poll_input(0);
  ImGui::GetIO().MousePos = ImVec2(pointer.x, pointer.y);
  ImGui::NewFrame();
}

void Window::poll_input(double wait_seconds) {
  if (repaint_within_ >= 0) wait_seconds = std::min(wait_seconds, repaint_within_);
  repaint_within_ = -1;
  // Events left from the last frame are this frame's: it does not wait for more.
  const bool wait = wait_seconds > 0 && queue_.empty();
  if (display_) {
    // The display's events are read before GLFW takes them, so that the presses it
    // passes over can be put back among those it hands on.
    if (wait) display_->wait(wait_seconds);
    passed_over_.expect(display_->waiting(), display_->glfw_rules());
    glfwPollEvents();
    for (const InputEvent& e : passed_over_.finish()) queue_.push(e);
  } else if (wait) {
    glfwWaitEventsTimeout(wait_seconds);
  } else {
    glfwPollEvents();
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  take_input();
}

void Window::take_input() {
  ImGuiIO& io = ImGui::GetIO();
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // A field asked for the keyboard in the last frame (a window that opened with the
  // keyboard in its search field, Tab to the next field): it takes it in this frame. What
  // was typed meanwhile waits for this one frame, so that it reaches the field rather
  // than nothing or the canvas's shortcuts. Never two frames running: a Tab held down
  // asks again in every frame.
  const bool focus_coming = g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0;
  held_ = focus_coming && !held_ && !queue_.empty();
  input_.presses.clear();
  std::optional<Vec2> button_at;
  const std::vector<InputEvent> events = held_ ? std::vector<InputEvent>{} : queue_.take_frame(io.WantTextInput);
  for (const InputEvent& e : events) {
    switch (e.kind) {
      case InputEvent::Kind::Key:
        if (e.code >= 0 && e.code < IM_ARRAYSIZE(io.KeysDown) && e.action != GLFW_REPEAT)
          io.KeysDown[e.code] = e.action == GLFW_PRESS;
        if (e.action != GLFW_RELEASE)
          input_.presses.push_back({e.code, e.action == GLFW_REPEAT, (e.mods & GLFW_MOD_CONTROL) != 0,
                                    (e.mods & GLFW_MOD_SHIFT) != 0, (e.mods & GLFW_MOD_ALT) != 0,
                                    (e.mods & GLFW_MOD_SUPER) != 0});
        break;
      case InputEvent::Kind::Character:
        io.AddInputCharacter(static_cast<unsigned int>(e.code));
        break;
      case InputEvent::Kind::Button:
        button_at = e.pointer;
        break;
    }
  }
  io.KeyCtrl = input_.ctrl = queue_.ctrl();
  io.KeyShift = input_.shift = queue_.shift();
  io.KeyAlt = input_.alt = queue_.alt();
  io.KeySuper = input_.super = queue_.super();
  // The buttons as their events so far left them; a press or a release lands where the
  // pointer was when it was made, however long it waited.
  for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b) io.MouseDown[b] = queue_.button_down(b);
  if (button_at) io.MousePos = ImVec2(button_at->x, button_at->y);
}

void Window::render() {
  ImGui::Render();
  int w, h;
  glfwGetFramebufferSize(window_, &w, &h);
  glViewport(0, 0, w, h);
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(bg.x, bg.y, bg.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void Window::present() { glfwSwapBuffers(window_); }

IconImage Window::read_pixels() const {
  IconImage img;
  glfwGetFramebufferSize(window_, &img.width, &img.height);
  img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  // GL's rows run bottom up.
  const std::size_t row = static_cast<std::size_t>(img.width) * 4;
  for (int top = 0, bottom = img.height - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(img.rgba.begin() + static_cast<std::ptrdiff_t>(top * row),
                     img.rgba.begin() + static_cast<std::ptrdiff_t>((top + 1) * row),
                     img.rgba.begin() + static_cast<std::ptrdiff_t>(bottom * row));
  return img;
}

Status save_png(const std::string& path, const IconImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("libpng could not start");
  }
  std::string bytes;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("libpng failed encoding " + path);
  }
  // Encoded in memory, then saved by the one file writer.
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep data, png_size_t size) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Quick rather than small: trying every filter on every row took a third of a
  // screenshot's time, for files about 2 % smaller.
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return platform::write_file_atomically(path, bytes);
}

}  // namespace qv
