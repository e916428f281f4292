// runtime/aot.cpp — compiled-body dispatch and the RAM guard.
//
// Lookups binary-search the active entry and guard tables, or the built-in
// defaults while none are active. The defaults hold no body, so in this
// program every call stays on the interpreter floor; the reasons handed to
// coverage capture say why.
#include "runtime/aot.h"

#include <cstdio>
#include <cstring>

#include "console/cart.h"
#include "base/env.h"
#include "runtime/runtime.h"

// Finds a compiled body for a guest address and M/X variant in sorted tables and runs it, or
// leaves the call to the interpreter. aot_call is the way in: it asks aot_body_for about the
// address and then about its twin with the top bank bit flipped, and ram_guard_check has the last
// word on both tries. For work RAM the guard hashes the live bytes and compares them with the
// recorded digest. Tables, call counters and refusal rows are shared by the whole file; the active
// tables are kept as plain pointers, so their arrays must outlive their use.
const char* const kAotVariantNames[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};

namespace {

const AotEntry kDefaultEntries[] = {
    {0x000200, {nullptr, nullptr, nullptr, nullptr}, 0},
    {0x000204, {nullptr, nullptr, nullptr, nullptr}, 0},
};
// No 24-bit address equals 0xFFFFFFFF, so this row never matches a guest address.
const RamGuard kDefaultGuards[] = {{0xFFFFFFFF, 0, 0}};

const AotEntry* g_entries;
u32 g_entry_count;
const RamGuard* g_guards;
u32 g_guard_count;

u64 g_calls;
u64 g_misses;

// One row per refused address; once all are used, further addresses count in
// the first row.
struct RefusalRow {
  u32 address;
  u64 count;
};
RefusalRow g_refusals[32];
u32 g_refusal_rows;

const AotEntry* entry_table(u32* count) {
  if (!g_entries) {
    *count = 2;
    return kDefaultEntries;
  }
  *count = g_entry_count;
  return g_entries;
}

// Lower-bound search: lo ends at the first row not below the address, or at count. The entry table
// decides which guards are searched, so active entries without guards search zero rows and do not
// fall back to the default.
const RamGuard* guard_find(u32 address) {
  const RamGuard* table = g_entries ? g_guards : kDefaultGuards;
  u32 count = g_entries ? g_guard_count : 1;
  u32 lo = 0, hi = count;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (table[mid].address < address) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && table[lo].address == address ? &table[lo] : nullptr;
}

// m = 1 and x = 0 give index 2, M1X0. The masks keep the index within the four bodies.
u8 variant_index(const CpuState* cpu) { return (u8)((cpu->m & 1) << 1 | (cpu->x & 1)); }

// FNV-1a over guarded bytes taken straight from work RAM (the offset wraps
// within the bank). Reading through the guest bus would move the open-bus
// byte and the cartridge's address latch, so a check would change what the
// guest sees.
u32 guarded_digest(const CpuState* cpu, u32 address, u32 length) {
  if (!cpu->wram) return 0;
  u32 bank_base = (address & 0x010000) ? 0x10000 : 0;
  u16 offset = (u16)address;
  u32 h = 2166136261u;
  for (u32 k = 0; k < length; ++k) {
    h ^= cpu->wram[bank_base + (u16)(offset + k)];
    h *= 16777619u;
  }
  return h;
}

u64 count_refusal(u32 address) {
  for (u32 k = 0; k < g_refusal_rows; ++k)
    if (g_refusals[k].address == address) return ++g_refusals[k].count;
  if (g_refusal_rows < 32) {
    g_refusals[g_refusal_rows] = {address, 1};
    ++g_refusal_rows;
    return 1;
  }
  return ++g_refusals[0].count;
}

// Thins out the messages: a count rising by one prints at 1, 2, 4, 8 and so on. At 6, 6 & 5 is 4,
// so nothing is printed.
bool is_power_of_two(u64 n) { return n && (n & (n - 1)) == 0; }

// Compares just the one byte at this offset with its twin, for instance in banks $01 and $81. A
// null pointer on either side counts as different.
bool same_rom_byte(u8 bank, u16 offset) {
  if (!g_snes || !g_snes->cart) return false;
  const u8* a = cart_rom_pointer(g_snes->cart, bank, offset);
  const u8* b = cart_rom_pointer(g_snes->cart, (u8)(bank ^ 0x80), offset);
  return a && b && *a == *b;
}

// The entry at the address, else under the mirror rule the one at its twin.
const AotEntry* entry_or_mirror(u32 address) {
  if (const AotEntry* e = aot_entry_find(address)) return e;
  if (aot_bank_mirror_same(address)) return aot_entry_find(address ^ 0x800000);
  return nullptr;
}

}  // namespace

void aot_set_active_tables(const AotEntry* entries, u32 entry_count, const RamGuard* guards,
                           u32 guard_count) {
  g_entries = entries;
  // A null table gets a count of zero, so the searches never index through it.
  g_entry_count = entries ? entry_count : 0;
  g_guards = guards;
  g_guard_count = guards ? guard_count : 0;
}

u64 aot_call_count() { return g_calls; }
u64 aot_miss_count() { return g_misses; }

