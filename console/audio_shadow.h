// console/audio_shadow.h — the optional floating-point second mix of the
// S-DSP voices. Until it is built the mixer is never created, so the S-DSP
// always plays its own mix.
#pragma once

#include "console/types.h"

struct Dsp;
struct AudioShadow;

// Null while the mixer is absent.
AudioShadow* audio_shadow_new();
// Returns the pair to play for this frame (the hardware pair when absent).
void audio_shadow_process(AudioShadow* shadow, const Dsp* dsp, i16* left, i16* right);
