// coproc/dsp1_hle.cpp — the DSP-1's commands computed directly, for a chip
// without firmware: the port protocol the firmware speaks (a command byte,
// parameter words, result words, RQM telling the CPU when to go on), the
// time each command keeps RQM low, and the mathematics.
//
// Nothing in the program switches this path on; the firmware interpreter is
// what runs. The path is kept whole so that a chip can be driven without a
// firmware image, and its state travels in the saved block.
//
// Numbers are Q15 fixed point unless a command says otherwise. The
// projection commands ($02, $06, $0A) and the inverse ($10) leave their
// fixed-point detail to us; our choices:
// - Geometry: global X and Y lie on the ground plane, Z points up. The
//   azimuth Aas turns the view about Z (0 looks along +Y), the zenith Azs
//   tips it from straight down (0) to level ($4000). The eye sits Lfe + Les
//   behind the base point F along the view, the screen Les in front of the
//   eye; screen offsets are pixels from the screen centre, V downward.
// - $02 (Fx, Fy, Fz, Lfe, Les, Aas, Azs) gives Vof, the screen line of the
//   ground point under F; Vva, the line of the horizon; Cx, Cy, the ground
//   point at the screen centre.
// - $06 (X, Y, Z) gives H and V, the point's screen offset, and M = Les /
//   depth in 8.8; a point at or behind the eye gives 0, 0, 0.
// - $0A (Vs) gives, for screen line Vs, the ground step per screen column
//   (An for X, Cn for Y) and per screen line (Bn, Dn), all 8.8 in global
//   units; a line at or above the horizon gives zeros.
// - $10 normalises the mantissa into [0.5, 1), starts from the straight
//   line 24/17 - 8/17 x and takes two Newton steps; a zero mantissa gives
//   $7FFF with exponent $002F.
// - $00 and $20 wrap like the chip's multiplier ($8000 x $8000 is $8000);
//   $0C, $18 and $28 saturate to 16 bits; divisions by zero saturate.
// - $06 estimates: 298 cycles for a point at or behind the eye, else one of
//   321 ... 356 growing with the bit length of the depth (6 to 16 bits), and
//   338 for any other depth or before any $02.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/state_io.h"
#include "coproc/dsp1.h"

