// host/main_loop_profile.cpp — the loop's state records, the stage profile
// and the frame-timing table with its file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_open.h"
#include "host/main_loop.h"
#include "host/main_loop_internal.h"
#include "services/host_log.h"

// Defines the loop's shared records and measures where each turn's time goes. Configuration arms
// the profile, a tick at the start frame activates it, and from then on each measured stage time
// goes into two sums: totals for the whole window, and a running sum that the next presentation
// record takes and clears. At the end the records become a CSV file and the totals become log
// lines. Both outputs measure time from the moment of activation.
HostLoop g_host_loop = {};
FramePacer g_host_pacer = {};
f64 g_host_present_alpha = 1.0;

// Indexed by HostStage, so the order must follow the enum. A missing name would leave a null
// pointer for the summary to print.
const char* const kHostStageNames[kStageCount] = {
    "guest", "raster-capture", "surface-acquire", "compose", "upload-present",
    "state-trace", "game-hook", "event-pump", "deadline-wait",
};

namespace {

struct StageTotals {
  f64 total;
  f64 longest;
  u32 count;
  u32 longest_frame;
};

struct FrameTimingRecord {
  u32 frame;
  f64 time;
  f64 guest_periods;
  f64 stages[kStageCount];
};

struct HostProfile {
  bool enabled;
  bool active;
  u32 start_frame;
  f64 start_time;
  u32 first_frame;
  StageTotals stages[kStageCount];
  // Stage time gathered since the last timing record, kept apart from the window totals because
  // every record clears it.
  f64 since_record[kStageCount];
  FrameTimingRecord* timing;  // null unless FRAME_TIMING is set
  u32 timing_count;
  const char* timing_path;
};
HostProfile g_profile;

}  // namespace

// Clears all earlier totals, so it belongs before the first tick. The path is kept as a pointer,
// not copied, and must stay valid until the timing file is written. If the table can't be
// allocated, records are skipped but the stage totals still work.
void host_profile_configure(const char* frame_timing_path, bool host_profile, u32 start_frame) {
  g_profile = {};
  g_profile.enabled = frame_timing_path || host_profile;
  g_profile.start_frame = start_frame ? start_frame : 1;
  if (frame_timing_path) {
    g_profile.timing_path = frame_timing_path;
    g_profile.timing = (FrameTimingRecord*)calloc(kFrameTimingCapacity, sizeof(FrameTimingRecord));
  }
}

// Activation happens once: later ticks return early, so the window's start time and first frame
// stay fixed. Stage times added before it are dropped.
void host_profile_tick(u32 frame_index, f64 now) {
  if (!g_profile.enabled || g_profile.active || frame_index < g_profile.start_frame) return;
  g_profile.active = true;
  g_profile.start_time = now;
  g_profile.first_frame = frame_index;
}

bool host_profile_active() { return g_profile.active; }

void host_profile_add(int stage, f64 seconds) {
  if (!g_profile.active || stage < 0 || stage >= kStageCount) return;
  StageTotals& s = g_profile.stages[stage];
  s.total += seconds;
  s.count++;
  // The strict comparison keeps the earliest frame when two share the maximum.
  if (seconds > s.longest) {
    s.longest = seconds;
    s.longest_frame = g_host_loop.current_frame_index;
  }
  g_profile.since_record[stage] += seconds;
}

// A record covers everything since the previous record, so with two guest frames of 4 ms and 5 ms
// before one presentation its guest column reads 9 ms. Once the table is full, further
// presentations are not recorded.
void host_frame_timing_append(f64 now, f64 guest_periods) {
  if (!g_profile.active || !g_profile.timing || g_profile.timing_count >= kFrameTimingCapacity) return;
  FrameTimingRecord& r = g_profile.timing[g_profile.timing_count++];
  r.frame = g_host_loop.last_simulated_frame;
  r.time = now;
  r.guest_periods = guest_periods;
  memcpy(r.stages, g_profile.since_record, sizeof r.stages);
  memset(g_profile.since_record, 0, sizeof g_profile.since_record);
}

void host_profile_write_timing() {
  if (g_profile.timing) {
    if (FILE* f = file_open_write(g_profile.timing_path)) {
      // The nine stage columns must stay in HostStage order, because the loop below writes them by
      // index.
      fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,"
            "hook_ms,events_ms,wait_ms\n",
            f);
      for (u32 i = 0; i < g_profile.timing_count; i++) {
        const FrameTimingRecord& r = g_profile.timing[i];
        fprintf(f, "%u,%.9f,%.6f", r.frame, r.time - g_profile.start_time, r.guest_periods);
        for (f64 s : r.stages) fprintf(f, ",%.6f", s * 1000.0);
        fputc('\n', f);
      }
      fclose(f);
    } else {
      host_log("could not write frame timing file: %s", g_profile.timing_path);
    }
    // The table is released even when the file could not be opened; the null pointer then makes a
    // second call do nothing.
    free(g_profile.timing);
    g_profile.timing = nullptr;
  }
}

void host_profile_summary(f64 end_time) {
  if (!g_profile.active) return;
  host_log("video profile window: first=%u last=%u seconds=%.6f presentations=%u", g_profile.first_frame,
           g_host_loop.frame_counter, end_time - g_profile.start_time, g_profile.stages[kStageUploadPresent].count);
  for (int i = 0; i < kStageCount; i++) {
    const StageTotals& s = g_profile.stages[i];
    // A stage that never ran has count 0 and prints a mean of 0 instead of dividing by zero.
    host_log("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
             kHostStageNames[i], s.count, s.total * 1000.0, s.count ? s.total * 1000.0 / s.count : 0.0,
             s.longest * 1000.0, s.longest_frame);
  }
}
