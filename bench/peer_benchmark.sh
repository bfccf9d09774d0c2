#!/usr/bin/env bash
# Peer benchmark: the same looped mono 16-bit 48 kHz sample and the same held
# notes rendered by FluidSynth (a public, independent software synthesiser from
# Debian, used here only as a speed peer) and by our plug-in, both render loops
# timed the same way: the CPU time of the rendering thread over the render loop
# alone (no start-up, no file writing), best of three, 48 kHz in 512-frame
# blocks, one core.
#
#   - FluidSynth through its library (bench/peer/peer_render.c, built here
#     against Debian's libfluidsynth): its own 4-point interpolation; reverb and
#     chorus off, or on for the rows with effects.
#   - Ours: the built plug-in module in our command-line host, offline (the
#     streaming thread reads each voice's next block ahead; the render reads
#     one itself only when it is not ready), cubic interpolation; played from
#     memory or streamed from disk (blocks of 44,100 frames); every effect
#     off, or all five on. The streamed rows are also given with the CPU time
#     of every thread of our process over the same loop ("all threads": the
#     streaming thread's reads counted).
#
# Prints, for 16, 64, 256 and 512 notes, our render loop's CPU time over
# FluidSynth's (below 1: ours is faster), all measured in this one run. Stops
# with a message and a non-zero exit, printing no ratio, when either side's
# render measured nothing: our instrument had not finished loading when the
# render began, the sound font did not load, or a render was silent.
#
#   bash bench/peer_benchmark.sh [build dir] [seconds]
#
# Installs Debian's libfluidsynth-dev when it is missing (it is no build
# dependency of the project). Needs the build dir's bench_peer (which builds
# the plug-in module and the host).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-10}"

if [ ! -e /usr/include/fluidsynth.h ]; then
    echo "FluidSynth's library is missing: installing Debian's libfluidsynth-dev"
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y --no-install-recommends libfluidsynth-dev >/dev/null
    else
        sudo apt-get install -y --no-install-recommends libfluidsynth-dev >/dev/null
    fi
fi

cmake --build "$build" --target bench_peer >/dev/null
ours="$build/bench/bench_peer"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/peer_render" "$root/bench/peer/peer_render.c" -lfluidsynth -lm

version="$(pkg-config --modversion fluidsynth 2>/dev/null || echo '?')"
echo "peer benchmark: ${seconds} s of audio at 48 kHz in 512-frame blocks, held notes on one looped mono"
echo "16-bit 48 kHz sample; render-loop CPU time of the rendering thread, best of three, one core."
echo "FluidSynth ${version} through its library (4-point interpolation); ours: the plug-in in our host,"
echo "offline, cubic interpolation. Figures: our time / FluidSynth's (below 1: ours is faster)."
printf '%6s %10s %10s %22s %18s %20s\n' notes memory streamed "streamed, all threads" "memory, effects" "streamed, effects"

# The sound font: the WAVE's samples, the same loop, root key 48, one
# instrument on preset 0 answering every key.
makeSoundFont() {
    python3 - "$1" "$2" "$3" "$4" <<'PY'
import struct, sys, wave
source, target, loop_start, loop_end = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with wave.open(source, "rb") as w:
    rate, frames = w.getframerate(), w.getnframes()
    data = w.readframes(frames)

def chunk(tag, payload):
    pad = b"\0" if len(payload) % 2 else b""
    return tag + struct.pack("<I", len(payload)) + payload + pad

def listChunk(tag, chunks):
    return chunk(b"LIST", tag + b"".join(chunks))

def name(text):
    return text.encode("ascii").ljust(20, b"\0")[:20]

info = listChunk(b"INFO", [chunk(b"ifil", struct.pack("<HH", 2, 1)), chunk(b"isng", b"EMU8000\0"),
                           chunk(b"INAM", b"Peer\0\0")])
sdta = listChunk(b"sdta", [chunk(b"smpl", data + b"\0\0" * 46)])
phdr = name("Peer") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0) + name("EOP") + struct.pack("<HHHIII", 0, 0, 1, 0, 0, 0)
pbag = struct.pack("<HH", 0, 0) + struct.pack("<HH", 1, 0)
pmod = b"\0" * 10
pgen = struct.pack("<HH", 41, 0) + struct.pack("<HH", 0, 0)
inst = name("Peer") + struct.pack("<H", 0) + name("EOI") + struct.pack("<H", 1)
ibag = struct.pack("<HH", 0, 0) + struct.pack("<HH", 4, 0)
imod = b"\0" * 10
# keyRange 0..127, loop continuously, root key 48, the sample.
igen = (struct.pack("<HBB", 43, 0, 127) + struct.pack("<HH", 54, 1) + struct.pack("<HH", 58, 48)
        + struct.pack("<HH", 53, 0) + struct.pack("<HH", 0, 0))