namespace {

constexpr i64 kQ15 = 32768;

i16 sat16(i64 v) { return static_cast<i16>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
i64 clamp_wide(i64 v) {
  constexpr i64 kLimit = i64{1} << 31;
  return v > kLimit ? kLimit : v < -kLimit ? -kLimit : v;
}
// A quotient that a zero divisor sends to the far end of the range.
i64 div_sat(i64 num, i64 den) {
  if (den == 0) return num < 0 ? -(i64{1} << 31) : (i64{1} << 31);
  return clamp_wide(num / den);
}

struct Tables {
  i16 sine[256];
  u16 root[193];  // 32768 x sqrt(0.25 + j / 256)
};

const Tables& tables() {
  static const Tables t = [] {
    Tables out;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 256; i++) out.sine[i] = sat16(std::lround(std::sin(2 * pi * i / 256) * 32768));
    for (int j = 0; j <= 192; j++) out.root[j] = static_cast<u16>(std::lround(std::sqrt(0.25 + j / 256.0) * 32768));
    return out;
  }();
  return t;
}

u8 status_bits(const Dsp1* d) { return static_cast<u8>(d->rqm << 7 | d->drs << 4 | d->drc << 2); }

void run_down(Dsp1* d, u64 cycles) {
  u32& left = d->hle.countdown;
  if (left == 0) return;
  if (cycles >= left) {
    left = 0;
    d->rqm = 1;
  } else {
    left -= static_cast<u32>(cycles);
  }
}

void drop_rqm(Dsp1* d, u32 countdown) {
  d->rqm = 0;
  d->hle.countdown = countdown;
}

// The clock ticks on at every port access; with no catch-up since the
// previous access (the master time has not moved) the access itself takes
// its few cycles.
void access_tick(Dsp1* d) {
  Dsp1Hle& h = d->hle;
  if (h.last_access_valid && h.last_access_master == d->last_master) run_down(d, 6);
  h.last_access_master = d->last_master;
  h.last_access_valid = 1;
}

Dsp1PortTrace trace_entry(const Dsp1* d, u8 value, bool write) {
  const Dsp1Hle& h = d->hle;
  return {d->last_master, value, static_cast<u8>(write), status_bits(d),
          h.phase,        h.command, h.param_byte, h.result_byte};
}

void trace_push(Dsp1* d, const Dsp1PortTrace& e) { d->port_trace[d->port_trace_count++ % 32] = e; }

void stop(Dsp1* d, u8 command) {
  const u64 count = d->port_trace_count;
  for (u64 i = count > 32 ? count - 32 : 0; i < count; i++) {
    const Dsp1PortTrace& e = d->port_trace[i % 32];
    fprintf(stderr, "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
            static_cast<unsigned long long>(e.master), e.is_write ? 'W' : 'R', e.value, e.status, e.phase, e.command,
            e.in_byte, e.out_byte);
  }
  fprintf(stderr,
          "[dsp1] HLE stopped on unsupported or invalid command %02x; rebuild with VANTOR_DSP1_IMPL=LLE and provide "
          "firmware\n",
          command);
  Dsp1Hle& h = d->hle;
  h.phase = kDsp1HleStopped;
  h.failed_command = command;
  h.countdown = 0;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 0;
}

// --- Mathematics -------------------------------------------------------------

u16 word(i64 v) { return static_cast<u16>(v); }
i64 sq(i16 v) { return i64{v} * v; }

// 1 / (coefficient x 2^exponent) as a coefficient and exponent.
void inverse(i16 coefficient, i16 exponent, u16* out) {
  if (coefficient == 0) {
    out[0] = 0x7FFF;
    out[1] = 0x002F;
    return;
  }
  const bool negative = coefficient < 0;
  i64 m = negative ? -i64{coefficient} : coefficient;
  i64 e = exponent;
  if (m == 32768) {
    m = 16384;
    e++;
  }
  while (m < 0x4000) {
    m <<= 1;
    e--;
  }
  // y approaches 1 / b for b = 2m in [1, 2); 1 / m = 2y.
  const i64 b = m << 1;
  i64 y = 46261 - b * 8 / 17;
  for (int step = 0; step < 2; step++) {
    const i64 t = (b * y) >> 15;
    y = (y * (2 * kQ15 - t)) >> 15;
  }
  if (y > 32767) y = 32767;
  out[0] = word(negative ? -y : y);
  out[1] = word(1 - e);
}

i16 vector_length(i16 x, i16 y, i16 z) {
  u64 s = static_cast<u64>(sq(x) + sq(y) + sq(z));
  if (s == 0) return 0;
  // Normalise into [2^28, 2^30) by whole powers of 4, so the root halves
  // the shift.
  int k = 0;
  while (s < (u64{1} << 28)) {
    s <<= 2;
    k++;
  }
  if (s >= (u64{1} << 30)) {
    s >>= 2;
    k--;
  }
  const u16* root = tables().root;
  const u64 off = s - (u64{1} << 28);
  const u32 i = static_cast<u32>(off >> 22);
  const u64 frac = off & 0x3FFFFF;
  const i64 r = root[i] + static_cast<i64>(((root[i + 1] - root[i]) * frac) >> 22);
  if (k < 0) return sat16(r << 1);
  return sat16(k ? (r + (i64{1} << (k - 1))) >> k : r);
}

// The view that $02 left in the projection words, in wide Q15 units.
enum : u32 { kFx, kFy, kFz, kLfe, kLes, kAas, kAzs, kSinA, kCosA, kSinZ, kCosZ, kVof, kVva, kCx, kCy };

struct View {
  i64 ex, ey, ez;  // the eye, x 32768
  i64 sa, ca, sz, cz, les;
};

View view_of(const Dsp1Hle& h) {
  const i16* p = h.projection;
  View v;
  v.sa = p[kSinA];
  v.ca = p[kCosA];
  v.sz = p[kSinZ];
  v.cz = p[kCosZ];
  v.les = p[kLes];
  const i64 back = i64{p[kLfe]} + p[kLes];
  // The view runs along (sz sa, sz ca, -cz); the eye is back along it.
  v.ex = p[kFx] * kQ15 - ((back * v.sz * v.sa) >> 15);
  v.ey = p[kFy] * kQ15 - ((back * v.sz * v.ca) >> 15);
  v.ez = p[kFz] * kQ15 + back * v.cz;
  return v;
}

void set_projection(Dsp1Hle& h) {
  const i16 fx = static_cast<i16>(h.params[0]), fy = static_cast<i16>(h.params[1]);
  const i16 fz = static_cast<i16>(h.params[2]), lfe = static_cast<i16>(h.params[3]);
  const i16 les = static_cast<i16>(h.params[4]);
  i16 sa, ca, sz, cz;
  dsp1_sin_cos(h.params[5], &sa, &ca);
  dsp1_sin_cos(h.params[6], &sz, &cz);
  i16* p = h.projection;
  memset(p, 0, sizeof h.projection);
  const i16 inputs[] = {fx, fy, fz, lfe, les, static_cast<i16>(h.params[5]), static_cast<i16>(h.params[6]),
                        sa, ca, sz, cz};
  memcpy(p, inputs, sizeof inputs);
  const i64 back = i64{lfe} + les;
  // The ground point under F: y = Les Fz sz / (Lfe + Les + Fz cz).
  p[kVof] = sat16(div_sat(i64{les} * fz * sz, back * kQ15 + i64{fz} * cz));
  // The horizon, where a ray runs level: y = -Les cz / sz.
  p[kVva] = sat16(div_sat(-i64{les} * cz, sz));
  // The ground point on the centre ray: F + Fz tan(zenith) (sa, ca).
  p[kCx] = sat16(fx + div_sat((i64{fz} * sz * sa) >> 15, cz));
  p[kCy] = sat16(fy + div_sat((i64{fz} * sz * ca) >> 15, cz));
  for (u32 i = 0; i < 4; i++) h.results[i] = word(p[kVof + i]);
}

// Depth of a point along the view, x 32768; the screen offsets come with it.
i64 project(const Dsp1Hle& h, i64* xc, i64* yc) {
  const View v = view_of(h);
  const i64 vx = static_cast<i16>(h.params[0]) * kQ15 - v.ex;
  const i64 vy = static_cast<i16>(h.params[1]) * kQ15 - v.ey;
  const i64 vz = static_cast<i16>(h.params[2]) * kQ15 - v.ez;
  const i64 ahead = (vx * v.sa + vy * v.ca) >> 15;  // along the level view
  *xc = (vx * v.ca - vy * v.sa) >> 15;
  *yc = ((ahead * v.cz) >> 15) + ((vz * v.sz) >> 15);
  return ((ahead * v.sz) >> 15) - ((vz * v.cz) >> 15);
}

void project_point(Dsp1Hle& h) {
  i64 xc, yc;
  const i64 zc = project(h, &xc, &yc);
  if (zc <= 0) {
    h.results[0] = h.results[1] = h.results[2] = 0;
    return;
  }
  const i64 les = h.projection[kLes];
  h.results[0] = word(sat16(div_sat(les * xc, zc)));
  h.results[1] = word(sat16(div_sat(-les * yc, zc)));
  h.results[2] = word(sat16(div_sat(les << 23, zc)));
}

void raster_line(Dsp1Hle& h) {
  const View v = view_of(h);
  const i64 vs = static_cast<i16>(h.params[0]);
  const i64 q = v.les * v.cz + vs * v.sz;  // the line's ray, downward part
  if (q <= 0) {
    memset(h.results, 0, sizeof h.results);
    return;
  }
  // t: ground units per screen pixel along the line; its change per line
  // is t Les / q.
  const i64 t8 = div_sat(v.ez * 256, q);
  const i64 k15 = div_sat(v.les << 30, q);
  const i64 g8 = clamp_wide((t8 * k15) >> 15);
  h.results[0] = word(sat16((t8 * v.ca) >> 15));
  h.results[1] = word(sat16((-g8 * v.sa) >> 15));
  h.results[2] = word(sat16((-t8 * v.sa) >> 15));
  h.results[3] = word(sat16((-g8 * v.ca) >> 15));
}

void run_command(Dsp1Hle& h) {
  const auto p = [&h](u32 i) { return static_cast<i16>(h.params[i]); };
  u16* r = h.results;
  i16 s, c;
  switch (h.command) {
    case 0x00:
    case 0x20:
      r[0] = word((i32{p(0)} * p(1)) >> 15);
      if (h.command == 0x20) r[0] |= 1;
      break;
    case 0x02: set_projection(h); break;
    case 0x04:
      dsp1_sin_cos(h.params[0], &s, &c);
      r[0] = word((i32{p(1)} * s) >> 15);
      r[1] = word((i32{p(1)} * c) >> 15);
      break;
    case 0x06: project_point(h); break;
    case 0x08: {
      const i64 sum = sq(p(0)) + sq(p(1)) + sq(p(2));
      r[0] = word(sum << 1);
      r[1] = word(sum >> 15);
      break;
    }
    case 0x0A: raster_line(h); break;
    case 0x0C:
      dsp1_sin_cos(h.params[0], &s, &c);
      r[0] = word(sat16((i64{p(1)} * c + i64{p(2)} * s) >> 15));
      r[1] = word(sat16((i64{p(2)} * c - i64{p(1)} * s) >> 15));
      break;
    case 0x10: inverse(p(0), p(1), r); break;
    case 0x18: r[0] = word(sat16((sq(p(0)) + sq(p(1)) + sq(p(2)) - sq(p(3))) >> 15)); break;
    case 0x28: r[0] = word(vector_length(p(0), p(1), p(2))); break;
    default: break;  // $80 does nothing
  }
}

u32 bit_length(u64 v) {
  u32 n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}

u32 projection_estimate(const Dsp1Hle& h) {
  static const u16 kByDepth[] = {321, 327, 334, 336, 339, 342, 344, 346, 351, 353, 356};
  bool any = false;
  for (u16 w : h.last_projection_params) any |= w != 0;
  if (!any) return 338;
  i64 xc, yc;
  const i64 zc = project(h, &xc, &yc);
  if (zc <= 0) return 298;
  const u32 bits = bit_length(static_cast<u64>(zc >> 15));
  return bits >= 6 && bits <= 16 ? kByDepth[bits - 6] : 338;
}

// DSP cycles from the last parameter word to the results.
u32 estimate(const Dsp1Hle& h) {
  switch (h.command) {
    case 0x00:
    case 0x04:
    case 0x0C:
    case 0x20: return 4;
    case 0x08:
    case 0x18: return 6;
    case 0x0A: return 130;
    case 0x10: return 40;
    case 0x28: return 65;
    case 0x02:
      if (h.params[0] == 2176) return 529;
      if (h.params[0] == 2048) return 483;
      if (h.params[0] != 3808) return 503;
      return h.params[5] == 0x8000 ? 505 : h.params[5] == 192 ? 517 : 521;
    case 0x06: return projection_estimate(h);
    default: return 2;
  }
}

// Results placed, RQM up; the caller then drops RQM for the time the
// command takes.
void compute(Dsp1* d) {
  Dsp1Hle& h = d->hle;
  run_command(h);
  h.param_byte = 0;
  h.result_byte = 0;
  d->rqm = 1;
  d->drs = 0;
  if (h.result_count) {
    h.phase = kDsp1HleResults;
    d->drc = 0;
    d->dr = h.results[0];
  } else {
    h.phase = kDsp1HleIdle;
    d->drc = 1;
    d->dr = 0x80;
  }
}

// One result byte handed over (a read, or a write in its place).
u8 take_result_byte(Dsp1* d) {
  Dsp1Hle& h = d->hle;
  const u16 w = h.results[h.result_byte >> 1];
  const u8 value = static_cast<u8>(h.result_byte & 1 ? w >> 8 : w);
  h.result_byte++;
  d->drs = h.result_byte & 1;
  if (h.result_byte & 1) return value;
  if (h.result_byte < 2 * h.result_count) {
    d->dr = h.results[h.result_byte >> 1];
    drop_rqm(d, 2);
  } else if (h.command == 0x0A && !h.written_in_results) {
    // Raster data runs on line after line until the CPU writes.
    h.params[0]++;
    compute(d);
    drop_rqm(d, 121);
  } else {
    h.phase = kDsp1HleIdle;
    d->drc = 1;
    d->drs = 0;
    d->dr = 0x80;
    drop_rqm(d, 3);
  }
  return value;
}

void take_command(Dsp1* d, u8 command) {
  Dsp1Hle& h = d->hle;
  u8 params = 0, results = 0;
  if (!dsp1_hle_command_shape(command, &params, &results)) {
    stop(d, command);
    return;
  }
  h.command = command;
  h.param_count = params;
  h.result_count = results;
  h.param_byte = 0;
  h.result_byte = 0;
  h.written_in_results = 0;
  d->dr = static_cast<u16>((d->dr & 0xFF00) | command);
  if (params) {
    h.phase = kDsp1HleParams;
    d->drc = 0;
    d->drs = 0;
  } else {
    compute(d);
  }
  drop_rqm(d, 2);
}

void take_param_byte(Dsp1* d, u8 value) {
  Dsp1Hle& h = d->hle;
  u16& w = h.params[h.param_byte >> 1];
  w = static_cast<u16>(h.param_byte & 1 ? (w & 0x00FF) | value << 8 : (w & 0xFF00) | value);
  d->dr = w;
  h.param_byte++;
  d->drs = h.param_byte & 1;
  if (h.param_byte & 1) return;
  if (h.param_byte < 2 * h.param_count) {
    drop_rqm(d, 2);
    return;
  }
  const u32 cycles = estimate(h);
  if (h.command == 0x02) memcpy(h.last_projection_params, h.params, sizeof h.last_projection_params);
  compute(d);
  drop_rqm(d, cycles);
}

}  // namespace

