// The desktop's clipboard: Cut and Copy leave a marker text there, and the menu's Paste
// into a text field reads it. The application goes through this interface so that tests
// can put a recording clipboard in its place.
#pragma once

#include <optional>
#include <string>

namespace qv {

class SystemClipboard {
 public:
  virtual ~SystemClipboard() = default;
  virtual void set_text(const std::string& text) = 0;
  // None when the clipboard holds no text or cannot be read.
  virtual std::optional<std::string> text() const = 0;
};

// The clipboard of the GLFW session; writing needs GLFW initialised (a window open).
class GlfwClipboard final : public SystemClipboard {
 public:
  void set_text(const std::string& text) override;
  std::optional<std::string> text() const override;
};

}  // namespace qv
