#!/usr/bin/env bash
# The main job: builds the plug-in and everything with it and says what was built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/install-deps.sh"
build="${PARNAVEL_RELEASE_BUILD:-$root/build-release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARNAVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "Built in $build:"
find "$build" -maxdepth 3 \( -name '*.vst3' -o -name '*.a' \) -not -path '*/CMakeFiles/*' | sort
