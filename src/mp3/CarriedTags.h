#pragma once
#include <string>
#include <vector>

// The source's leading ID3v2 tag as it should stand at the head of a cut made
// from it: title, artist, album, cover art and every other frame kept, except
// the ones that describe the whole song's length or timing (TLEN, and any
// other that a cut makes wrong), rendered with TagLib as ID3v2.4 (or the
// source's version) bytes, ready to be written before the first frame.
// Empty when the source has no ID3v2 tag or it cannot be read.
std::vector<unsigned char> CarriedId3v2Tag(const std::string& sourcePath);
