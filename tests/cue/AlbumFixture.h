#pragma once

// What the album-split tests share: albums made with lame from PCM the test
// knows (VBR with a LAME tag and an ID3v2 tag of their own), sheets written
// in any encoding, the split run as the shipped program runs it, and the
// checks that the tracks tile their source.

#include <cstdint>
#include <string>
#include <vector>

#include "ExactSupport.h"

struct AlbumSource {
    std::string path;  // the .mp3
    int rate = 0;
    Pcm ffmpeg;        // the source's decodes, for the tiling check
    Pcm mpg123;
};

// An album of `ms` milliseconds at `rate` (stereo, lame -V 2), tagged with
// title "Whole album", artist "Source artist", album "Source album" and a
// publisher (TPUB) "Carried label" that no sheet sets. Made once per build
// folder; a test copies it before it puts anything beside it.
const AlbumSource& Album(const std::string& name, int rate = 44100, std::uint32_t ms = 8000);

// `utf8` encoded with iconv into `encoding` ("GBK", "UTF-16LE", …), with a
// byte-order mark in front when `bom` is set.
std::string Encoded(const std::string& utf8, const std::string& encoding, bool bom = false);

// The sample where a sheet's "MM:SS:FF" falls, computed from the digits.
std::uint64_t CdSample(const std::string& time, int rate);

struct RunOutput {
    int status = -1;
    std::string out, err;
};
// Runs orvikta-cut with `arguments` (already quoted for the shell).
RunOutput RunCut(const std::string& arguments);

// The regular files in `folder`, sorted by name.
std::vector<std::string> FilesIn(const std::string& folder);

// Expects the tracks' decodes laid end to end to be `source`'s decode (ffmpeg
// bit for bit, libmpg123 within 1), each track `lengths[i]` samples long.
void ExpectTracksTile(const std::vector<std::string>& tracks, const AlbumSource& source,
                      const std::vector<std::uint64_t>& lengths);
