/*
 * Keeps tracks opened from files under numeric ids and plays one of them at a time through a
 * single AudioOutput. A track that is not playing reports the position saved in it, while the
 * playing track reads its position from the output. Deactivate stops the output and saves the
 * playing track's position before the id is cleared, so switching or closing tracks keeps where
 * each one was.
 */
#include "playback/Mp3AudioDevice.h"

#include "decode/SongDecoder.h"
#include "playback/AudioOutputTesting.h"

#include <algorithm>

namespace playback {

Mp3AudioDevice::Mp3AudioDevice() = default;
Mp3AudioDevice::~Mp3AudioDevice() = default;

std::uint32_t Mp3AudioDevice::Open(const std::string& path)
{
    std::shared_ptr<decode::SongDecoder> decoder = decode::SongDecoder::Open(path);
    if (!decoder)
        return 0;
    const std::uint32_t id = m_nextId++;
    Track& track = m_tracks[id];
    track.lengthMs = decoder->LengthMs();
    track.decoder = std::move(decoder);
    return id;
}

std::uint32_t Mp3AudioDevice::LengthMs(std::uint32_t id)
{
    const Track* track = Find(id);
    return track ? track->lengthMs : 0;
}

std::uint32_t Mp3AudioDevice::PositionMs(std::uint32_t id)
{
    const Track* track = Find(id);
    if (!track)
        return 0;
    // Tracks other than the playing one report the position saved when they were last stopped or
    // asked to play.
    if (id != m_playingId)
        return track->positionMs;
    // The window asks several times a second while it plays: the moment to
    // notice a sound output that has gone away.
    m_output.Watch();
    return PlayingPositionMs(*track);
}

void Mp3AudioDevice::Play(std::uint32_t id, std::uint32_t fromMs, std::uint32_t toMs)
{
    Track* track = Find(id);
    if (!track)
        return;
    // The previous track saves its position here, before the output is handed a new play.
    Deactivate();
    const int rate = track->decoder->SampleRate();
    const std::uint64_t length = track->decoder->LengthSamples();
    // Both ends are clamped to the length, so a start past the end gives from == to == length. The
    // position is then stored and nothing plays.
    const std::uint64_t from = std::min(decode::SongDecoder::MsToSamples(fromMs, rate), length);
    const std::uint64_t to = std::min(decode::SongDecoder::MsToSamples(toMs, rate), length);
    track->positionMs = decode::SongDecoder::SamplesToMs(from, rate);
    if (from >= to)
        return;
    m_output.Play(track->decoder, from, to);
    m_playingId = id;
}

void Mp3AudioDevice::Stop(std::uint32_t id)
{
    if (id != 0 && id == m_playingId)
        Deactivate();
}

void Mp3AudioDevice::Close(std::uint32_t id)
{
    if (!Find(id))
        return;
    Stop(id);
    m_tracks.erase(id);
}

Mp3AudioDevice::Track* Mp3AudioDevice::Find(std::uint32_t id)
{
    const auto it = m_tracks.find(id);
    return it == m_tracks.end() ? nullptr : &it->second;
}

std::uint32_t Mp3AudioDevice::PlayingPositionMs(const Track& track) const
{
    // The file ended before its header's length, so the header length stands for the end.
    if (m_output.RanOutOfStream())
        return track.lengthMs;
    const std::uint64_t frames = std::min(m_output.PositionSamples(), track.decoder->LengthSamples());
    return decode::SongDecoder::SamplesToMs(frames, track.decoder->SampleRate());
}

void Mp3AudioDevice::Deactivate()
{
    if (m_playingId == 0)
        return;
    // Stopping first freezes the position before it is read and saved.
    m_output.Stop();
    if (Track* playing = Find(m_playingId))
        playing->positionMs = PlayingPositionMs(*playing);
    m_playingId = 0;
}

void SetAudioOutputStepHook(Mp3AudioDevice& device, std::function<bool(AudioOutputStep)> hook)
{
    SetAudioOutputStepHook(device.m_output, std::move(hook));
}

}  // namespace playback
