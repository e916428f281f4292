// console/audio_shadow.cpp — the shadow mixer's entry points.
#include "console/audio_shadow.h"

AudioShadow* audio_shadow_new() { return nullptr; }

void audio_shadow_process(AudioShadow*, const Dsp*, i16*, i16*) {}
