#include "Mp3AudioDevice.h"

#include "Mp3Decoder.h"

#include <algorithm>

namespace {

// Rounds up, so that frames → ms (rounding down) gives back the same ms.
std::uint64_t MsToFrames(DWORD ms, int rate)
{
    return (std::uint64_t(ms) * std::uint64_t(rate) + 999) / 1000;
}

}  // namespace

Mp3AudioDevice::Mp3AudioDevice() = default;
Mp3AudioDevice::~Mp3AudioDevice() = default;

MCIDEVICEID Mp3AudioDevice::Open(const std::string& path)
{
    std::shared_ptr<Mp3Decoder> decoder = Mp3Decoder::Open(path);
    if (!decoder)
        return 0;
    const MCIDEVICEID id = m_nextId++;
    Track& track = m_tracks[id];
    track.lengthMs = decoder->LengthMs();
    track.decoder = std::move(decoder);
    return id;
}

DWORD Mp3AudioDevice::Status(MCIDEVICEID id, DWORD item)
{
    const Track* track = Find(id);
    if (!track)
        return 0;
    if (item == MCI_STATUS_LENGTH)
        return track->lengthMs;
    if (item == MCI_STATUS_POSITION) {
        if (id != m_playingId)
            return track->positionMs;
        // The window asks several times a second while it plays: the moment
        // to notice a sound output that has gone away.
        m_output.Watch();
        return PlayingPositionMs(*track);
    }
    return 0;
}

void Mp3AudioDevice::Play(MCIDEVICEID id, DWORD fromMs, DWORD toMs)
{
    Track* track = Find(id);
    if (!track)
        return;
    Deactivate();
    const int rate = track->decoder->SampleRate();
    const std::uint64_t length = track->decoder->LengthFrames();
    const std::uint64_t from = std::min(MsToFrames(fromMs, rate), length);
    const std::uint64_t to = std::min(MsToFrames(toMs, rate), length);
    track->positionMs = Mp3Decoder::FramesToMs(from, rate);
    if (from >= to)
        return;
    if (m_output.Play(track->decoder, from, to))
        m_playingId = id;
}

void Mp3AudioDevice::Stop(MCIDEVICEID id)
{
    if (id != 0 && id == m_playingId)
        Deactivate();
}

void Mp3AudioDevice::Close(MCIDEVICEID id)
{
    if (!Find(id))
        return;
    Stop(id);
    m_tracks.erase(id);
}

Mp3AudioDevice::Track* Mp3AudioDevice::Find(MCIDEVICEID id)
{
    const auto it = m_tracks.find(id);
    return it == m_tracks.end() ? nullptr : &it->second;
}

DWORD Mp3AudioDevice::PlayingPositionMs(const Track& track) const
{
    if (m_output.RanOutOfStream())
        return track.lengthMs;
    const std::uint64_t frames = std::min(m_output.PositionFrames(), track.decoder->LengthFrames());
    return Mp3Decoder::FramesToMs(frames, track.decoder->SampleRate());
}

void Mp3AudioDevice::Deactivate()
{
    if (m_playingId == 0)
        return;
    m_output.Stop();
    if (Track* playing = Find(m_playingId))
        playing->positionMs = PlayingPositionMs(*playing);
    m_playingId = 0;
}

std::unique_ptr<IAudioDevice> CreateMp3AudioDevice()
{
    return std::make_unique<Mp3AudioDevice>();
}
