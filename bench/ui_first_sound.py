#!/usr/bin/python3
"""ui_first_sound.py PROGRAM SONG RUNS: starts the window's test build with
SONG opened at once, RUNS times, and prints one line a run: the ms from the
start of the process to its first sound (the first sample that is not
silence in what SDL's disk driver records), and the ms to the position bar's
level map filled in ("-" when the program has no map or it never fills).
The display and the rest of the environment are the caller's."""
import os
import subprocess
import sys
import tempfile
import time

program, song, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
for _ in range(runs):
    with tempfile.TemporaryDirectory() as work:
        recording = os.path.join(work, "played.raw")
        filled = os.path.join(work, "filled")
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=recording,
                   ORVIKTA_TEST_OPEN=song, ORVIKTA_BENCH_MAP_FILLED=filled)
        start_ns = time.time_ns()
        start = time.monotonic()
        child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sound_ms = None
        seen = 0
        try:
            while time.monotonic() - start < 60 and sound_ms is None:
                try:
                    with open(recording, "rb") as f:
                        f.seek(seen)
                        data = f.read()
                except FileNotFoundError:
                    data = b""
                if any(data):
                    sound_ms = (time.monotonic() - start) * 1000
                seen += len(data)
                time.sleep(0.002)
            fill_ms = None
            while time.monotonic() - start < 900 and child.poll() is None:
                if os.path.exists(filled) and os.path.getsize(filled) > 0:
                    with open(filled) as f:
                        fill_ms = (int(f.read().strip()) - start_ns) / 1e6
                    break
                time.sleep(0.02)
                # A build without the map never writes the file: give it a moment, not the whole wait.
                if os.environ.get("UI_BENCH_NO_MAP") and time.monotonic() - start > 3:
                    break
        finally:
            child.kill()
            child.wait()
        print("%s %s" % ("-" if sound_ms is None else "%.0f" % sound_ms,
                         "-" if fill_ms is None else "%.0f" % fill_ms))
