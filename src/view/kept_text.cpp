#include "view/kept_text.h"

#include <imgui_internal.h>

#include <unordered_map>

namespace qv {

namespace {

struct KeptTexts {
  std::unordered_map<ImGuiID, std::string> texts;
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

}  // namespace qv
