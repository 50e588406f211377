// Actions: what menus, shortcuts, toolbar buttons and dialogs ask for. They are
// queued with AppState::push_action and performed, in queue order, by the next frame's
// dispatch (control/action_handler/dispatch.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "control/dialog_state.h"  // DialogAction
#include "model/ids.h"
#include "service/app_settings.h"  // ToolchainMode

namespace qv {

// The built-in example projects, by index: "Blinky", "Toggle Button", "ADC Read",
// "PI Controller", "PID Controller".
struct FileAction {
  struct New {};
  struct Open {};
  struct OpenExample {
    std::uint64_t index = 0;
  };
  struct Save {};
  struct SaveAs {};
  struct ExportStm32Code {};
  struct ExportDesktopCode {};
  struct ExportPdf {};
  std::variant<New, Open, OpenExample, Save, SaveAs, ExportStm32Code, ExportDesktopCode, ExportPdf> kind;
};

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

// Each flips one display flag of the active sheet.
enum class ViewToggle : std::uint8_t { ExecutionOrder, BlockIds, SignalTypes };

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

struct SheetAction {
  struct AddSheet {
    bool subsystem = false;
    std::string base_name;
  };
  struct AddStateDiagram {
    std::string base_name;
  };
  struct DeleteSheet {
    SheetId sheet;
  };
  struct RenameSheet {
    SheetId sheet;
    std::string name;
  };
  struct SetSheetKind {
    bool to_subsystem = false;
    SheetId sheet;
  };
  struct OpenSheet {
    SheetId sheet;
  };
  struct OpenSheetByName {
    std::string name;
  };
  struct ExtractToSubsystem {};
  struct GoToSource {
    ObjectId block;
  };
  struct FindAllUsages {};
  struct AddModeSheet {
    ObjectId block;  // the ModeSelector block
    std::optional<std::string> name;
  };
  std::variant<AddSheet, AddStateDiagram, DeleteSheet, RenameSheet, SetSheetKind, OpenSheet, OpenSheetByName,
               ExtractToSubsystem, GoToSource, FindAllUsages, AddModeSheet>
      kind;
};

// One queued action: a kind with its payload, which it owns. None never enters the
// queue; Confirmed carries the DialogAction of a confirmed dialog.
struct Action {
  struct None {};
  struct Simulate {};
  std::variant<None, FileAction, EditCommand, ViewToggle, Simulate, HardwareAction, DialogAction, SheetAction> kind;

  bool is_none() const { return std::holds_alternative<None>(kind); }
};

}  // namespace qv