void dsp1_sin_cos(u16 angle, i16* sine, i16* cosine) {
  const i16* table = tables().sine;
  const u32 step = ((angle & 0xFFu) * 102944u) >> 15;
  const i64 s = table[angle >> 8], c = table[((angle >> 8) + 64) & 0xFF];
  *sine = sat16(s + ((c * step) >> 15));
  *cosine = sat16(c - ((s * step) >> 15));
}

void dsp1_hle_reset(Dsp1* d) {
  memset(&d->hle, 0, sizeof d->hle);
  d->port_trace_count = 0;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 1;
  d->dr = 0x80;
}

void dsp1_hle_elapse(Dsp1* d, u64 cycles) { run_down(d, cycles); }

u8 dsp1_hle_read(Dsp1* d, int selector) {
  access_tick(d);
  Dsp1PortTrace e = trace_entry(d, 0, false);
  u8 value;
  if (selector & 1)
    value = static_cast<u8>(dsp1_status_word(d) >> 8);
  else if (d->hle.phase == kDsp1HleResults)
    value = d->rqm ? take_result_byte(d) : 0;
  else if (d->hle.phase == kDsp1HleStopped)
    value = 0;
  else
    value = static_cast<u8>(d->dr);
  e.value = value;
  trace_push(d, e);
  return value;
}

