#!/usr/bin/env bash
# Sets up the machine, builds the test build (AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs every test.
#   ./test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")"
log() { printf '[test] %s\n' "$*"; }
. scripts/progress.sh
# Tests run from inside the build folder: hand them absolute folders.
if [ -n "${VANTOR_TEST_ROMS:-}" ] && [ -d "$VANTOR_TEST_ROMS" ]; then
  VANTOR_TEST_ROMS=$(cd "$VANTOR_TEST_ROMS" && pwd)
  export VANTOR_TEST_ROMS
fi
if [ ! -f build/asan/build.ninja ]; then
  log "first run: the set-up below, then the program and all its test programs built with the address and" \
    "undefined-behaviour checks (build/asan, the longest step: 15 minutes or more on 4 cores, over an hour on a" \
    "busy one), then the host tests again under the thread checks (build/tsan), then every test;" \
    "progress is shown below; later runs rebuild only what changed"
fi
./scripts/setup.sh
mkdir -p build
# build PRESET WHAT [TARGET]: configures (every time: the tests of the test
# programs in VANTOR_TEST_ROMS are registered when the folder is configured)
# and builds, the output kept in build/test-PRESET-*.log.
build() {
  local preset=$1 what=$2; shift 2
  log "configuring build/$preset"
  quiet_step "configuring build/$preset" "build/test-$preset-configure.log" cmake --preset "$preset" ||
    { loud_failure "configuring build/$preset" "build/test-$preset-configure.log"; exit 1; }
  log "building $what in build/$preset (only what changed)"
  quiet_step "building build/$preset" "build/test-$preset-build.log" cmake --build --preset "$preset" "$@" ||
    { loud_failure "building build/$preset" "build/test-$preset-build.log"; exit 1; }
  show_warnings "building build/$preset" "build/test-$preset-build.log"
}
build asan "the program and the test programs"
# The audio device's thread against the running floor under ThreadSanitizer:
# the host tests built with the tsan preset, its audio-device tests run.
build tsan "the host tests" --target host_tests
log "the audio device's tests under ThreadSanitizer"
SDL_AUDIO_DRIVER=dummy TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/host_tests --gtest_filter='AudioOutDevice.*'
# Window and GL tests need a display: use Xvfb when none is there.
export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
run=(ctest --test-dir build/asan --output-on-failure -j"$(nproc)" "$@")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
fi
if [ $# -gt 0 ]; then log "running the tests ctest $* chooses in build/asan"
else log "running every test in build/asan"; fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"${run[@]}" | tee "$out" || status=$?

# ctest marks a skipped test without saying why: list each with the reason it
# printed (the line after GoogleTest's "Skipped", or the ROM runner's text),
# then repeat ctest's summary so it stays the last thing printed.
log=build/asan/Testing/Temporary/LastTest.log
skipped=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, "Test: ") + 6); reason = ""; grab = 0; next }
  grab { reason = $0; grab = 0 }
  /: Skipped$/ { grab = 1 }
  /\[krom\] skipped: / { reason = substr($0, index($0, "skipped: ") + 9) }
  /^Skip regular expression found/ { printf "  %s: %s\n", name, (reason != "" ? reason : "(no reason printed)") }
' "$log" 2>/dev/null || true)
if [ -n "$skipped" ]; then
  printf '\nSkipped tests and why:\n%s\n\n' "$skipped"
  sed -n '/% tests passed/,$p' "$out"
fi
exit "$status"
