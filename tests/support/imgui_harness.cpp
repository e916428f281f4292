// tests/support/imgui_harness.cpp — the headless ImGui context.
#include "support/imgui_harness.h"

// Runs ImGui with no display and hands tests what a page drew. A frame opens one window over the
// whole display and runs the caller's draw in it, while the item hooks report to on_add and then
// on_info, which fill building_. At the end of the frame that list becomes items_, where find
// looks items up for click, hover and type_into. These act on where an item stood in the last
// frame, so a page must be drawn once before it can be clicked.
ImguiHarness::ImguiHarness(float width, float height) : width_(width), height_(height) {
  IMGUI_CHECKVERSION();
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60.0f;
  // No renderer backend is there to build the font atlas, and NewFrame needs it built.
  io.Fonts->Build();
  ctx_->TestEngineHookItems = true;
  // The sink is global, so the harness built last is the one that receives the items.
  g_imgui_item_sink = {on_add, on_info, this};
}

ImguiHarness::~ImguiHarness() {
  // Cleared before the context goes, so that no hook can call into a destroyed harness.
  g_imgui_item_sink = {};
  ImGui::DestroyContext(ctx_);
}

void ImguiHarness::on_add(void* user, ImGuiID id, const ImRect& rect, ImGuiItemFlags flags) {
  auto* h = static_cast<ImguiHarness*>(user);
  RecordedItem item;
  item.id = id;
  item.rect = rect;
  item.item_flags = flags;
  h->building_.push_back(item);
}

void ImguiHarness::on_info(void* user, ImGuiID id, const char* label, ImGuiItemStatusFlags status) {
  auto* h = static_cast<ImguiHarness*>(user);
  // Searches from the back: when an id is drawn twice in a frame, the newest entry is the one this
  // report belongs to. An id that was not added is dropped.
  for (auto it = h->building_.rbegin(); it != h->building_.rend(); ++it)
    if (it->id == id) {
      it->label = label ? label : "";
      it->status = status;
      return;
    }
}

void ImguiHarness::frame(const std::function<void()>& draw) {
  ImGui::SetCurrentContext(ctx_);
  building_.clear();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width_, height_));
  ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  ImGui::LogToBuffer(0);  // depth 0: logging opens no tree node
  if (draw) draw();
  // Copied before LogFinish, which clears the buffer.
  text_ = ctx_->LogBuffer.c_str();
  ImGui::LogFinish();
  ImGui::End();
  ImGui::Render();
  // Until here items_ holds the previous frame, even while draw runs. Pointers that find returned
  // earlier are no good after this.
  items_ = building_;
}

void ImguiHarness::frames(int count, const std::function<void()>& draw) {
  for (int i = 0; i < count; i++) frame(draw);
}

// Follows ImGui's own hashing, with the id so far as the seed of the next part: for "a/b" the
// window's id seeds a, and that result seeds b.
ImGuiID ImguiHarness::id_of(const std::string& path) const {
  ImGuiID id = ImHashStr("page", 0, 0);
  u64 start = 0;
  while (true) {
    const u64 slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    id = ImHashStr(part.c_str(), 0, id);
    if (slash == std::string::npos) return id;
    start = slash + 1;
  }
}

const RecordedItem* ImguiHarness::find(const std::string& label) const {
  for (const RecordedItem& item : items_)
    if (item.label == label) return &item;
  // Combos and sliders register no label: look them up by id path.
  const ImGuiID id = id_of(label);
  for (const RecordedItem& item : items_)
    if (item.id == id) return &item;
  return nullptr;
}

bool ImguiHarness::click(const std::string& label, const std::function<void()>& draw) {
  const RecordedItem* item = find(label);
  if (!item) return false;
  // The centre is worked out before the first frame below, which replaces the list item points
  // into.
  const ImVec2 at((item->rect.Min.x + item->rect.Max.x) * 0.5f, (item->rect.Min.y + item->rect.Max.y) * 0.5f);
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(at.x, at.y);
  frame(draw);
  io.AddMouseButtonEvent(0, true);
  frame(draw);
  io.AddMouseButtonEvent(0, false);
  frame(draw);
  // One more frame, so that the items and text show what the click changed.
  frame(draw);
  return true;
}

void ImguiHarness::hover(const std::string& label, const std::function<void()>& draw) {
  const RecordedItem* item = find(label);
  if (!item) return;
  ImGui::GetIO().AddMousePosEvent((item->rect.Min.x + item->rect.Max.x) * 0.5f,
                                  (item->rect.Min.y + item->rect.Max.y) * 0.5f);
  // The mouse stays there afterwards, so later frames go on hovering until something moves it.
  frames(2, draw);
}

void ImguiHarness::press_key(ImGuiKey key, const std::function<void()>& draw) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(key, true);
  // Down and up get a frame each, so that the page sees the key held and then let go.
  frame(draw);
  io.AddKeyEvent(key, false);
  frame(draw);
}

bool ImguiHarness::type_into(const std::string& label, const char* text, const std::function<void()>& draw) {
  if (!click(label, draw)) return false;
  ImGuiIO& io = ImGui::GetIO();
  // Ctrl+A selects the old text, so that the typed text replaces it instead of joining it.
  io.AddKeyEvent(ImGuiMod_Ctrl, true);
  io.AddKeyEvent(ImGuiKey_A, true);
  frame(draw);
  io.AddKeyEvent(ImGuiKey_A, false);
  io.AddKeyEvent(ImGuiMod_Ctrl, false);
  frame(draw);
  io.AddInputCharactersUTF8(text);
  frame(draw);
  press_key(ImGuiKey_Enter, draw);
  return true;
}

const LmkPageStyle& test_page_style() {
  static const LmkPageStyle style = [] {
    // Starts zeroed, so a field not set below reads as 0.
    LmkPageStyle s{};
    auto set = [](float* c, float r, float g, float b) {
      c[0] = r;
      c[1] = g;
      c[2] = b;
      c[3] = 1;
    };
    set(s.placeholder_label, 0.3f, 0.3f, 0.3f);
    set(s.child_background, 0.1f, 0.1f, 0.12f);
    set(s.button, 0.2f, 0.2f, 0.25f);
    set(s.button_hovered, 0.3f, 0.3f, 0.35f);
    set(s.separator, 0.4f, 0.4f, 0.4f);
    set(s.accent, 0.9f, 0.5f, 0.1f);
    set(s.placeholder_plate, 0.25f, 0.25f, 0.25f);
    set(s.active_tab_text, 1, 1, 1);
    set(s.heading, 0.8f, 0.8f, 0.9f);
    set(s.connected_tab_text, 0.85f, 0.85f, 0.85f);
    set(s.dim_text, 0.6f, 0.6f, 0.6f);
    set(s.ok, 0.2f, 0.8f, 0.3f);
    set(s.warning, 0.9f, 0.3f, 0.2f);
    s.block_gap = 16;
    s.small_gap = 6;
    s.label_gap = 12;
    s.field_gap = 8;
    s.rounding = 4;
    return s;
  }();
  return style;
}

std::unique_ptr<LmkLauncher> make_test_launcher() { return std::make_unique<LmkLauncher>(); }

LmkPlatform make_test_platform(const char* id, const LmkPortType* types, int type_count) {
  LmkPlatform p{};
  p.id = id;
  p.port_types = types;
  p.port_type_count = type_count;
  return p;
}