u32 fnv1a32(const u8* data, u32 length) {
  u32 h = 2166136261u;
  for (u32 k = 0; k < length; ++k) {
    h ^= data[k];
    h *= 16777619u;
  }
  return h;
}

const AotEntry* aot_entry_find(u32 address) {
  u32 count = 0;
  const AotEntry* table = entry_table(&count);
  u32 lo = 0, hi = count;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (table[mid].address < address) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && table[lo].address == address ? &table[lo] : nullptr;
}

bool aot_hirom_mirror_same(u32 address) {
  u8 bank = (u8)(address >> 16);
  if (!g_snes || !g_snes->cart || g_snes->cart->cart_type != 2) return false;
  // Banks $7E and $7F and their twins $FE and $FF lie outside both ranges, so work RAM never
  // counts as mirrored.
  bool in_rom_half = (bank >= 0x40 && bank <= 0x7D) || (bank >= 0xC0 && bank <= 0xFD);
  return in_rom_half && same_rom_byte(bank, (u16)address);
}

bool aot_bank_mirror_same(u32 address) {
  u8 bank = (u8)(address >> 16);
  u16 offset = (u16)address;
  // Bank bit 6 or an offset below 0x8000 leads to the stricter test: $C08000 goes there, while
  // $808000 is compared right here.
  if ((bank & 0x40) || offset < 0x8000) return aot_hirom_mirror_same(address);
  if (!g_snes || !g_snes->cart) return true;
  return same_rom_byte(bank, offset);
}

int ram_guard_check(CpuState* cpu, u32 address) {
  u8 bank = (u8)(address >> 16);
  if (bank != 0x7E && bank != 0x7F) return 0;
  const RamGuard* guard = guard_find(address);
  if (guard) {
    u32 got = guarded_digest(cpu, address, guard->length);
    if (got == guard->fnv1a) return 0;
    u64 n = count_refusal(address);
    if (is_power_of_two(n)) {
      fprintf(stderr,
              "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot "
              "(expected FNV %08X, got %08X); running interpreter floor [x%llu]\n",
              address, guard->fnv1a, got, (unsigned long long)n);
      fflush(stderr);
    }
    return 1;
  }
  // A missing guard refuses just as a mismatch does: without a digest nothing shows that the live
  // bytes are those the body was compiled from.
  u64 n = count_refusal(address);
  if (is_power_of_two(n)) {
    fprintf(stderr,
            "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running "
            "interpreter floor [x%llu]\n",
            address, (unsigned long long)n);
    fflush(stderr);
  }
  return 1;
}

u64 ram_guard_refusals(u32 address) {
  for (u32 k = 0; k < g_refusal_rows; ++k)
    if (g_refusals[k].address == address) return g_refusals[k].count;
  return 0;
}

void ram_guard_clear_refusals_for_test() {
  g_refusal_rows = 0;
  memset(g_refusals, 0, sizeof g_refusals);
}

AotBody aot_body_for(CpuState* cpu, u32 address) {
  const AotEntry* e = aot_entry_find(address);
  if (!e) return nullptr;
  // The variant is looked up before the guard runs, so an address without a body is neither hashed
  // nor counted as a refusal.
  AotBody body = e->body[variant_index(cpu)];
  if (!body) return nullptr;
  return ram_guard_check(cpu, address) == 0 ? body : nullptr;
}

bool aot_has_body(CpuState* cpu, u32 address) {
  if (aot_body_for(cpu, address)) return true;
  return aot_bank_mirror_same(address) && aot_body_for(cpu, address ^ 0x800000) != nullptr;
}

u8 aot_return_skip(u32 address) {
  if (const AotEntry* e = aot_entry_find(address)) return e->return_skip;
  if (aot_bank_mirror_same(address))
    if (const AotEntry* e = aot_entry_find(address ^ 0x800000)) return e->return_skip;
  return 0;
}

int aot_call(CpuState* cpu, u32 address, u8 entry_kind) {
  address &= 0xFFFFFF;
  AotBody body = aot_body_for(cpu, address);
  if (!body && aot_bank_mirror_same(address)) body = aot_body_for(cpu, address ^ 0x800000);
  if (!body) {
    // One miss is counted for the call, even after both addresses were tried.
    ++g_misses;
    return 0;
  }
  ++g_calls;
  cpu->entry_kind = entry_kind;
  return body(cpu);
}

// Follows the same steps as the dispatch but calls guarded_digest directly, so asking for a reason
// prints nothing and raises no refusal count.
const char* aot_fallback_reason(u32 address, u8 variant) {
  const AotEntry* e = entry_or_mirror(address);
  if (!e) return "missing_entry";
  if (!e->body[variant & 3]) return "missing_exact_variant";
  if (address < 0x7E0000 || address > 0x7FFFFF) return "compiled_entry_available_check_policy";
  const RamGuard* guard = guard_find(address);
  if (!guard) return "ram_guard_missing";
  if (guarded_digest(&g_cpu, address, guard->length) != guard->fnv1a) return "ram_guard_mismatch";
  return "compiled_entry_available_check_policy";
}

void crash_print_dispatch_log(FILE* f) {
  fprintf(f, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}
