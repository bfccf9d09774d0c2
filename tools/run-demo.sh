#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in (Release),
# installs it into ~/.vst3, puts the demo instrument into the module's default
# instrument folder, plays a short phrase through the installed module with our
# command-line host and says where the WAVE file is, how long it is and how loud
# its peak is; then shows the plug-in's editor with the demo's own skin while
# the phrase plays (on a virtual display) and says where its picture is. A
# second run reuses the build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/install-deps.sh"

build="${PARNAVEL_RELEASE_BUILD:-$root/build-release}"
jobs="$(nproc)"
echo "== Building the plug-in (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPARNAVEL_BUILD_PLUGIN=ON -DPARNAVEL_BUILD_TESTS=OFF -DPARNAVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target ZOLWin_VST3 parnavel_host make_demo_instrument

bundle="$build/plugin/ZOLWin_artefacts/Release/VST3/ZOLWin.vst3"
host="$build/tools/host/parnavel_host_artefacts/Release/parnavel_host"
maker="$build/tools/demo/make_demo_instrument"
for f in "$bundle" "$host" "$maker"; do
    [ -e "$f" ] || { echo "missing after the build: $f" >&2; exit 1; }
done

# Install: the module into the user's VST3 folder, keeping whatever else the
# bundle folder already holds (its instrument folder).
vst3_dir="$HOME/.vst3"
installed="$vst3_dir/ZOLWin.vst3"
mkdir -p "$installed"
cp -a "$bundle/." "$installed/"
module_dir="$installed/Contents/$(uname -m)-linux"
instruments="$module_dir/ZOLWin.instruments"
echo "== Installed $installed"

echo "== Writing the demo instrument into $instruments"
"$maker" "$instruments" >/dev/null

out="${PARNAVEL_DEMO_WAVE:-$build/parnavel-demo.wav}"
echo "== Playing a short phrase through the installed module"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! timeout -k 10 300 "$host" "$installed" --render "$out" --settle 30000 >"$log" 2>&1; then
    cat "$log" >&2
    echo "the host could not render the demo" >&2
    exit 1
fi
value() { sed -n "s/^$1: //p" "$log" | head -n 1; }
programs="$("$host" "$installed" --info | sed -n 's/^program [0-9]*: //p' | paste -sd ',' - | sed 's/,/, /g')"
echo
echo "Instruments found: ${programs:-none}"
echo "WAVE file: $(value wrote)"
echo "Length:    $(value 'rendered seconds') s ($(value 'rendered frames') frames at 44100 Hz, stereo, 24-bit)"
echo "Peak:      $(value 'peak dBFS') dBFS (linear $(value 'peak pair 0'))"
peak="$(value 'peak pair 0')"
if [ -z "$peak" ] || awk "BEGIN { exit !($peak <= 0) }"; then
    echo "the rendered phrase is silent" >&2
    exit 1
fi

# The editor as a host shows it, on a virtual display of its own. Each host
# run has a time limit, so a hung module ends the script with a message.
shot="${PARNAVEL_DEMO_PICTURE:-$build/parnavel-demo-player.png}"
if timeout -k 10 300 xvfb-run -a -s "-screen 0 1280x1024x24" "$host" "$installed" --settle 30000 --editor --play --wait 1000 \
        --screenshot "$shot" >"$log" 2>&1; then
    echo "Player:    $shot ($(value 'editor size') pixels, taken while the phrase played)"
else
    echo "(the editor could not be shown on a virtual display; see $log)" >&2
    trap - EXIT
fi
