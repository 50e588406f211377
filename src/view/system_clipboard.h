// The desktop's clipboard as the GLFW session reaches it.
#pragma once

#include "control/system_clipboard.h"

namespace qv {

// The clipboard of the GLFW session; writing needs GLFW initialised (a window open).
class GlfwClipboard final : public SystemClipboard {
 public:
  void set_text(const std::string& text) override;
  std::optional<std::string> text() const override;
};

}  // namespace qv
