#include "view/system_clipboard.h"

#include <GLFW/glfw3.h>

namespace qv {

// GLFW ignores the window argument; the clipboard belongs to the session.
void GlfwClipboard::set_text(const std::string& text) { glfwSetClipboardString(nullptr, text.c_str()); }

std::optional<std::string> GlfwClipboard::text() const {
  const char* text = glfwGetClipboardString(nullptr);
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace qv
