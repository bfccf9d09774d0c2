#!/usr/bin/env python3
"""Edits a saved session of the DAW check (tools/ardour-check.sh) where the
DAW's scripting offers no call for it.

  session_edit.py add-region SESSION.ardour TRACK SECONDS
      Writes a standard MIDI file of a few chords into the session's MIDI
      folder, puts a region of it at the start of TRACK's playlist and makes
      the session range 0 .. SECONDS (the part that an export renders).
  session_edit.py bypass-panner SESSION.ardour TRACK
      Bypasses TRACK's panner, so that each plug-in output reaches the track
      output of the same number (a track with more than two outputs otherwise
      gets Ardour's VBAP panner, which spreads the channels over all outputs).
  session_edit.py chunk SESSION.ardour TRACK
      Prints the plug-in state that the session stores for TRACK's instrument.
  session_edit.py peaks FILE.wav
      Prints the peak of each channel of a 32-bit float WAVE file (1e30 for a
      channel that holds NaN or infinity).
  session_edit.py same-audio A.wav B.wav
      Exit status 0 when both files hold the same samples, bit for bit.
  session_edit.py keep-pair SESSION.ardour TRACK PAIR OUT.ardour
      Writes a copy of the session in which only output pair PAIR (1-based) of
      TRACK stays connected to the master bus, so that an export of the
      master renders that pair alone.
"""
import math
import os
import struct
import sys
import xml.etree.ElementTree as ET

SUPERCLOCK = 282240000  # the session format's time unit per second
TICKS = 1920            # MIDI file ticks per quarter note

# (start beat, length in beats, notes, velocity) at 120 BPM: dyads across the
# range of the check instruments, soft enough that the sum stays below full
# scale (a clipped peak says less about where the sound went).
CHORDS = [
    (0, 1, (60, 67), 70),
    (1, 1, (62, 69), 50),
    (2, 1, (48, 64), 75),
    (3, 2, (57, 72), 60),
]


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def midi_file():
    events = []
    for start, length, notes, velocity in CHORDS:
        for note in notes:
            events.append((start * TICKS, 1, bytes([0x90, note, velocity])))
            events.append(((start + length) * TICKS, 0, bytes([0x80, note, 64])))
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    now = 0
    for tick, _, data in events:
        track += varlen(tick - now) + data
        now = tick
    track += b"\x00\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS)
            + b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


def next_id(root):
    counter = int(root.get("id-counter", "1000"))
    root.set("id-counter", str(counter + 1))
    return str(counter)


def find_track(root, name):
    for route in root.iter("Route"):
        if route.get("name") == name:
            return route
    sys.exit("no track named %s" % name)


def add_region(path, track_name, seconds):
    tree = ET.parse(path)
    root = tree.getroot()
    session_dir = os.path.dirname(os.path.abspath(path))
    snapshot = root.get("name")
    midi_dir = os.path.join(session_dir, "interchange", snapshot, "midifiles")
    os.makedirs(midi_dir, exist_ok=True)
    file_name = "%s-notes.mid" % track_name
    with open(os.path.join(midi_dir, file_name), "wb") as f:
        f.write(midi_file())

    route = find_track(root, track_name)
    playlist_id = route.get("midi-playlist")
    playlist = next(p for p in root.iter("Playlist") if p.get("id") == playlist_id)

    length = "a%d@a0" % (seconds * SUPERCLOCK)
    source_id, whole_id, region_id, range_id = (next_id(root) for _ in range(4))
    ET.SubElement(root.find("Sources"), "Source", {
        "name": file_name, "type": "midi", "flags": "", "id": source_id,
        "captured-for": track_name, "origin": ""})
    common = {"muted": "0", "opaque": "1", "locked": "0", "automatic": "0", "import": "0",
              "external": "0", "hidden": "0", "start": "a0", "length": length,
              "position": "a0", "layer": "0", "type": "midi",
              "source-0": source_id, "master-source-0": source_id}
    ET.SubElement(root.find("Regions"), "Region",
                  dict(common, name=track_name + "-notes", id=whole_id, **{"whole-file": "1"}))
    ET.SubElement(playlist, "Region",
                  dict(common, name=track_name + "-notes.1", id=region_id, **{"whole-file": "0"}))
    ET.SubElement(root.find("Locations"), "Location", {
        "id": range_id, "name": "session", "start": "a0", "end": "a%d" % (seconds * SUPERCLOCK),
        "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def bypass_panner(path, track_name):
    tree = ET.parse(path)
    route = find_track(tree.getroot(), track_name)
    shells = list(route.iter("PannerShell"))
    if not shells:
        sys.exit("track %s has no panner" % track_name)
    for shell in shells:
        shell.set("bypassed", "1")
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def chunk(path, track_name):
    route = find_track(ET.parse(path).getroot(), track_name)
    for processor in route.iter("Processor"):
        if processor.get("type") == "vst3":
            for node in processor.iter("chunk"):
                print((node.text or "").strip())
                return
    sys.exit("track %s stores no plug-in state" % track_name)


def keep_pair(path, track_name, pair, out_path):
    tree = ET.parse(path)
    root = tree.getroot()
    kept = {"%s/audio_out %d" % (track_name, 2 * pair - 1), "%s/audio_out %d" % (track_name, 2 * pair)}
    prefix = track_name + "/audio_out "
    for port in root.iter("Port"):
        name = port.get("name", "")
        for connection in list(port.findall("Connection")):
            other = connection.get("other", "")
            # Both ends store the connection: drop it on either side.
            if name.startswith(prefix) and name not in kept and other.startswith("Master/"):
                port.remove(connection)
            elif name.startswith("Master/audio_in") and other.startswith(prefix) and other not in kept:
                port.remove(connection)
    tree.write(out_path, encoding="UTF-8", xml_declaration=True)


def wave_data(path):
    """(channels, sample bytes) of a 32-bit float WAVE file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit("%s is not a WAVE file" % path)
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if fmt == 0xFFFE and len(body) >= 26:
                fmt = struct.unpack("<H", body[24:26])[0]
            if fmt != 3 or bits != 32:
                sys.exit("%s is not 32-bit float" % path)
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if channels is None or samples is None:
        sys.exit("%s has no format or no data" % path)
    return channels, samples


def peaks(path):
    channels, samples = wave_data(path)
    values = struct.unpack("<%df" % (len(samples) // 4), samples[:len(samples) // 4 * 4])
    result = [0.0] * channels
    for i, v in enumerate(values):
        c = i % channels
        magnitude = abs(v) if math.isfinite(v) else 1e30  # NaN and infinity count as huge
        if magnitude > result[c]:
            result[c] = magnitude
    print(" ".join("%.6f" % p for p in result))


def main(argv):
    if len(argv) == 5 and argv[1] == "add-region":
        add_region(argv[2], argv[3], int(argv[4]))
    elif len(argv) == 4 and argv[1] == "bypass-panner":
        bypass_panner(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "chunk":
        chunk(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "peaks":
        peaks(argv[2])
    elif len(argv) == 4 and argv[1] == "same-audio":
        sys.exit(0 if wave_data(argv[2]) == wave_data(argv[3]) else 1)
    elif len(argv) == 6 and argv[1] == "keep-pair":
        keep_pair(argv[2], argv[3], int(argv[4]), argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
