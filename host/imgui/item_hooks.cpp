// host/imgui/item_hooks.cpp — the four hooks ImGui calls when built with its
// item hooks on.
#include "host/imgui/item_hooks.h"

// Passes what ImGui reports about its items to the callbacks in g_imgui_item_sink. The sink starts
// zeroed, so the item hooks test their callback first and do nothing until one is set; log text is
// dropped.
ImGuiItemSink g_imgui_item_sink = {};

void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* item_data) {
  if (g_imgui_item_sink.item_add)
    g_imgui_item_sink.item_add(g_imgui_item_sink.user, id, bb, item_data ? item_data->ItemFlags : 0);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
  if (g_imgui_item_sink.item_info) g_imgui_item_sink.item_info(g_imgui_item_sink.user, id, label, flags);
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
