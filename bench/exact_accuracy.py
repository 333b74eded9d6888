"""Accuracy of three ways to cut an MP3 without re-encoding, over the test
fixtures: orvikta-cut --exact, mp3splt -f and ffmpeg -c copy.

For each fixture kind and each cut, the cut is decoded (ffmpeg; libmpg123
through mpg123 for free format, which ffmpeg does not read) and lined up with
the source's own decode. "start" is how many samples early (-) or late (+)
the cut's first sample lies, "end" the same for its last one, "diff" the
largest sample difference once lined up (a muted or garbled first frame
shows there). The times have whole hundredths, which all three accept.

usage: exact_accuracy.py CUTTER FIXTURE_DIR WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np

cutter, fixtures, work = sys.argv[1:4]

KINDS = ["cbr128", "cbr320", "v0", "mono22k", "stereo24k", "mono8k_8kbps", "mpeg1_32kbps",
         "freeformat", "crc", "noxing", "vbr_noxing"]
CUTS = [("1.23", "4.56"), ("2.50", "3.75")]


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE).returncode == 0


def decode(path, free):
    if free:
        cmd = ["mpg123", "-q", "--gapless", "-s", path]
    else:
        cmd = ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(out, dtype="<i2").astype(np.int32)


def samples(text, rate):
    # Exact from the digits, rounded half up.
    whole, _, frac = text.partition(".")
    scale = 10 ** len(frac)
    num = int(whole) * scale + (int(frac) if frac else 0)
    return (num * rate * 2 + scale) // (2 * scale)


def line_up(cut, src, ch, s):
    """Where the cut's first sample sits in the source (in samples), found by
    matching a window from the middle of the cut."""
    frames = len(cut) // ch
    if frames < 2048:
        return None
    mid = frames // 2
    win = cut[mid * ch:(mid + 512) * ch]
    best, best_err = None, None
    for shift in range(-6000, 6001):
        at = s + mid + shift
        if at < 0 or (at + 512) * ch > len(src):
            continue
        err = np.abs(src[at * ch:(at + 512) * ch] - win).max()
        if best_err is None or err < best_err:
            best, best_err = shift, err
            if err == 0:
                break
    # A window that matches nowhere: the cut's audio is not the source's.
    if best is None or best_err > 1000:
        return None
    return s + best


def measure(kind, tool, start, end):
    src_path = os.path.join(fixtures, kind + ".mp3")
    free = kind == "freeformat"
    out = os.path.join(work, "acc-" + tool + ".mp3")
    for f in os.listdir(work):
        if f.startswith("acc-"):
            os.remove(os.path.join(work, f))
    if tool == "orvikta":
        ok = run([cutter, "--exact", src_path, start, end, out])
    elif tool == "mp3splt":
        def mmss(t):
            sec, _, hund = t.partition(".")
            return "%d.%02d.%s" % (int(sec) // 60, int(sec) % 60, hund or "00")
        ok = run(["mp3splt", "-f", "-q", "-d", work, "-o", "acc-mp3splt", src_path, mmss(start), mmss(end)])
    else:
        ok = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-ss", start, "-to", end, "-i", src_path,
                  "-map", "0:a", "-c", "copy", out])
    if not ok or not os.path.exists(out) or os.path.getsize(out) == 0:
        return None
    src = decode(src_path, free)
    got = decode(out, free)
    if len(got) == 0:
        return None
    ch = 1 if kind.startswith("mono") else 2
    rate = KIND_RATES[kind]
    s, e = samples(start, rate), samples(end, rate)
    first = line_up(got, src, ch, s)
    if first is None:
        return "garbled"
    n = len(got) // ch
    overlap = min(n, len(src) // ch - first)
    diff = int(np.abs(got[:overlap * ch] - src[first * ch:(first + overlap) * ch]).max())
    return first - s, first + n - e, diff


KIND_RATES = {"cbr128": 44100, "cbr320": 44100, "v0": 44100, "mono22k": 22050, "stereo24k": 24000,
              "mono8k_8kbps": 8000, "mpeg1_32kbps": 44100, "freeformat": 44100, "crc": 44100,
              "noxing": 44100, "vbr_noxing": 44100}

tools = [("orvikta", "orvikta-cut --exact"), ("mp3splt", "mp3splt -f"), ("ffmpeg", "ffmpeg -c copy")]
print()
print("accuracy (samples off at start / at end, largest sample difference; worst over cuts "
      + ", ".join(a + "->" + b for a, b in CUTS) + ")")
header = "%-14s" % "fixture" + "".join("%-28s" % name for _, name in tools)
print(header)
for kind in KINDS:
    row = "%-14s" % kind
    for tool, _ in tools:
        worst = None
        failed = False
        for start, end in CUTS:
            m = measure(kind, tool, start, end)
            if m is None or m == "garbled":
                failed = "fails" if m is None else "audio matches nowhere"
                break
            if worst is None:
                worst = list(m)
            else:
                worst = [max(worst[0], m[0], key=abs), max(worst[1], m[1], key=abs), max(worst[2], m[2])]
        row += "%-28s" % (failed if failed else "%+d / %+d, diff %d" % tuple(worst))
    print(row)
