// The row of dialog buttons shared by the dialogs and the settings window.
#pragma once

#include <span>
#include <string_view>

namespace qv {

enum class DialogButtonStyle { Primary, Secondary, Danger };

struct DialogButton {
  std::string_view label;
  bool* clicked;  // set to true when the button is clicked
  DialogButtonStyle style = DialogButtonStyle::Secondary;
};

// One to three buttons, 110 × 32 points each, centred in the available width.
void show_dialog_buttons(std::span<const DialogButton> buttons);

}  // namespace qv
