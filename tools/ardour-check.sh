#!/usr/bin/env bash
# The plug-in in a real DAW: Debian's Ardour 7, headless, with its Dummy audio
# backend at 48 kHz. Installs Ardour when it is missing; when it cannot be
# installed, says so and skips (exit 0) instead of failing.
#
#   bash tools/ardour-check.sh [BUNDLE]
#
# BUNDLE is the built module (default: the one in the test build,
# build/plugin/ZOLWin_artefacts/<config>/VST3/ZOLWin.vst3); the demo
# instrument maker comes from the same build. Everything happens in a
# temporary HOME and XDG_CONFIG_HOME. The steps:
#   - Ardour's own VST3 scanner indexes the module;
#   - default track: a session with a MIDI track that has the plug-in as its
#     instrument and all 32 plug-in outputs on track outputs (the track's panner
#     bypassed, see below), a MIDI region of chords; render, reopen and save,
#     render again: both renders must be equal bit for bit and the plug-in's
#     stored state equal byte for byte; then one render per output pair: the
#     mix must sound on pair 1 ("Main") only;
#   - group routing: the same with an instrument whose keys group also sounds
#     on auxiliary pair 3: pairs 1 and 4 ("Aux 3") only;
#   - strict I/O: a track that uses only the plug-in's first two outputs: the
#     mix on its pair 1; then the same track with the plug-in's "Aux 3" pins
#     added as track outputs 3/4, so that Ardour switches the plug-in's other
#     auxiliary buses off: the group on pair 2 (the "Aux 3" pins) and pair 1;
#   - a missing sample: an instrument whose sample is gone renders with no
#     display and on a virtual display without a window manager (nobody to
#     ask, and no window of the plug-in's may end Ardour there): the rest
#     sounds.
# One render per process (ardour7-export): Ardour 7.3's Lua session may
# corrupt its heap when one process exports more than once.
#
# Why the panner is bypassed: a track with more than two outputs gets Ardour's
# VBAP panner, which spreads the 32 channels around a circle of 32 outputs;
# with it, the main pair comes out on track outputs 17/18 and a little of it on
# 19, whatever the plug-in does. Bypassing it passes each output through.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tools="$root/tools/ardour"

skip() {
    echo "== Ardour check SKIPPED: $*"
    exit 0
}

# ---- Ardour and Python ------------------------------------------------------
if ! command -v ardour7-lua >/dev/null || ! command -v ardour7-export >/dev/null \
   || [ ! -x /usr/lib/ardour7/ardour-vst3-scanner ] || [ ! -x /usr/bin/python3 ]; then
    echo "== Installing Debian's ardour (and python3) for the DAW check"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || skip "Ardour is not installed and there is no sudo to install it"
        sudo_cmd=(sudo -n)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq || true
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ardour python3 </dev/null \
        || skip "the package ardour could not be installed"
fi
command -v ardour7-lua >/dev/null || skip "ardour7-lua is missing after the installation"
command -v ardour7-export >/dev/null || skip "ardour7-export is missing after the installation"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || skip "$scanner is missing after the installation"

