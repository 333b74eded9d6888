"""What the window's save makes of a VBR song, against the proportional save
it replaced (orvikta-cut --proportional), for the same whole-second marks.

For each save: how many seconds early (-) or late (+) the saved audio starts
and ends against the marks (found by matching the saved decode against the
source's own decode, sample for sample); how many bytes stand before the
first MPEG frame (after an ID3v2 tag); the length a Xing/Info header in the
first frame claims, if any; and whether ffmpeg's decode of the file is exactly
the source's samples of the marked seconds.

usage: save_accuracy.py CUTTER SONG WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np

MARKS = [(0, 10), (100, 110)]
RATE, CHANNELS = 44100, 2


def decode(path):
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(out, dtype="<i2").reshape(-1, CHANNELS)


def locate(cut, src):
    """The source sample where the cut's audio starts: a window from the
    middle of the cut (past any garbled first frames) found in the source."""
    mid = len(cut) // 2
    win = cut[mid:mid + 64]
    for at in np.flatnonzero((src[:len(src) - 64, 0] == win[0, 0]) & (src[:len(src) - 64, 1] == win[0, 1])):
        if np.array_equal(src[at:at + 64], win):
            return int(at) - mid
    return None


def frame_size(h):
    """Bytes of an MPEG-1/2/2.5 layer III frame with header h, or 0."""
    if h >> 21 != 0x7FF:
        return 0
    version, layer, index, rate_index = (h >> 19) & 3, (h >> 17) & 3, (h >> 12) & 15, (h >> 10) & 3
    if version == 1 or layer != 1 or index in (0, 15) or rate_index == 3:
        return 0
    rates = {3: (44100, 48000, 32000), 2: (22050, 24000, 16000), 0: (11025, 12000, 8000)}[version]
    kbps = ((0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320) if version == 3 else
            (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160))[index]
    per = 144 if version == 3 else 72
    return per * kbps * 1000 // rates[rate_index] + ((h >> 9) & 1)


def layout(data):
    """(bytes before the first frame, seconds the Xing/Info frame claims or None)."""
    start = 0
    if data[:3] == b"ID3":
        size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
        start = 10 + size + (10 if data[5] & 0x10 else 0)
    for at in range(start, len(data) - 4):
        h = int.from_bytes(data[at:at + 4], "big")
        size = frame_size(h)
        if size and at + size + 4 <= len(data) and frame_size(int.from_bytes(data[at + size:at + size + 4], "big")):
            break
    else:
        return None, None
    frame = data[at:at + size]
    mono = (h >> 6) & 3 == 3
    side = (17 if mono else 32) if (h >> 19) & 3 == 3 else (9 if mono else 17)
    tag = frame[4 + side:8 + side]
    if tag not in (b"Xing", b"Info") or not frame[11 + side] & 1:
        return at - start, None
    frames = int.from_bytes(frame[12 + side:16 + side], "big")
    spf = 1152 if (h >> 19) & 3 == 3 else 576
    samples = frames * spf
    lame = frame.find(b"LAME")
    if lame < 0:
        lame = frame.find(b"Lavc")
    if lame >= 0:
        d = frame[lame + 21:lame + 24]
        samples -= ((d[0] << 4) | (d[1] >> 4)) + (((d[1] & 15) << 8) | d[2])
    return at - start, samples / RATE


def main():
    cutter, song, work = sys.argv[1:4]
    src = decode(song)
    print()
    print("the same marks saved both ways, on " + os.path.basename(song) + " (" +
          "%.1f s, %d kbit/s on average)" % (len(src) / RATE, os.path.getsize(song) * 8 / (len(src) / RATE) / 1000))
    print("%-10s%-16s%12s%12s%16s%16s%14s" % ("marks", "save", "start off", "end off", "garbage bytes",
                                             "header claims", "exact decode"))
    for a, b in MARKS:
        for name, args in (("proportional", ["--proportional"]), ("window", [])):
            out = os.path.join(work, "acc-%s-%d.mp3" % (name, a))
            if os.path.exists(out):
                os.remove(out)
            subprocess.run([cutter] + args + [song, str(a), str(b), out], stdout=subprocess.DEVNULL, check=True)
            cut = decode(out)
            first = locate(cut, src)
            garbage, claims = layout(open(out, "rb").read())
            start = "?" if first is None else "%+.3f s" % ((first - a * RATE) / RATE)
            end = "?" if first is None else "%+.3f s" % ((first + len(cut) - b * RATE) / RATE)
            exact = len(cut) == (b - a) * RATE and np.array_equal(cut, src[a * RATE:b * RATE])
            print("%-10s%-16s%12s%12s%16s%16s%14s" % ("%d-%d s" % (a, b), name, start, end, garbage,
                                                     "none" if claims is None else "%.2f s" % claims,
                                                     "yes" if exact else "no"))


if __name__ == "__main__":
    main()
