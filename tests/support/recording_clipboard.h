// A desktop clipboard for tests: keeps every text written, and reads back the last one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "control/system_clipboard.h"

namespace qv::test {

class RecordingClipboard final : public SystemClipboard {
 public:
  void set_text(const std::string& text) override { texts.push_back(text); }
  std::optional<std::string> text() const override {
    if (texts.empty()) return std::nullopt;
    return texts.back();
  }
  std::vector<std::string> texts;
};

}  // namespace qv::test
