// Actions: what menus, shortcuts, toolbar buttons and dialogs ask for. They are
// queued with App::push_action and performed, in queue order, by the next frame.
#pragma once

#include <cstdint>
#include <variant>

#include "service/app_settings.h"  // ToolchainMode

namespace qv {

enum class EditCommand : std::uint8_t {
  Cut,
  Copy,
  Paste,
  Delete,
  NewDataLabel,
  RotateCw,
  RotateCcw,
  FlipHorizontal,
  FlipVertical,
  Undo,
  Redo,
};

// Requests for the board and the toolchain, carried out by the hardware dispatcher.
struct HardwareAction {
  struct Program {};
  struct Restart {};
  struct EmergencyStop {};
  struct InstallToolchain {
    ToolchainMode mode = ToolchainMode::Auto;
  };
  struct FixProbeDriver {};
  std::variant<Program, Restart, EmergencyStop, InstallToolchain, FixProbeDriver> kind;
};

// One queued action: a kind with its payload. None never enters the queue.
struct Action {
  struct None {};
  std::variant<None, EditCommand, HardwareAction> kind;

  bool is_none() const { return std::holds_alternative<None>(kind); }
};

}  // namespace qv
