#!/usr/bin/env bash
# Sets up the machine, builds the test build (AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs every test.
#   ./test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")"
# Tests run from inside the build folder: hand them absolute folders.
if [ -n "${VANTOR_TEST_ROMS:-}" ] && [ -d "$VANTOR_TEST_ROMS" ]; then
  VANTOR_TEST_ROMS=$(cd "$VANTOR_TEST_ROMS" && pwd)
  export VANTOR_TEST_ROMS
fi
./scripts/setup.sh
cmake --preset asan >/dev/null
cmake --build --preset asan
# Window and GL tests need a display: use Xvfb when none is there.
export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build/asan --output-on-failure -j"$(nproc)" "$@"
fi
exec ctest --test-dir build/asan --output-on-failure -j"$(nproc)" "$@"
