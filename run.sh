#!/usr/bin/env bash
# Sets up the machine, builds the optimised program and starts it with the
# given arguments.
#   ./run.sh [ROM] [options...]      (./run.sh --help lists the options)
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
(
  cd "$root"
  log() { printf '[run] %s\n' "$*"; }
  . scripts/progress.sh
  if [ ! -f build/release/build.ninja ]; then
    log "first run: the set-up below, then the optimised program built in build/release" \
      "(10 to 20 minutes on a busy machine, progress below); later runs rebuild only what changed"
  fi
  ./scripts/setup.sh
  # A configured folder is not configured again: the build does that itself
  # when a CMake file changed.
  mkdir -p build
  if [ ! -f build/release/build.ninja ]; then
    log "configuring build/release"
    quiet_step "configuring build/release" build/run-configure.log cmake --preset release ||
      { loud_failure "configuring build/release" build/run-configure.log; exit 1; }
  fi
  # Only the program: the tools and benchmarks of the preset are not needed to play.
  log "building the program (build/release/orvale)"
  quiet_step "building the program" build/run-build.log cmake --build --preset release --target orvale ||
    { loud_failure "building the program" build/run-build.log; exit 1; }
  show_warnings "building the program" build/run-build.log
)
# Started from the caller's folder so that a relative ROM path means what it says.
exec "$root/build/release/orvale" "$@"
