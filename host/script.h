// host/script.h — scripted runs: a file of timed steps given with --script
// that holds buttons, waits, writes work RAM once, for a while or on every
// frame, waits for a work-RAM value, loads a slot, resets, switches turbo or
// the renderer, dumps the console state and quits.
//
// The script is read once at start-up; the main loop steps it once per
// emulated frame while not paused, ORs the returned buttons into the frame's
// input word and ends the run when the script quits. Every message goes to
// standard error. Main thread only.
#pragma once

#include "base/types.h"

// The kind bits of an entry; a press entry has none of them and holds its
// buttons in bits 0-23.
constexpr u32 kScriptLoadState = 0x80000000;  // + slot 0-15
constexpr u32 kScriptPoke = 0x40000000;       // poke, pokefor
constexpr u32 kScriptForcePoke = 0x20000000;
constexpr u32 kScriptReset = 0x10000000;
constexpr u32 kScriptUntil = 0x08000000;      // until, until16
constexpr u32 kScriptDump = 0x04000000;
constexpr u32 kScriptQuit = 0x02000000;
constexpr u32 kScriptSwitch = 0x01000000;     // turbo (+1 for on); renderer with command 73
constexpr u32 kScriptButtonBits = 0x00FFFFFF;

constexpr i32 kScriptUntilTimeout = 36000;     // frames
constexpr u32 kScriptWramEnd = 0x20000;        // addresses are work-RAM offsets below this
constexpr int kScriptHexMax = 255;             // hex digits of poke data
constexpr int kScriptWordMax = 63;             // characters of the other words
// The longest line a valid command needs: a forcepoke with a full address
// word and the longest data. A longer line is refused whole.
constexpr int kScriptLineMax = 9 + 1 + kScriptWordMax + 1 + kScriptHexMax + 2;

struct ScriptEntry {
  u32 kind;
  i32 repeat;   // frames the entry acts
  i32 delay;    // frames to wait before it
  u32 address;  // work-RAM offset
  u8* data;
  i32 length;
  u8 width;     // 1 or 2
  u8 not_equal;
  u16 value;
  i32 timeout;
  i32 waited;   // frames spent waiting
  const char* dump_name;
  i32 command;
};

// What the steps that reach beyond work RAM do. Unset entries do nothing
// (tests count them with stubs).
struct ScriptHostOps {
  // Load, then the steps that follow a state load; 0 when the slot loaded,
  // else -1 with the reason in why.
  int (*load_slot)(int slot, char* why, u32 why_size);
  void (*reset)();
  // 0 when every file was written, else -1 with the reason in why.
  int (*dump)(const char* name, u32 frame, char* why, u32 why_size);
  bool (*toggle_renderer)();    // true when the line renderer is now on
  void (*set_turbo)(bool on);
  u32 (*frame)();               // the frame number the messages carry
};
// The desktop's own operations (the default).
const ScriptHostOps* script_desktop_ops();
void script_set_host_ops(const ScriptHostOps* ops);

// Reads a script file; false (with the path and the reason on standard
// error) when it cannot be opened. A script loaded earlier is replaced.
bool script_load(const char* path);
// One frame: the buttons held (player 1 in bits 0-11, player 2 in 12-23).
u32 script_step();
// Copies every forced poke into work RAM.
void script_apply_forced_pokes();
// "a", "p2:start", "a+b", "up|left" ...; 0 for an unknown name.
u32 script_parse_buttons(const char* text);

bool script_loaded();
bool script_has_quit();
bool script_timed_out();
// Once the script has quit, the run's exit reason: "script quit", "script
// until timed out", or the refused line ("script refused line 2 (expected
// 'turbo on' or 'turbo off')"); null before.
const char* script_end_reason();
// Bit 0 when any press touches player 1, bit 1 for player 2.
u32 script_players();
// The entries read, for tests.
int script_entry_count();
const ScriptEntry* script_entry(int index);
// Forgets the script, its forced pokes and its flags.
void script_unload();