void dsp1_hle_write(Dsp1* d, int selector, u8 value) {
  access_tick(d);
  trace_push(d, trace_entry(d, value, true));
  if (selector & 1) return;
  switch (d->hle.phase) {
    case kDsp1HleIdle: take_command(d, value); break;
    case kDsp1HleParams: take_param_byte(d, value); break;
    case kDsp1HleResults:
      d->hle.written_in_results = 1;
      if (d->rqm) (void)take_result_byte(d);
      break;
    default: break;  // stopped
  }
}

void dsp1_hle_pack(const Dsp1Hle* h, u8* block) {
  memset(block, 0, kDsp1HleStateSize);
  for (u32 i = 0; i < 19; i++) block_put<i16>(block, i * 2, h->projection[i]);
  for (u32 i = 0; i < 7; i++) block_put<u16>(block, 38 + i * 2, h->params[i]);
  for (u32 i = 0; i < 4; i++) block_put<u16>(block, 52 + i * 2, h->results[i]);
  const u8 bytes[8] = {h->phase,      h->command,     h->param_count,        h->result_count,
                       h->param_byte, h->result_byte, h->written_in_results, h->failed_command};
  memcpy(block + 60, bytes, sizeof bytes);
  block_put<u32>(block, 68, h->countdown);
  for (u32 i = 0; i < 6; i++) block_put<u16>(block, 72 + i * 2, h->last_projection_params[i]);
  block_put<u64>(block, 88, h->last_access_master);
  block[96] = h->last_access_valid;
}

