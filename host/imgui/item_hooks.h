// host/imgui/item_hooks.h — ImGui's item hooks, compiled into the imgui
// library. They forward each item to a sink while a caller has set the
// context's TestEngineHookItems (the program never does; page tests do).
// Only the imgui library is compiled with the hooks switched on: the context
// record is laid out the same either way.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

struct ImGuiItemSink {
  void (*item_add)(void* user, ImGuiID id, const ImRect& rect, ImGuiItemFlags item_flags);
  void (*item_info)(void* user, ImGuiID id, const char* label, ImGuiItemStatusFlags status);
  void* user;
};

extern ImGuiItemSink g_imgui_item_sink;
