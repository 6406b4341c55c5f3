# Sourced by the reliability scripts: the build folder (OSTREL_BUILD_DIR, else
# build-test/), configured and brought up to date for the targets named.
# `build_targets <target>...`
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${OSTREL_BUILD_DIR:-$root/build-test}"

build_targets() {
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_DEBUG_INFO=none >/dev/null
  fi
  ninja -C "$build" -j "${OSTREL_BUILD_JOBS:-$(nproc)}" "$@" >/dev/null
}