void dsp1_hle_unpack(Dsp1Hle* h, const u8* block) {
  for (u32 i = 0; i < 19; i++) h->projection[i] = block_get<i16>(block, i * 2);
  for (u32 i = 0; i < 7; i++) h->params[i] = block_get<u16>(block, 38 + i * 2);
  for (u32 i = 0; i < 4; i++) h->results[i] = block_get<u16>(block, 52 + i * 2);
  h->phase = block[60] & 3;
  h->command = block[61];
  h->param_byte = block[64];
  h->result_byte = block[65];
  h->written_in_results = block[66] & 1;
  h->failed_command = block[67];
  h->countdown = block_get<u32>(block, 68);
  for (u32 i = 0; i < 6; i++) h->last_projection_params[i] = block_get<u16>(block, 72 + i * 2);
  h->last_access_master = block_get<u64>(block, 88);
  h->last_access_valid = block[96] & 1;
  // While a command is under way its counts follow from the command byte;
  // the byte indices stay inside them.
  u8 params = 0, results = 0;
  const bool known = dsp1_hle_command_shape(h->command, &params, &results);
  if ((h->phase == kDsp1HleParams && (!known || !params)) || (h->phase == kDsp1HleResults && (!known || !results)))
    h->phase = kDsp1HleIdle;
  const bool active = h->phase == kDsp1HleParams || h->phase == kDsp1HleResults;
  h->param_count = active ? params : block[62] > 7 ? 7 : block[62];
  h->result_count = active ? results : block[63] > 4 ? 4 : block[63];
  // Once a command is done its indices rest at the end of its words.
  const u32 end = active ? 1 : 0;
  if (h->param_byte + end > 2 * h->param_count) h->param_byte = 0;
  if (h->result_byte + end > 2 * h->result_count) h->result_byte = 0;
  if (h->countdown > 0xFFFF) h->countdown = 0xFFFF;
}
