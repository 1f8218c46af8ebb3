#!/usr/bin/env python3
"""Writes the call sounds of data/assets/sounds: ringback, busy and failure tones, synthesised
(8 kHz, 16-bit mono WAV). Run again only to change a tone; the files are committed."""
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 8000


def tone(freqs, seconds, level=0.25):
    n = int(RATE * seconds)
    fade = int(RATE * 0.01)
    out = []
    for i in range(n):
        v = sum(math.sin(2 * math.pi * f * i / RATE) for f in freqs) / len(freqs)
        edge = min(1.0, i / fade, (n - 1 - i) / fade)
        out.append(v * level * edge)
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write(path, samples):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(s * 32767)) for s in samples))


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "data/assets/sounds")
    folder.mkdir(parents=True, exist_ok=True)
    # Ringback: 440 + 480 Hz, 2 s on and 4 s off; the player loops it.
    write(folder / "ringback.wav", tone([440, 480], 2.0) + silence(4.0))
    # Busy: 480 + 620 Hz, half a second on and off, four times.
    write(folder / "busy.wav", (tone([480, 620], 0.5) + silence(0.5)) * 4)
    # Failure: three rising tones, then a pause, twice.
    sit = tone([950], 0.33) + tone([1400], 0.33) + tone([1800], 0.33) + silence(1.0)
    write(folder / "call_failed.wav", sit * 2)


if __name__ == "__main__":
    main()
