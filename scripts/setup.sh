#!/usr/bin/env bash
# Prepares a Debian 12 machine to build and test the program. Safe to run again:
# every step checks first and does nothing when its result is already there.
#
#   VANTOR_DEPS_SRC=DIR   take the SDL3 and Dear ImGui source packages (.dsc,
#                         .orig.tar.*, .debian.tar.*) from DIR instead of the network
#   VANTOR_DEPS_CACHE=DIR where the built dependencies live
#                         (default ~/.cache/orvale-deps)
set -euo pipefail

cache=${VANTOR_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvale-deps}
mkdir -p "$cache"

log() { printf '[setup] %s\n' "$*"; }

# quiet_step and loud_failure: long steps report their progress.
. "$(dirname "${BASH_SOURCE[0]}")/progress.sh"

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# ---- Debian packages --------------------------------------------------------
packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev xz-utils ca-certificates
  libgtest-dev libgmock-dev libstb-dev zlib1g-dev libzip-dev libdw-dev
  libpng-dev libjpeg62-turbo-dev libfreetype-dev fonts-dejavu-core fonts-lato
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev
  libxfixes-dev libxtst-dev libxkbcommon-dev libgl-dev libegl-dev libgl1-mesa-dev
  libasound2-dev libpulse-dev libudev-dev libdbus-1-dev
  xvfb xauth libgl1-mesa-dri mesa-utils
  zenity
  cc65
)
# One query for all of them: one per package takes seconds on a busy machine.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [[ $status == *"install ok installed"* ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# ---- what this run will do ----------------------------------------------------
# Said once, up front, when there is anything to do; a finished machine says nothing.
sdl_prefix="$cache/sdl3"
imgui_dir="$cache/imgui"
plan=()
[ ${#missing[@]} -eq 0 ] || plan+=("install ${#missing[@]} Debian packages (about a minute)")
[ -f "$sdl_prefix/.built" ] || plan+=("fetch and build SDL3 (about 4 minutes on 4 cores)")
[ -f "$imgui_dir/.unpacked" ] || plan+=("fetch Dear ImGui (seconds)")
if [ ${#plan[@]} -gt 0 ]; then
  log "first-time set-up: will $(IFS=';'; printf '%s' "${plan[*]}" | sed 's/;/, then /g'); later runs skip what is done"
fi

if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  quiet_step "updating the package lists" "$cache/apt-update.log" as_root apt-get update -qq ||
    { loud_failure "apt-get update" "$cache/apt-update.log"; exit 1; }
  quiet_step "installing packages" "$cache/apt-install.log" \
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" ||
    { loud_failure "apt-get install" "$cache/apt-install.log"; exit 1; }
fi

# ---- source packages --------------------------------------------------------
# fetch_source NAME SUITE...: leaves NAME's .orig tarball path in $orig.
# A private apt configuration reads the deb-src index of the named suite
# without touching the system's sources or mixing in its binaries.
fetch_source() {
  local name=$1; shift
  local src_dir="$cache/src"
  mkdir -p "$src_dir"
  orig=""
  if [ -n "${VANTOR_DEPS_SRC:-}" ]; then
    orig=$(ls "$VANTOR_DEPS_SRC"/"${name}"_*.orig.tar.* 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$orig" ] || { log "no ${name} source package in $VANTOR_DEPS_SRC"; exit 1; }
    return
  fi
  orig=$(ls "$src_dir"/"${name}"_*.orig.tar.* 2>/dev/null | sort -V | tail -n 1 || true)
  [ -z "$orig" ] || return 0
  local apt_dir="$cache/apt"
  local suite
  for suite in "$@"; do
    rm -rf "$apt_dir"; mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian %s main\n' "$suite" >"$apt_dir/sources.list"
    local opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
                -o APT::Sandbox::User=root)
    log "downloading ${name} source from ${suite}"
    if apt-get "${opts[@]}" update -qq && (cd "$src_dir" && apt-get "${opts[@]}" source --download-only -qq "$name"); then
      orig=$(ls "$src_dir"/"${name}"_*.orig.tar.* 2>/dev/null | sort -V | tail -n 1 || true)
      [ -n "$orig" ] && return 0
    fi
  done
  log "could not download the ${name} source package"; exit 1
}

# ---- SDL3 -------------------------------------------------------------------
if [ ! -f "$sdl_prefix/.built" ]; then
  fetch_source libsdl3 trixie
  work="$cache/build-sdl3"; rm -rf "$work"; mkdir -p "$work"
  tar -xf "$orig" -C "$work"
  top=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  log "building SDL3 from $(basename "$orig"); configuring first (a few minutes on a busy machine)"
  if ! quiet_step "configuring SDL3" "$work/configure.log" cmake -S "$top" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$sdl_prefix" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST_LIBRARY=OFF \
    -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_X11=ON -DSDL_WAYLAND=OFF -DSDL_OPENGL=ON -DSDL_OPENGLES=ON \
    -DSDL_VULKAN=OFF -DSDL_ALSA=ON -DSDL_PULSEAUDIO=ON -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF \
    -DSDL_DUMMYAUDIO=ON -DSDL_DUMMYVIDEO=ON -DSDL_OFFSCREEN=ON -DSDL_RPATH=ON; then
    tail -n 30 "$work/configure.log"
    log "SDL3 did not configure; the whole log is $work/configure.log"
    exit 1
  fi
  log "compiling SDL3; progress every tenth of the way, and at least every 20 s"
  if ! quiet_step SDL3 "$work/build.log" cmake --build "$work/build"; then
    tail -n 30 "$work/build.log"
    log "SDL3 did not build; the whole log is $work/build.log"
    exit 1
  fi
  cmake --install "$work/build" >/dev/null
  rm -rf "$work"
  touch "$sdl_prefix/.built"
fi

# ---- Dear ImGui -------------------------------------------------------------
# Unpacked only: the project compiles the core and the SDL3 and OpenGL 3 backends itself.
if [ ! -f "$imgui_dir/.unpacked" ]; then
  fetch_source imgui forky sid
  rm -rf "$imgui_dir"; mkdir -p "$imgui_dir.tmp"
  tar -xf "$orig" -C "$imgui_dir.tmp"
  top=$(find "$imgui_dir.tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mv "$top" "$imgui_dir"; rm -rf "$imgui_dir.tmp"
  [ -f "$imgui_dir/imgui.cpp" ] && [ -f "$imgui_dir/backends/imgui_impl_sdl3.cpp" ] || { log "imgui source layout not recognised"; exit 1; }
  touch "$imgui_dir/.unpacked"
fi

printf '%s\n' "$cache" >"$cache/.prefix"
