#!/usr/bin/env bash
# The VST3 module under AddressSanitizer with leak checks, in our host: the
# module is loaded, instances are made and destroyed, the demo instrument is
# played and the host unloads the module as it ends. Any sanitizer report,
# any leak (of the module or of the host) or a silent render fails.
#
#   bash tools/module-leak-check.sh BUILD_DIR
#
# BUILD_DIR is a build configured with -DPARNAVEL_SANITIZE=address (and
# possibly undefined); the module, the host and the demo maker are built there.
set -euo pipefail
build="${1:?usage: module-leak-check.sh BUILD_DIR}"
config="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
grep -q '^PARNAVEL_SANITIZE:[A-Z]*=.*address' "$build/CMakeCache.txt" || {
    echo "$build is not built with AddressSanitizer" >&2
    exit 1
}
cmake --build "$build" -j "$(nproc)" --target ZOLWin_VST3 parnavel_host make_demo_instrument

bundle="$build/plugin/ZOLWin_artefacts/$config/VST3/ZOLWin.vst3"
host="$build/tools/host/parnavel_host_artefacts/$config/parnavel_host"
maker="$build/tools/demo/make_demo_instrument"
for f in "$bundle" "$host" "$maker"; do
    [ -e "$f" ] || { echo "missing after the build: $f" >&2; exit 1; }
done

# A home of its own, and a copy of the module whose default instrument folder
# (beside the module's library) holds the demo.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$XDG_CONFIG_HOME"
cp -a "$bundle" "$work/ZOLWin.vst3"
module_dir="$work/ZOLWin.vst3/Contents/$(uname -m)-linux"
ASAN_OPTIONS=detect_leaks=0 "$maker" "$module_dir/ZOLWin.instruments" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23
export LSAN_OPTIONS=report_objects=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run() {
    local log="$work/host.log"
    if ! timeout -k 10 600 "$host" "$work/ZOLWin.vst3" "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "the module under AddressSanitizer failed: parnavel_host $*" >&2
        exit 1
    fi
    if grep -q 'Sanitizer' "$log"; then
        cat "$log" >&2
        echo "a sanitizer reported: parnavel_host $*" >&2
        exit 1
    fi
    cp "$log" "$work/last.log"
}

# Instances made and destroyed at once, then two instances that load the demo
# and play it; the host unloads the module when it ends.
run --create-destroy 3 --instances 2 --render "$work/out.wav" --settle 60000
peak="$(sed -n 's/^.*peak pair 0: //p' "$work/last.log" | head -n 1)"
if [ -z "$peak" ] || awk "BEGIN { exit !($peak <= 0) }"; then
    cat "$work/last.log" >&2
    echo "the module played nothing under AddressSanitizer" >&2
    exit 1
fi
echo "the module loaded, played (peak $peak) and unloaded under AddressSanitizer with no leak"
