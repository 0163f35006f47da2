#!/usr/bin/env bash
# Set-up, build and run on a fresh Debian 12 machine (as root).
#   ./build.sh test   install what is missing, configure, build, run all tests
#   ./build.sh run    install what is missing, configure, build, play the show
#   ./build.sh fuzz   install what is missing (clang-14 too), configure and build the fuzz targets (FUZZ_DIR, default build-fuzz/)
# BUILD_DIR, BUILD_TYPE and CMAKE_ARGS may be set to steer the build (default build/, RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libjpeg62-turbo-dev liblzo2-dev libzstd-dev
  libsdl2-dev libepoxy-dev libfreetype-dev libmpg123-dev
  fonts-dejavu-core lame libegl-mesa0 libgl1-mesa-dri liblua5.4-dev ffmpeg libbullet-dev
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "build.sh: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${PACKAGES[@]}"
}

BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}

configure_and_build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${CMAKE_ARGS:-}
  cmake --build "$BUILD_DIR"
}

case "${1:-}" in
  test)
    install_packages
    configure_and_build
    cd "$BUILD_DIR"
    export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
    ctest --output-on-failure -j "$(nproc)" --timeout 900
    ;;
  run)
    install_packages
    configure_and_build
    if [ ! -x "$BUILD_DIR/show/orvanthe" ]; then
      echo "build.sh: $BUILD_DIR/show/orvanthe was not built" >&2
      exit 1
    fi
    # The program reads its files (soundtrack, sound effects, textures) from
    # the current folder, where the build puts them next to it.
    cd "$BUILD_DIR/show"
    exec ./orvanthe
    ;;
  fuzz)
    # libFuzzer and the sanitizers' runtime come with clang-14's compiler-rt.
    PACKAGES+=(clang-14 libclang-rt-14-dev)
    install_packages
    CC=clang-14 CXX=clang++-14 cmake -S . -B "${FUZZ_DIR:-build-fuzz}" -G Ninja -DORVANTHE_FUZZ=ON ${CMAKE_ARGS:-}
    cmake --build "${FUZZ_DIR:-build-fuzz}"
    ;;
  *)
    echo "usage: ./build.sh test | run | fuzz" >&2
    exit 2
    ;;
esac