# ---- The module and the instrument maker ------------------------------------
build="${PARNAVEL_TEST_BUILD:-$root/build}"
bundle="${1:-}"
if [ -z "$bundle" ]; then
    for candidate in "$build"/plugin/ZOLWin_artefacts/*/VST3/ZOLWin.vst3; do
        [ -d "$candidate" ] && bundle="$candidate" && break
    done
fi
[ -n "$bundle" ] && [ -d "$bundle" ] || { echo "no built module (ZOLWin.vst3) in $build; build it first" >&2; exit 1; }
maker="$build/tools/demo/make_demo_instrument"
[ -x "$maker" ] || { echo "no instrument maker at $maker; build it first" >&2; exit 1; }

work="$(mktemp -d)"
# PARNAVEL_ARDOUR_KEEP=1 keeps the sessions and renders for a look afterwards.
if [ "${PARNAVEL_ARDOUR_KEEP:-0}" = 1 ]; then
    echo "   sessions and renders kept in $work"
else
    trap 'rm -rf "$work"' EXIT
fi
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
module="$HOME/.vst3/ZOLWin.vst3"
mkdir -p "$module"
cp -a "$bundle/." "$module/"
"$maker" "$module/Contents/$(uname -m)-linux/ZOLWin.instruments" >/dev/null
"$maker" "$work/instruments-aux3" --keys-on-aux 3 >/dev/null

edit() { /usr/bin/python3 "$tools/session_edit.py" "$@"; }
failures=()
fail() { failures+=("$*"); echo "   FAULT: $*"; }
log="$work/log"

# Renders the session range of snapshot $2 in session folder $1 to $3 (32-bit
# float) and leaves its channel peaks in $peaks. A render is tried up to four
# times: about one ardour7-export process in ten to twenty aborts with heap
# corruption inside Ardour 7.3 (free() of an invalid pointer in its export
# graph's reset, while its MIDNAM loader thread is still parsing; sessions with
# only Ardour's own synth do it as well), and once in a long while a render that
# survives holds garbage. A
# render whose peak is beyond +24 dBFS (the plug-in's outputs cannot be) is
# taken for the latter and made again; every repeat is counted in the summary.
retries=0
render() {
    local attempt
    for attempt in 1 2 3 4; do
        [ "$attempt" = 1 ] || retries=$((retries + 1))
        rm -f "$3"
        # In a subshell, so that an abort is reported into the log.
        if (timeout -k 10 60 ardour7-export -b float -s 48000 -o "$3" "$1" "$2"; exit $?) >"$log" 2>&1 && [ -s "$3" ]; then
            peaks="$(edit peaks "$3")"
            if echo "$peaks" | awk '{ for (i = 1; i <= NF; ++i) if ($i > 16) exit 1 }'; then
                return 0
            fi
            echo "   (render of $2 implausible, peaks $peaks: made again)"
        fi
    done
    cat "$log" >&2
    echo "ardour7-export could not render $1 ($2)" >&2
    return 1
}

# Runs an Ardour Lua script with the session variables $1 (folder) and $2
# (name) set and the rest of the environment as given; tried up to three times
# for the same reason as render. The script saves only at its end.
lua() {
    local script="$1" attempt
    shift
    for attempt in 1 2 3; do
        [ "$attempt" = 1 ] || retries=$((retries + 1))
        if (env "$@" timeout -k 10 120 ardour7-lua "$script"; exit $?) >"$log" 2>&1; then
            return 0
        fi
    done
    cat "$log" >&2
    return 1
}

# Sets the instrument folder the plug-in scans (its settings file).
use_instruments() {
    mkdir -p "$XDG_CONFIG_HOME/Parnavel"
    if [ -n "$1" ]; then
        cat >"$XDG_CONFIG_HOME/Parnavel/pluginsettings.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="Tovrin DSP:Tovrin Hestrivan.instruments" val="$1"/>
</PROPERTIES>
EOF
    else
        rm -f "$XDG_CONFIG_HOME/Parnavel/pluginsettings.xml"
    fi
}

# A new session $1 (strict I/O when $2 is 1; $3: the auxiliary pair whose pins
# are added as track outputs 3/4) with the chord region.
new_session() {
    # A failed attempt may leave the folder behind.
    local attempt
    for attempt in 1 2 3; do
        rm -rf "${work:?}/$1"
        [ "$attempt" = 1 ] || retries=$((retries + 1))
        if (ZOL_SESSION_DIR="$work/$1" ZOL_SESSION="$1" ZOL_STRICT="$2" ZOL_AUX_PINS="${3:-}" \
                timeout -k 10 120 ardour7-lua "$tools/new_session.lua"; exit $?) >"$log" 2>&1; then
            break
        fi
        [ "$attempt" = 3 ] && { cat "$log" >&2; echo "cannot make session $1" >&2; exit 1; }
    done
    sed -n 's/^track: /   track: /p' "$log"
    edit add-region "$work/$1/$1.ardour" Synth 4
}

# Renders every output pair of session $1 alone and compares the pairs with
# sound against the expected list $2 (space-separated, 1-based).
check_pairs() {
    local session="$1" expected="$2" pairs p peaks left right sounding=""
    pairs=$(( $(grep -c "<Port type=\"audio\" name=\"Synth/audio_out " "$work/$session/$session.ardour") / 2 ))
    for p in $(seq 1 "$pairs"); do
        edit keep-pair "$work/$session/$session.ardour" Synth "$p" "$work/$session/pair$p.ardour"
        render "$work/$session" "pair$p" "$work/$session-pair$p.wav"
        left="${peaks% *}"
        right="${peaks#* }"
        if awk "BEGIN { exit !($left > 0.000001 || $right > 0.000001) }"; then
            sounding="$sounding $p"
            printf '   pair %2d: sound, peaks %s / %s\n' "$p" "$left" "$right"
        fi
    done
    [ -n "$sounding" ] || echo "   no pair sounds"
    echo "   pairs with sound:${sounding:- none} (expected: $expected; $pairs pairs rendered)"
    [ "${sounding# }" = "$expected" ] || fail "$session: sound on pairs '${sounding# }', expected '$expected'"
}

echo "== Ardour check: $(ardour7-lua --version 2>/dev/null | head -n 1 || echo ardour7-lua)"
echo "   module: $bundle"

# ---- Scan -------------------------------------------------------------------
echo "== Scan (Ardour's VST3 scanner)"
if LD_LIBRARY_PATH=/usr/lib/ardour7 timeout -k 10 120 "$scanner" -f "$module" >"$log" 2>&1; then
    info="$(cat "$XDG_CACHE_HOME"/ardour7/vst/*.v3i 2>/dev/null | grep -o '<VST3Info [^>]*' | head -n 1 || true)"
    attr() { echo "$info" | sed -n "s/.* $1=\"\([^\"]*\)\".*/\1/p"; }
    echo "   scan result 0: $(attr name) by $(attr vendor), $(attr category), outputs $(attr n_outputs) main + $(attr n_aux_outputs) auxiliary, MIDI inputs $(attr n_midi_inputs)"
    [ "$(attr name)" = "Tovrin Hestrivan" ] || fail "the scanner did not index the plug-in"
