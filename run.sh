#!/usr/bin/env bash
# Sets up the machine, builds the optimised program and starts it with the
# given arguments.
#   ./run.sh [ROM] [options...]      (./run.sh --help lists the options)
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
(
  cd "$root"
  if [ ! -f build/release/build.ninja ]; then
    echo "[run] first run: the set-up below, then the optimised program built in build/release (several minutes);" \
      "later runs rebuild only what changed"
  fi
  ./scripts/setup.sh
  # A configured folder is not configured again: the build does that itself
  # when a CMake file changed.
  if [ ! -f build/release/build.ninja ]; then
    echo "[run] configuring build/release"
    cmake --preset release >/dev/null
  fi
  # Only the program: the tools and benchmarks of the preset are not needed to play.
  echo "[run] building the program (build/release/orvale)"
  cmake --build --preset release --target orvale
)
# Started from the caller's folder so that a relative ROM path means what it says.
exec "$root/build/release/orvale" "$@"
