// The desktop's clipboard: Cut and Copy leave a marker text there, and the menu's Paste
// into a text field reads it. The application goes through this interface so that tests
// can put a recording clipboard in its place; the GUI supplies the desktop's
// (view/system_clipboard.h).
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

}  // namespace qv
