#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/FileIo.h"
#include "gain/GainPass.h"
#include "gain/GainTags.h"
#include "gain/SourceLayout.h"

namespace gain {

// A source opened for a whole-file change: read through one descriptor,
// its layout and its tags found once.
struct OpenedSource {
    std::string path;
    platform::FileDescriptor fd;
    struct stat st {};
    SourceLayout layout;
    std::unique_ptr<SourceTags> tags;
};
// nullptr with the one-line reason. `noFollow` refuses a symbolic link
// (a file to be replaced in place must be the file itself).
std::unique_ptr<OpenedSource> OpenSource(const std::string& path, bool noFollow, std::string& error);

// How a whole-file change makes its output from the source.
struct Rewrite {
    // Edits every global_gain field; nullptr copies the audio unchanged.
    FieldEdit* edit = nullptr;
    // The tag texts set and dropped.
    TagChange change;
    // After the audio pass, before anything is final: adds to `change`
    // what only the pass tells (the undo record), or gives the reason to
    // give up. Returns "" to go on, or kRetry to run the pass again from
    // scratch (the hook changed its mind on what it edits).
    std::function<std::string(const PassResult&, TagChange&)> afterPass;
    // Edits the Info frame's LAME tag, given the audio's new CRC (for its
    // music CRC); the frame is written back with its tag CRC renewed
    // unless the hook says it restored the bytes verbatim (returns true).
    std::function<bool(std::array<unsigned char, 36>&, std::uint16_t musicCrc)> lame;
    // Room in the ID3v2 tag for what afterPass adds, beyond change.set.
    std::size_t room = 0;
    // afterPass looks at the source's audio CRC (an undo record's check).
    bool inputCrc = false;
};
inline const std::string kRetry = "\x01retry";

// Writes the output of `rewrite` to `out` (an empty file, at offset 0),
// then reads it back: its audio must stand where the source's stood, as
// long, and the texts set must read back as set. "" on success, else the
// one-line reason (`outputName` names the output in write errors). `pass`
// receives the pass's figures.
std::string RewriteFile(OpenedSource& source, Rewrite& rewrite, int out, const std::string& outputName,
                        PassResult& pass);

}  // namespace gain
