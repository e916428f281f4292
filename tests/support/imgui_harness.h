// tests/support/imgui_harness.h — a headless ImGui context for page tests:
// draws frames into one full-size window, records every item through the
// item hooks, and drives the mouse and keyboard.
#pragma once

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/imgui/item_hooks.h"
#include "lumenkit/launcher.h"
#include "lumenkit/page_style.h"

struct RecordedItem {
  ImGuiID id = 0;
  ImRect rect;
  std::string label;
  ImGuiItemFlags item_flags = 0;
  ImGuiItemStatusFlags status = 0;
  bool disabled() const { return (item_flags & ImGuiItemFlags_Disabled) != 0; }
};

class ImguiHarness {
 public:
  explicit ImguiHarness(float width = 1000, float height = 2000);
  ~ImguiHarness();
  ImguiHarness(const ImguiHarness&) = delete;
  ImguiHarness& operator=(const ImguiHarness&) = delete;

  // One frame: draw runs inside the page window; the items of this frame
  // replace those of the last.
  void frame(const std::function<void()>& draw);
  void frames(int count, const std::function<void()>& draw);

  const std::vector<RecordedItem>& items() const { return items_; }
  // The first item of the last frame with this label (a caption, or an id
  // label such as "##vsync_mode" found by its id), null when none.
  const RecordedItem* find(const std::string& label) const;
  bool has(const std::string& label) const { return find(label) != nullptr; }
  // All text the last frame drew (labels, plain text, tooltips, popups), as
  // ImGui's log writes it; shows() looks for a piece of it.
  const std::string& text() const { return text_; }
  bool shows(const std::string& piece) const { return text_.find(piece) != std::string::npos; }
  // The id of an item of the page window; "a/b" is b under PushID("a").
  ImGuiID id_of(const std::string& path) const;

  // Moves the mouse over the item and clicks it over a few frames; false
  // when the item is not drawn.
  bool click(const std::string& label, const std::function<void()>& draw);
  // Clicks a field, selects its text, types text and presses Enter.
  bool type_into(const std::string& label, const char* text, const std::function<void()>& draw);
  void press_key(ImGuiKey key, const std::function<void()>& draw);
  void hover(const std::string& label, const std::function<void()>& draw);

  ImGuiContext* context() const { return ctx_; }

 private:
  static void on_add(void* user, ImGuiID id, const ImRect& rect, ImGuiItemFlags flags);
  static void on_info(void* user, ImGuiID id, const char* label, ImGuiItemStatusFlags status);

  ImGuiContext* ctx_ = nullptr;
  float width_, height_;
  std::vector<RecordedItem> items_;
  std::vector<RecordedItem> building_;
  std::string text_;
};

// A style with readable, distinct values.
const LmkPageStyle& test_page_style();

// A zero-filled launcher as the host leaves it before filling it in.
std::unique_ptr<LmkLauncher> make_test_launcher();

// A platform with an id and, when given, a controller-type table.
LmkPlatform make_test_platform(const char* id, const LmkPortType* types = nullptr, int type_count = 0);
