"""Accuracy of orvikta-cut --cue and mp3splt -c on one VBR album and the
same sheet in six encodings.

For each track, its decode (ffmpeg) is lined up with the album's own decode:
"start" is how many samples early (-) or late (+) its first sample lies
against the sheet's INDEX 01 (the first track against the album's start),
"end" the same for the sample after its last, "diff" the largest sample
difference once lined up. "names" and "tags" say whether every file name
holds the track's title and every tag's title is the sheet's, as the sheet's
text reads.

usage: cue_accuracy.py CUTTER ALBUM WORK_DIR
"""
import os
import shutil
import subprocess
import sys

import numpy as np

cutter, album, work = sys.argv[1:4]
RATE = 44100

ENCODINGS = [("UTF-8", "utf-8", False), ("UTF-8 BOM", "utf-8", True), ("GBK CRLF", "gbk", False),
             ("UTF-16LE BOM", "utf-16-le", True), ("Big5", "big5", False), ("Shift_JIS", "shift_jis", False)]
TITLES = {
    "UTF-8": ["春天的故事", "风：雨", "月亮代表我的心", "后来", "小城故事", "甜蜜蜜"],
    "UTF-8 BOM": ["Ça va", "Über", "春 风", "Ünïcödé", "Señor", "Øresund"],
    "GBK CRLF": ["春天的故事", "风：雨", "月亮代表我的心", "后来", "小城故事", "甜蜜蜜"],
    "UTF-16LE BOM": ["Ça va", "風の歌", "春 风", "后来", "Señor", "甜蜜蜜"],
    "Big5": ["傳奇的故事", "夜來香", "甜蜜蜜", "月亮代表我的心", "小城故事", "往事只能回味"],
    "Shift_JIS": ["さくらの歌", "東京の夜", "ありがとう", "青い空", "風の便り", "夏の日"],
}
STARTS = ["00:00:00", "00:41:17", "01:22:40", "02:05:05", "02:59:66", "03:58:21"]


def cd_sample(t):
    mm, ss, ff = (int(x) for x in t.split(":"))
    return (mm * 60 + ss) * RATE + (ff * RATE * 2 + 75) // 150


def decode(path):
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(out, dtype="<i2").astype(np.int32).reshape(-1, 2)


def line_up(track, src, expected):
    """Where the track's first sample sits in the source, from a window in its middle."""
    n = len(track)
    if n < 4096:
        return None, None
    mid = n // 2
    win = track[mid:mid + 1024, 0]
    lo = max(0, expected + mid - 8000)
    hi = min(len(src) - 1024, expected + mid + 8000)
    seg = src[lo:hi + 1024, 0]
    best, best_err = None, None
    for at in range(0, hi - lo + 1):
        err = np.abs(seg[at:at + 1024] - win).max()
        if best_err is None or err < best_err:
            best, best_err = at, err
            if err == 0:
                break
    start = lo + best - mid
    m = min(n, len(src) - max(start, 0))
    diff = int(np.abs(src[max(start, 0):max(start, 0) + m] - track[:m]).max()) if start >= 0 else None
    return start, diff


def tag_title(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", path],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return out.decode("utf-8", "replace").strip()


src = decode(album)
total = len(src)
bounds = [0] + [cd_sample(t) for t in STARTS[1:]] + [total]
shutil.copy(album, os.path.join(work, "album.mp3"))
print(f"{'sheet':<14}{'splitter':<20}{'tracks':>7}{'start off':>30}{'end off':>30}{'diff':>7}{'names':>7}{'tags':>6}")
for label, codec, bom in ENCODINGS:
    titles = TITLES[label]
    eol = "\r\n" if "CRLF" in label or codec == "utf-16-le" else "\n"
    lines = ['REM GENRE Pop', 'PERFORMER "歌手"' if codec != "shift_jis" else 'PERFORMER "歌手です"',
             'TITLE "专辑"' if codec in ("utf-8", "gbk", "utf-16-le") else 'TITLE "專輯"' if codec == "big5" else 'TITLE "日本の歌"',
             'FILE "album.wav" WAVE']
    for k, (title, start) in enumerate(zip(titles, STARTS)):
        lines += [f"  TRACK {k + 1:02d} AUDIO", f'    TITLE "{title}"', f"    INDEX 01 {start}"]
    text = eol.join(lines) + eol
    data = text.encode(codec)
    if bom:
        data = (b"\xef\xbb\xbf" if codec == "utf-8" else b"\xff\xfe") + data
    sheet = os.path.join(work, "album.cue")
    open(sheet, "wb").write(data)
    for tool in ("orvikta-cut --cue", "mp3splt -c"):
        out = os.path.join(work, "tracks")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        if tool.startswith("orvikta"):
            shutil.rmtree(out)
            cmd = [cutter, "--cue", sheet, out]
        else:
            cmd = ["mp3splt", "-q", "-c", sheet, "-d", out, os.path.join(work, "album.mp3")]
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        files = sorted(os.listdir(out)) if os.path.isdir(out) else []
        files = [f for f in files if f.lower().endswith(".mp3")]
        starts, ends, diffs = [], [], []
        if len(files) == len(titles):
            for k, f in enumerate(files):
                track = decode(os.path.join(out, f))
                at, diff = line_up(track, src, bounds[k])
                if at is None:
                    starts.append("?"); ends.append("?"); continue
                starts.append(str(at - bounds[k]))
                ends.append(str(at + len(track) - bounds[k + 1]))
                diffs.append(diff if diff is not None else 99999)
        safe = lambda t: t.replace(":", "：")
        names_ok = len(files) == len(titles) and all(
            safe(t) in f or t in f for t, f in zip(titles, files))
        tags_ok = len(files) == len(titles) and all(
            tag_title(os.path.join(out, f)) == t for t, f in zip(titles, files))
        print(f"{label:<14}{tool:<20}{len(files):>7}{','.join(starts) or '-':>30}{','.join(ends) or '-':>30}"
              f"{max(diffs) if diffs else '-':>7}{'yes' if names_ok else 'no':>7}{'yes' if tags_ok else 'no':>6}")
