// The desktop's clipboard is one for every test entry on the display. The entries that
// use it hold CTest's lock on it (QV_CLIPBOARD_view in tests/CMakeLists.txt); the
// shards, which run beside each other, have QV_CLIPBOARD_UNLOCKED set, and there a
// window whose application or fields write or read the clipboard fails the case instead,
// without touching the clipboard: another entry's copy could come between its copy and
// its paste, or its copy between theirs.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "control/system_clipboard.h"

namespace qv::test {

inline void refuse_unlocked_clipboard() {
  ADD_FAILURE() << "this case uses the desktop clipboard in a shard that runs beside other test entries: "
                   "name it in QV_CLIPBOARD_view (tests/CMakeLists.txt), whose entries take turns with the clipboard";
}

class UnlockedClipboard final : public SystemClipboard {
 public:
  void set_text(const std::string&) override { refuse_unlocked_clipboard(); }
  std::optional<std::string> text() const override {
    refuse_unlocked_clipboard();
    return std::nullopt;
  }
};

// In a shard: the window's fields (ImGui's clipboard functions) and `clipboard`, the
// application's when there is one, refuse the clipboard.
inline void guard_desktop_clipboard(std::unique_ptr<SystemClipboard>* clipboard) {
  if (!std::getenv("QV_CLIPBOARD_UNLOCKED")) return;
  ImGuiIO& io = ImGui::GetIO();
  io.SetClipboardTextFn = [](void*, const char*) { refuse_unlocked_clipboard(); };
  io.GetClipboardTextFn = [](void*) -> const char* {
    refuse_unlocked_clipboard();
    return "";
  };
  if (clipboard) *clipboard = std::make_unique<UnlockedClipboard>();
}

}  // namespace qv::test
