#include "view/kept_text.h"

#include <imgui_internal.h>

#include <unordered_map>
#include <utility>

#include "view/widgets.h"

namespace qv {

namespace {

struct KeptTexts {
  std::unordered_map<ImGuiID, std::string> texts;
  std::optional<std::uint64_t> given_up;  // the history's state after a step to take back
};

// Marks the context hook that owns a context's store.
constexpr ImGuiID k_kept_texts_owner = 0x4B455054;  // "KEPT"

void drop_kept_texts(ImGuiContext*, ImGuiContextHook* hook) { delete static_cast<KeptTexts*>(hook->UserData); }

// The store of the current context, made on first use and deleted by the context's
// shutdown.
KeptTexts& store() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const ImGuiContextHook& hook : g.Hooks)
    if (hook.Owner == k_kept_texts_owner && hook.Type == ImGuiContextHookType_Shutdown)
      return *static_cast<KeptTexts*>(hook.UserData);
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Owner = k_kept_texts_owner;
  hook.Callback = drop_kept_texts;
  hook.UserData = new KeptTexts;
  ImGui::AddContextHook(&g, &hook);
  return *static_cast<KeptTexts*>(hook.UserData);
}

}  // namespace

bool gained_focus() { return ImGui::IsItemActivated(); }
bool lost_focus() { return ImGui::IsItemDeactivated(); }

const std::string* kept_text(ImGuiID id) {
  const KeptTexts& s = store();
  const auto it = s.texts.find(id);
  return it == s.texts.end() ? nullptr : &it->second;
}

void keep_text(ImGuiID id, std::string text) { store().texts.insert_or_assign(id, std::move(text)); }

std::optional<std::string> done_text_field(const char* label, ImGuiID kept, const std::string& value_text) {
  const bool editing = ImGui::GetActiveID() == ImGui::GetID(label);
  const std::string* typed = editing ? kept_text(kept) : nullptr;
  std::string text = typed ? *typed : value_text;
  const bool changed = input_text(label, text);
  // The field starts from the value's text; what it keeps from then on is the user's.
  if (gained_focus() || changed) keep_text(kept, text);
  if (!lost_focus()) return std::nullopt;
  if (ImGui::IsKeyPressedMap(ImGuiKey_Escape, false)) return value_text;  // the typing given up
  // The field may let go in a frame that another item took the keyboard in before it
  // was drawn (a press on the canvas): what the user typed is kept, not what it shows.
  const std::string* done = kept_text(kept);
  return done ? *done : value_text;
}

namespace {

// The key under which the last item remembers that its edit recorded an undo step.
ImGuiID edit_recorded_key() { return ImHashStr("edit_recorded", 0, ImGui::GetItemID()); }

}  // namespace

bool first_change_of_edit(bool changed) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID recorded = edit_recorded_key();
  if (gained_focus()) storage->SetBool(recorded, false);
  if (!changed || storage->GetBool(recorded)) return false;
  storage->SetBool(recorded, true);
  return true;
}

bool edit_given_up() {
  if (!lost_focus() || !ImGui::IsKeyPressedMap(ImGuiKey_Escape, false)) return false;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID recorded = edit_recorded_key();
  const bool step = storage->GetBool(recorded);
  storage->SetBool(recorded, false);
  return step;
}

void give_up_edit_step(std::uint64_t history_state) { store().given_up = history_state; }

std::optional<std::uint64_t> take_given_up_edit_step() { return std::exchange(store().given_up, std::nullopt); }

}  // namespace qv
