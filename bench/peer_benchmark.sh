#!/usr/bin/env bash
# Peer benchmark: the same looped mono 16-bit 48 kHz sample and the same held
# notes rendered by FluidSynth (a public, independent software synthesiser from
# Debian, used here only as a speed peer: its own 4-point interpolation, reverb
# and chorus off, one core) and by our plug-in in our command-line host (cubic
# interpolation, no effects). Prints both CPU times (best of three) and their
# ratio for 16, 64 and 256 voices.
#
#   bash bench/peer_benchmark.sh [build dir] [seconds]
#
# Installs Debian's fluidsynth package when it is missing (it is no build
# dependency of the project). Needs the build dir's bench_peer (which builds the
# plug-in module and the host).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-20}"

if ! command -v fluidsynth >/dev/null 2>&1; then
    echo "fluidsynth is missing: installing Debian's package"
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y --no-install-recommends fluidsynth >/dev/null
    else
        sudo apt-get install -y --no-install-recommends fluidsynth >/dev/null
    fi
fi

cmake --build "$build" --target bench_peer >/dev/null
peer="$build/bench/bench_peer"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "peer benchmark: ${seconds} s of audio at 48 kHz, held notes on one looped mono 16-bit 48 kHz sample;"
echo "FluidSynth $(fluidsynth --version 2>/dev/null | head -n 1 | sed 's/^FluidSynth runtime version //;s/ .*//')" \
     "(4-point interpolation, reverb and chorus off, one core) against the plug-in in our host"
echo "(cubic interpolation, no effects, 512-frame blocks); CPU seconds, best of three"
printf '%6s %16s %16s %14s %22s\n' voices "FluidSynth cpu s" "ours cpu s" "ours faster x" "ours voice-frames/s"

for voices in 16 64 256; do
    dir="$work/$voices"
    mkdir -p "$dir"
    "$peer" "$dir" "$voices" "$seconds" > "$dir/ours.txt"
    ours="$(sed -n 's/^ours cpu seconds: //p' "$dir/ours.txt")"
    read -r loop_start loop_end < <(sed -n 's/^loop: //p' "$dir/ours.txt")

    # The sound font: the WAVE's samples, the same loop, root key 48, one
    # instrument on preset 0 answering every key.
    python3 - "$dir/sample.wav" "$dir/peer.sf2" "$loop_start" "$loop_end" <<'PY'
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

    # FluidSynth renders the MIDI file to a raw file as fast as it can; its
    # CPU time (user + system of the child) is taken from the kernel.
    theirs="$(python3 - "$dir" "$voices" <<'PY'
import os, resource, subprocess, sys
folder, voices = sys.argv[1], int(sys.argv[2])
command = ["fluidsynth", "-n", "-i", "-q", "-r", "48000", "-T", "raw", "-F", os.path.join(folder, "out.raw"),
           "-o", "synth.polyphony=%d" % max(voices, 16), "-o", "synth.reverb.active=0",
           "-o", "synth.chorus.active=0", "-o", "synth.cpu-cores=1", "-o", "audio.period-size=512",
           "-o", "synth.dynamic-sample-loading=0",
           os.path.join(folder, "peer.sf2"), os.path.join(folder, "notes.mid")]
best = None
for _ in range(3):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    best = cpu if best is None else min(best, cpu)
print("%.6f" % best)
PY
)"
    python3 - "$voices" "$theirs" "$ours" "$seconds" <<'PY'
import sys
voices, theirs, ours, seconds = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print("%6d %16.3f %16.3f %14.2f %22.0f" % (voices, theirs, ours, theirs / ours, voices * seconds * 48000 / ours))
PY
done