else
    cat "$log" >&2
    fail "the scanner failed"
fi

# ---- Default track: render, reopen, render again, pairs ----------------------
echo "== Default track (all plug-in outputs on track outputs, panner bypassed)"
use_instruments ""
new_session full 0
edit bypass-panner "$work/full/full.ardour" Synth
render "$work/full" full "$work/full-1.wav"
peaks1="$peaks"
before="$(edit chunk "$work/full/full.ardour" Synth)"
lua "$tools/reopen_session.lua" ZOL_SESSION_DIR="$work/full" ZOL_SESSION=full \
    || { echo "cannot reopen the session" >&2; exit 1; }
after="$(edit chunk "$work/full/full.ardour" Synth)"
render "$work/full" full "$work/full-2.wav"
echo "   render before reopening: peaks $peaks1"
echo "   render after reopening:  peaks $peaks"
if edit same-audio "$work/full-1.wav" "$work/full-2.wav"; then
    echo "   render comparison: bit-identical"
else
    fail "the render after reopening differs from the first"
fi
if [ -n "$before" ] && [ "$before" = "$after" ]; then
    echo "   state round trip: plug-in state byte-identical ($(printf '%s' "$before" | base64 -d 2>/dev/null | wc -c) bytes)"
else
    fail "the plug-in state changed on reopening and saving"
fi
check_pairs full "1"

echo "== Group routed to Aux 3 (default track, panner bypassed)"
use_instruments "$work/instruments-aux3"
new_session routed 0
edit bypass-panner "$work/routed/routed.ardour" Synth
check_pairs routed "1 4"

echo "== Strict I/O track"
use_instruments ""
new_session strict 1
check_pairs strict "1"

echo "== Strict I/O track with the plug-in's Aux 3 pins as track outputs 3/4 (panner bypassed)"
use_instruments "$work/instruments-aux3"
new_session strictaux 1 3
edit bypass-panner "$work/strictaux/strictaux.ardour" Synth
check_pairs strictaux "1 2"

echo "== A missing sample, with no display and on a virtual display without a window manager"
# Nobody can be asked where the sample went: the render plays the rest and
# Ardour goes on (on a bare display a window of the plug-in's would end it).
missing="$work/instruments-missing"
"$maker" "$missing" >/dev/null
rm -f "$missing/Parnavel Demo (embedded).vrx" "$missing/samples/keys/keys_57_loud.wav"
use_instruments "$missing"
new_session missing 0
edit bypass-panner "$work/missing/missing.ardour" Synth
sounds() { echo "$peaks" | awk '{ for (i = 1; i <= NF; ++i) if ($i > 0.000001) exit 0; exit 1 }'; }
if (unset DISPLAY; render "$work/missing" missing "$work/missing-none.wav"); then
    peaks="$(edit peaks "$work/missing-none.wav")"
    echo "   no display: peaks $peaks"
    sounds || fail "the render without a display is silent"
else
    fail "the render without a display failed"
fi
if command -v Xvfb >/dev/null; then
    # The server picks a free display itself and writes its number once it
    # accepts connections.
    : >"$work/xvfb-display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/xvfb-display" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do grep -q . "$work/xvfb-display" && break; sleep 0.1; done
    number="$(tr -dc 0-9 <"$work/xvfb-display")"
    [ -n "$number" ] || fail "the virtual display did not start"
    if DISPLAY=":$number" render "$work/missing" missing "$work/missing-bare.wav"; then
        echo "   bare virtual display: peaks $peaks"
        sounds || fail "the render on a bare virtual display is silent"
    else
        fail "the render on a bare virtual display failed"
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null || true
else
    echo "   (no Xvfb: the bare display's render skipped)"
fi

echo
echo "   Ardour processes made again after an abort or a garbage render: $retries"
if [ ${#failures[@]} -gt 0 ]; then
    echo "== Ardour check FAILED:"
    printf '   %s\n' "${failures[@]}"
    exit 1
fi
echo "== Ardour check passed"
