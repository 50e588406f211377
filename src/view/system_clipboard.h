// The desktop's clipboard, as far as the editor writes to it: Cut and Copy leave a
// marker text there. The application writes through this interface so that tests can
// put a recording clipboard in its place.
#pragma once

#include <string>

namespace qv {

class SystemClipboard {
 public:
  virtual ~SystemClipboard() = default;
  virtual void set_text(const std::string& text) = 0;
};

// The clipboard of the GLFW session; writing needs GLFW initialised (a window open).
class GlfwClipboard final : public SystemClipboard {
 public:
  void set_text(const std::string& text) override;
};

}  // namespace qv
