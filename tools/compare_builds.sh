#!/usr/bin/env bash
# Runs two builds over the same programs and says, per program, whether they
# produced the same run: frame by frame the picture, work RAM, sound RAM, the
# frame's sound, the console's master counter, the CPU's master-cycle count
# and the beam's line and dot, then the save state at the end and the whole
# sound (vantor-framehash prints them). For a program that differs it prints
# the first frame that differs and what differs in it.
#
#   tools/compare_builds.sh [--frames N] [--jobs J] BUILD_A BUILD_B [ROM ...]
#
# BUILD_A and BUILD_B are build folders that hold tools/vantor-framehash (to
# compare with a build from before the tool existed, put this tool's source
# into that tree's tools/ and build it there). Without ROMs it takes every
# .sfc under $VANTOR_TEST_ROMS/krom and $VANTOR_TEST_ROMS/dma-hdma, and the
# moving scene from the first build folder that has it (tools/scenes/moving.sfc).
# Exit status: 0 when every program ran the same in both, 1 when one
# differed or failed, 2 on a usage error.
set -euo pipefail

fields=(frame picture wram aram sound master cpu_master line dot)

# One program: both runs into files of the scratch folder, then the verdict.
compare_one() {
  local a=$1 b=$2 frames=$3 scratch=$4 rom=$5
  local name key out_a out_b
  name=$(basename "$rom" .sfc)
  key=$(printf '%s' "$rom" | cksum | cut -d' ' -f1)
  out_a="$scratch/$key.a"
  out_b="$scratch/$key.b"
  local status_a=0 status_b=0
  "$a/tools/vantor-framehash" "$rom" --frames "$frames" >"$out_a" 2>/dev/null || status_a=$?
  "$b/tools/vantor-framehash" "$rom" --frames "$frames" >"$out_b" 2>/dev/null || status_b=$?
  if [ "$status_a" != 0 ] || [ "$status_b" != 0 ]; then
    echo "FAIL  $name: exit $status_a in A, $status_b in B ($rom)"
    rm -f -- "$out_a" "$out_b"
    return 1
  fi
  if cmp -s "$out_a" "$out_b"; then
    echo "same  $name ($frames frames)"
    rm -f -- "$out_a" "$out_b"
    return 0
  fi
  # The first line that differs, and which of its fields.
  local n line_a line_b
  n=$(paste -d'|' "$out_a" "$out_b" | awk -F'|' '$1 != $2 { print NR; exit }')
  line_a=$(sed -n "${n}p" "$out_a" | tr ' ' ',')
  line_b=$(sed -n "${n}p" "$out_b" | tr ' ' ',')
  local -a va vb
  IFS=, read -r -a va <<<"$line_a"
  IFS=, read -r -a vb <<<"$line_b"
  if [ "${va[0]}" = state ] || [ "${va[0]}" = sound ] || [ -z "${va[0]}" ]; then
    echo "DIFF  $name: every frame the same, the ${va[0]:-output} at the end differs ($rom)"
  else
    local what=()
    for i in "${!fields[@]}"; do
      [ "${va[$i]:-}" = "${vb[$i]:-}" ] || what+=("${fields[$i]} ${va[$i]:-} / ${vb[$i]:-}")
    done
    echo "DIFF  $name: first at frame ${va[0]}: $(IFS=';'; printf '%s' "${what[*]}" | sed 's/;/; /g') ($rom)"
  fi
  rm -f -- "$out_a" "$out_b"
  return 1
}

if [ "${1:-}" = --one ]; then
  shift
  compare_one "$@"
  exit
fi

usage() {
  echo "usage: tools/compare_builds.sh [--frames N] [--jobs J] BUILD_A BUILD_B [ROM ...]" >&2
  exit 2
}
frames=3000
jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --frames) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; frames=$2; shift 2 ;;
    --jobs) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; jobs=$2; shift 2 ;;
    -*) usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 2 ] || usage
build_a=$(cd "${args[0]}" && pwd)
build_b=$(cd "${args[1]}" && pwd)
for b in "$build_a" "$build_b"; do
  [ -x "$b/tools/vantor-framehash" ] || { echo "compare_builds: no tools/vantor-framehash in $b" >&2; exit 2; }
done
roms=("${args[@]:2}")
if [ ${#roms[@]} -eq 0 ]; then
  [ -n "${VANTOR_TEST_ROMS:-}" ] || { echo "compare_builds: set VANTOR_TEST_ROMS or name the ROMs" >&2; exit 2; }
  while IFS= read -r rom; do roms+=("$rom"); done < <(
    find "$VANTOR_TEST_ROMS/krom" "$VANTOR_TEST_ROMS/dma-hdma" -name '*.sfc' -type f 2>/dev/null | sort)
  scene=""
  for b in "$build_a" "$build_b"; do
    if [ -z "$scene" ] && [ -f "$b/tools/scenes/moving.sfc" ]; then scene="$b/tools/scenes/moving.sfc"; fi
  done
  if [ -n "$scene" ]; then roms+=("$scene"); else echo "compare_builds: no moving scene in either build (no ca65 there): left out" >&2; fi
fi
[ ${#roms[@]} -gt 0 ] || { echo "compare_builds: no programs to run" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/compare_builds.XXXXXX")
self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
status=0
printf '%s\0' "${roms[@]}" |
  xargs -0 -n 1 -P "$jobs" bash "$self" --one "$build_a" "$build_b" "$frames" "$scratch" || status=1
rmdir -- "$scratch" 2>/dev/null || true
if [ $status = 0 ]; then
  echo "compare_builds: ${#roms[@]} programs, $frames frames each: no difference"
else
  echo "compare_builds: ${#roms[@]} programs, $frames frames each: a difference or a failure above"
fi
exit $status
