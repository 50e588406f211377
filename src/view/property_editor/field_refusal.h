// The refusals of number fields: a field that refuses a typed text keeps the value it
// had and says why under itself, for as long as that value shows. The notes live in
// the application state by field key, so a replaced project takes them along and a
// field of another block or sheet never shows one that was not made for it.
#pragma once

#include <string>
#include <string_view>

#include "control/ui_state.h"
#include "model/ids.h"

namespace qv {

// The key of the field `field` of parameter `parameter` of block `block`.
std::string parameter_field_key(ObjectId block, std::string_view parameter, std::string_view field);
// The key of the field `field` of sheet `sheet` (its page setup).
std::string sheet_field_key(SheetId sheet, std::string_view field);

// The field `key` refused a text for `reason` while its value showed as `kept_text`
// (with `unit` after it when not empty).
void keep_refusal(UiState& app, const std::string& key, std::string_view reason, const std::string& kept_text,
                  std::string_view unit = {});
// The field `key` took a text: its refusal goes.
void drop_refusal(UiState& app, const std::string& key);
// The note of the field `key` while its value still shows as `value_text`, from the
// frame after the refusal on; null otherwise.
const std::string* refusal_note_of(const UiState& app, const std::string& key, const std::string& value_text);
// Draws that note, red, under what was drawn last.
void show_refusal(const UiState& app, const std::string& key, const std::string& value_text);

}  // namespace qv
