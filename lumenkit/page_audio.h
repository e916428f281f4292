// lumenkit/page_audio.h — the body of the audio page: sample rate, volume,
// output device, high-quality SPU, MSU-1 music and the interface language.
#pragma once

#include "lumenkit/page_style.h"

void lmk_page_audio_settings(LmkLauncher* l, const LmkPageStyle* style);