shdr = (name("peer") + struct.pack("<IIIIIBbHH", 0, frames, loop_start, loop_end, rate, 48, 0, 0, 1)
        + name("EOS") + struct.pack("<IIIIIBbHH", 0, 0, 0, 0, 0, 0, 0, 0, 0))
pdta = listChunk(b"pdta", [chunk(b"phdr", phdr), chunk(b"pbag", pbag), chunk(b"pmod", pmod), chunk(b"pgen", pgen),
                           chunk(b"inst", inst), chunk(b"ibag", ibag), chunk(b"imod", imod), chunk(b"igen", igen),
                           chunk(b"shdr", shdr)])
with open(target, "wb") as f:
    f.write(chunk(b"RIFF", b"sfbk" + info + sdta + pdta))
PY
}

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

fail() {
    echo "peer benchmark: error: $*" >&2
    exit 1
}

# One figure of a side's output file ("key: value"); fails when it is missing
# or not above 0.
figure() {
    local value
    value="$(sed -n "s/^$2: //p" "$1")"
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0 else 1)" "$value" 2>/dev/null \
        || fail "$3 gave no $2 (see above)"
    echo "$value"
}

# The peer's render loop time. Its standard error (FluidSynth warns of the
# drum channel's missing preset) is shown only when it fails.
peer() {
    if ! "$work/peer_render" "$work/peer-$1.sf2" "$1" "$seconds" "$2" > "$work/peer-$1-$2.txt" \
        2> "$work/peer-$1-$2.err"; then
        grep -v 'No preset found' "$work/peer-$1-$2.err" >&2 || true
        fail "FluidSynth's render of $1 notes (effects $2) gave no figure"
    fi
    figure "$work/peer-$1-$2.txt" "peer cpu seconds" "FluidSynth's render of $1 notes"
}

declare -A results
for voices in 16 64 256 512; do
    declare -A ourTimes=()
    for source in memory streamed; do
        for effects in plain effects; do
            dir="$work/$voices-$source-$effects"
            mkdir -p "$dir"
            # bench_peer says why on standard error when it gives no figure.
            "$ours" "$dir" "$voices" "$seconds" "$source" "$effects" > "$dir/ours.txt" \
                || fail "our render of $voices notes ($source, $effects) gave no figure"
            ourTimes[$source-$effects]="$(figure "$dir/ours.txt" "ours cpu seconds" "our render")"
            ourTimes[$source-$effects-all]="$(figure "$dir/ours.txt" "ours process cpu seconds" "our render")"
        done
    done
    dir="$work/$voices-memory-plain"
    read -r loop_start loop_end < <(sed -n 's/^loop: //p' "$dir/ours.txt")
    makeSoundFont "$dir/sample.wav" "$work/peer-$voices.sf2" "$loop_start" "$loop_end"
    peerPlain="$(peer "$voices" 0)"
    peerEffects="$(peer "$voices" 1)"
    memory="$(ratio "${ourTimes[memory-plain]}" "$peerPlain")"
    streamed="$(ratio "${ourTimes[streamed-plain]}" "$peerPlain")"
    streamedAll="$(ratio "${ourTimes[streamed-plain-all]}" "$peerPlain")"
    memoryEffects="$(ratio "${ourTimes[memory-effects]}" "$peerEffects")"
    streamedEffects="$(ratio "${ourTimes[streamed-effects]}" "$peerEffects")"
    printf '%6d %10s %10s %22s %18s %20s\n' "$voices" "$memory" "$streamed" "$streamedAll" "$memoryEffects" "$streamedEffects"
    results[$voices-memory]="$memory"
    results[$voices-streamed]="$streamed"
    results[$voices-streamed-all]="$streamedAll"
done

echo "(effects: our five effects against FluidSynth's reverb and chorus)"
verdict() { python3 -c "import sys; print('yes' if float(sys.argv[1]) <= float(sys.argv[2]) else 'NO')" "$1" "$2"; }
echo "memory, 16 notes, at most 0.7 of FluidSynth's render loop: $(verdict "${results[16-memory]}" 0.7) (${results[16-memory]})"
echo "streamed, 256 notes, at most half of FluidSynth's render loop: $(verdict "${results[256-streamed]}" 0.5) (${results[256-streamed]}; all threads ${results[256-streamed-all]})"
