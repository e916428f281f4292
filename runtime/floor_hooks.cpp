// runtime/floor_hooks.cpp — the floor's further entry modes and hooks: the
// tables a caller fills (stop addresses, per-address hooks, the per-step and
// pre-call callbacks, call targets kept interpreted, spin addresses) and the
// yield run's poll gates. The run loop (floor.cpp) reaches all of them only
// in its hooked build, which runs when a table is filled or a yield or plain
// call run is entered; the other builds hold none of these tests.
//
// A yield run is entered from a compiled body that waits for the yield flag
// (the byte at guest address 0) to change. It ends with result 1 when the
// flag differs from its value at entry. Whatever only the frame driver can
// bring ends it with an unwind instead: the deadline ("deadline_unwind"), an
// interrupt due with I clear ("yield_unwind", tested from the run's second
// step as in a scheduled run), WAI ("yield_primitive", the WAI flag set, the
// resume PC after it) and the two poll gates below. An unwind arms the resume
// PC where the run stopped (a resume write of kind "unwind_arm"); the bodies
// below return kInterpUnwind, a floor run between them records
// "nested_handoff" (the armed PC kept) and passes it on, and the scheduled
// run whose hand-off receives it records "unwind_consume" and stops there, so
// the frame driver's next run goes on with the wait interpreted.
//
// The poll gates end a yield run that can only wait for time to pass. They
// count from the run's last progress (a guest write or a volatile read whose
// value changed, as for the step cap):
// - "joypad_wait": 8 reads of the controller registers ($4016, $4017 and the
//   auto-read results $4218-$421F of a system bank): the code waits for
//   input, which changes only with the frame;
// - "stable_poll": 8 volatile reads (each of them, by the count's start,
//   giving the value it gave before): the code polls something that nothing
//   in the run changes.
// joypad_wait is tested first, as a joypad poll's reads of $4016 are
// volatile too. VANTOR_NO_POLLGATE (read once) turns both gates off when set
// to anything not beginning with "0"; the yield run then waits for the flag,
// the deadline or an interrupt.
#include <algorithm>
#include <vector>

#include "base/env.h"
#include "runtime/floor_internal.h"

u64 g_joypad_reads;

namespace {

struct FloorHooks {
  std::vector<u32> stops, excluded, spins;
  std::vector<InterpAddressHook> address_hooks;  // sorted by address
  void (*step)(void* ctx, const CpuState* cpu, u32 pc24, u8 op);
  void (*before_call)(void* ctx, const CpuState* cpu, u32 site, u32 target, u8 op);
  void* ctx;
};
FloorHooks g_hooks;
bool g_hooks_filled;


std::vector<u32> sorted_list(const u32* list, u32 count) {
  std::vector<u32> v;
  for (u32 k = 0; list && k < count; ++k) v.push_back(list[k] & 0xFFFFFF);
  std::sort(v.begin(), v.end());
  return v;
}

bool listed(const std::vector<u32>& list, u32 pc24) {
  return !list.empty() && std::binary_search(list.begin(), list.end(), pc24 & 0xFFFFFF);
}

bool joypad_register(u32 address) {
  const u16 offset = (u16)address;
  return (address & 0x400000) == 0 && (offset == 0x4016 || offset == 0x4017 || (offset >= 0x4218 && offset <= 0x421F));
}

}  // namespace

void interp_set_floor_hooks(const InterpFloorHooks* hooks) {
  g_hooks = FloorHooks{};
  if (hooks) {
    g_hooks.stops = sorted_list(hooks->stop_addresses, hooks->stop_count);
    g_hooks.excluded = sorted_list(hooks->excluded_targets, hooks->excluded_count);
    g_hooks.spins = sorted_list(hooks->spin_addresses, hooks->spin_count);
    for (u32 k = 0; hooks->address_hooks && k < hooks->address_hook_count; ++k) {
      InterpAddressHook h = hooks->address_hooks[k];
      if (!h.fn) continue;
      h.pc24 &= 0xFFFFFF;
      g_hooks.address_hooks.push_back(h);
    }
    std::stable_sort(g_hooks.address_hooks.begin(), g_hooks.address_hooks.end(),
                     [](const InterpAddressHook& a, const InterpAddressHook& b) { return a.pc24 < b.pc24; });
    g_hooks.step = hooks->step;
    g_hooks.before_call = hooks->before_call;
    g_hooks.ctx = hooks->ctx;
  }
  g_hooks_filled = !g_hooks.stops.empty() || !g_hooks.excluded.empty() || !g_hooks.spins.empty() ||
                   !g_hooks.address_hooks.empty() || g_hooks.step || g_hooks.before_call;
}

bool floor_hooks_filled() { return g_hooks_filled; }
bool floor_is_stop_address(u32 pc24) { return listed(g_hooks.stops, pc24); }
bool floor_is_excluded_target(u32 target) { return listed(g_hooks.excluded, target); }
bool floor_is_spin_address(u32 pc24) { return listed(g_hooks.spins, pc24); }

const InterpAddressHook* floor_address_hook(u32 pc24) {
  const auto& hooks = g_hooks.address_hooks;
  if (hooks.empty()) return nullptr;
  auto it = std::lower_bound(hooks.begin(), hooks.end(), pc24,
                             [](const InterpAddressHook& h, u32 pc) { return h.pc24 < pc; });
  return it != hooks.end() && it->pc24 == pc24 ? &*it : nullptr;
}

void floor_call_step_hook(const CpuState* cpu, u32 pc24, u8 op) {
  if (g_hooks.step) g_hooks.step(g_hooks.ctx, cpu, pc24, op);
}

void floor_call_before_call(const CpuState* cpu, u32 site, u32 target, u8 op) {
  if (g_hooks.before_call) g_hooks.before_call(g_hooks.ctx, cpu, site, target, op);
}

bool floor_poll_gates_on() { return !env_on(kSwNoPollGate); }

int floor_poll_gate(u64 joypad_reads, u64 volatile_reads) {
  if (joypad_reads >= kPollGateReads) return kStopJoypadWait;
  if (volatile_reads >= kPollGateReads) return kStopStablePoll;
  return -1;
}

u8 floor_read8_watched(void* ctx, u32 address) {
  if (joypad_register(address)) ++g_joypad_reads;
  return interp_bus_read8(ctx, address);
}

bool floor_read16_watched(void* ctx, u32 address, u32 address2, u16* out) {
  const bool handled = interp_bus_read16(ctx, address, address2, out);
  if (handled && (joypad_register(address) || joypad_register(address2))) ++g_joypad_reads;
  return handled;
}
