/*
 * Carries out the gain commands: applying global_gain steps, taking a recorded change back, and
 * writing ReplayGain texts alone. Each command fills a Rewrite with a FieldEdit for the audio
 * fields, tag texts to set and drop, and callbacks for after the pass and for the LAME tag;
 * Deliver then writes the result either in place or to a new file. StepEdit keeps the original of
 * every field a clamp took, so RestoreEdit can put back exact values. The undo record also stores
 * the output's audio CRC and field count, which an undo checks against the file before restoring.
 */
#include "gain/GainModes.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <optional>

#include "gain/FileIo.h"
#include "gain/GainSteps.h"
#include "gain/LameTagGain.h"
#include "platform/NewFile.h"
#include "platform/ReplaceFile.h"
#include "gain/UndoRecord.h"
#include "gain/WholeFile.h"

namespace gain {

namespace {

// Adds steps to every field, and keeps in an undo record the original
// value of each field that a clamp took, on top of an earlier record's.
class StepEdit : public FieldEdit {
public:
    StepEdit(int steps, const UndoRecord* earlier) : m_steps(steps), m_earlier(earlier)
    {
        // m_total is the change measured from the original audio. For example, an earlier +3
        // followed by +2 now gives 5.
        m_total = steps + (earlier ? earlier->steps : 0);
    }
    std::uint8_t Edit(std::uint64_t index, int, std::uint8_t value) override
    {
        // Without an earlier record, the current value is the original.
        std::uint8_t original = value;
        if (m_earlier) {
            // Fields arrive in ascending index order and kept lists are sorted by index, so one
            // forward cursor finds each recorded field.
            while (m_next < m_earlier->kept.size() && m_earlier->kept[m_next].first < index)
                ++m_next;
            const bool recorded = m_next < m_earlier->kept.size() && m_earlier->kept[m_next].first == index;
            // An unrecorded field came through the earlier change unclamped, so taking the earlier
            // steps back gives its original.
            original = recorded ? m_earlier->kept[m_next].second : AddSteps(value, -m_earlier->steps);
        }
        const int sum = int(value) + m_steps;
        if ((sum < 0 || sum > 255) && !(value == 0 && m_steps > 0))
            ++clamped;
        const std::uint8_t changed = AddSteps(value, m_steps);
        // Keeps the original whenever reversing the total change would not reach it. For example,
        // with no earlier record, 250 raised by 10 clamps to 255, and 255 lowered by 10 is 245,
        // not 250, so (index, 250) is kept.
        if (AddSteps(changed, -m_total) != original)
            kept.emplace_back(index, original);
        return changed;
    }
    void Restart() override
    {
        // A second pass visits every field again, so the counts and kept values start over;
        // m_total stays as it is.
        clamped = 0;
        kept.clear();
        m_next = 0;
    }
    int Total() const { return m_total; }
    std::uint64_t clamped = 0;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> kept;

private:
    int m_steps;
    const UndoRecord* m_earlier;
    int m_total = 0;
    std::size_t m_next = 0;
};

// Takes a record's change back: the kept values where it has them.
class RestoreEdit : public FieldEdit {
public:
    explicit RestoreEdit(const UndoRecord& record) : m_record(record) {}
    std::uint8_t Edit(std::uint64_t index, int, std::uint8_t value) override
    {
        const auto& kept = m_record.kept;
        while (m_next < kept.size() && kept[m_next].first < index)
            ++m_next;
        // A kept value is restored as it is; any other field has the record's steps taken off.
        if (m_next < kept.size() && kept[m_next].first == index)
            return kept[m_next].second;
        return AddSteps(value, -m_record.steps);
    }
    void Restart() override { m_next = 0; }

private:
    const UndoRecord& m_record;
    std::size_t m_next = 0;
};

// The older tool's undo: its steps per channel, clamped or wrapped as it did.
class LegacyEdit : public FieldEdit {
public:
    explicit LegacyEdit(const LegacyUndo& undo) : m_undo(undo) {}
    std::uint8_t Edit(std::uint64_t, int channel, std::uint8_t value) override
    {
        // Channel 0 takes the left steps, and any other channel takes the right.
        const int steps = channel == 0 ? m_undo.left : m_undo.right;
        return m_undo.wrap ? AddStepsWrapping(value, steps) : AddSteps(value, steps);
    }

private:
    LegacyUndo m_undo;
};

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string StepsText(int steps)
{
    char text[64];
    // The word is singular only for ±1, as in "+1 step" and "-2 steps".
    std::snprintf(text, sizeof text, "%+d step%s (%+.2f dB)", steps, steps == 1 || steps == -1 ? "" : "s",
                  DbForSteps(steps));
    return text;
}

namespace {

// The ReplayGain texts of a song made `steps` louder: from the figures
// measured on the source where there are some, else the source's own texts
// moved (gains down by the change, peaks up by it), so that they hold for
// the new level.
std::vector<TagText> ReplayGainTexts(const SourceTags& tags, int steps, const std::optional<MeasuredLoudness>& track,
                                     const std::optional<MeasuredLoudness>& album)
{
    const ReplayGainFigures f = tags.ReplayGain();
    std::vector<TagText> texts;
    const double db = DbForSteps(steps);
    const double scale = ScaleForSteps(steps);
    auto add = [&](const char* kind, const std::optional<MeasuredLoudness>& measured, std::optional<double> gain,
                   std::optional<double> peak) {
        const std::string name = std::string("REPLAYGAIN_") + kind;
        // Measured loudness, when given, replaces the source's figures: the gain becomes the
        // reference level minus the measured LUFS.
        if (measured) {
            gain = kReferenceLufs - measured->lufs;
            peak = measured->truePeak;
        }
        // A song made louder needs less gain and peaks higher. With DbForSteps at 3.01, a gain of
        // -5.00 dB becomes -8.01 dB, and the peak is multiplied by the linear scale.
        if (gain)
            texts.push_back({name + "_GAIN", GainText(*gain - db)});
        if (peak)
            texts.push_back({name + "_PEAK", PeakText(*peak * scale)});
    };
    add("TRACK", track, f.trackGain, f.trackPeak);
    add("ALBUM", album, f.albumGain, f.albumPeak);
    return texts;
}

std::string OpenError(const std::string& path, int err, bool inPlace)
{
    if (!inPlace)
        return WriteError(path, err);
    // When writing in place, the file being replaced is the source, so these messages say it was
    // left as it is.
    switch (err) {
    case ELOOP: return path + " is a symbolic link; only a file itself is replaced in place";
    case ESTALE: return path + " was replaced by another file meanwhile; it was left as it is";
    case EACCES: return path + " is read-only (or its folder is); it was left as it is";
    case EPERM: return path + "'s owner cannot be kept; it was left as it is";
    default: return WriteError(path, err);
    }
}

// Writes the source's new version where `to` says, or nothing at all.
ModeResult Deliver(OpenedSource& source, Rewrite& rewrite, const Destination& to, PassResult& pass)
{
    ModeResult result;
    int err = 0;
    if (to.inPlace) {
        platform::ReplaceFile file;
        // The source's stat is passed along with its path; an ESTALE failure is reported as the
        // file having been replaced meanwhile.
        if (!file.Open(source.path, source.st, err)) {
            result.error = OpenError(source.path, err, true);
            return result;
        }
        result.error = RewriteFile(source, rewrite, file.Fd(), source.path, pass);
        // Commit runs only after a rewrite with no error, and a failed commit becomes the result's
        // error.
        if (result.error.empty() && !file.Commit(err))
            result.error = OpenError(source.path, err, true);
        // written names the path even when an error is returned.
        result.written = source.path;
    } else {
        platform::NewFile file;
        if (!file.Open(to.output, err)) {
            result.error = WriteError(to.output, err);
            return result;
        }
        result.error = RewriteFile(source, rewrite, file.Fd(), to.output, pass);
        if (result.error.empty() && !file.Commit(err))
            result.error = WriteError(to.output, err);
        result.written = to.output;
    }
    result.ok = result.error.empty();
    return result;
}

}  // namespace

int GuardedSteps(int steps, double peak, std::vector<std::string>& notes)
{
    // Negative headroom counts as 0 steps.
    const int most = std::max(0, StepsBelowFullScale(peak));
    // For example, a request for +4 steps with room for only 2 below full scale becomes +2, with a
    // note naming both.
    if (most >= steps)
        return steps;
    notes.push_back("lowered from " + StepsText(steps) + " to " + StepsText(most) + ": its decoded peak is " +
                    Format("%.3f", peak) + " of full scale (--allow-clip keeps " + StepsText(steps) + ")");
    return most;
}

ModeResult ApplyGain(OpenedSource& source, const GainRequest& request)
{
    int steps = request.steps;
    std::vector<std::string> notes;
    // Only raising the level without --allow-clip measures the peak; lowering, or --allow-clip,
    // goes straight to ApplySteps.
    if (steps > 0 && !request.allowClip) {
        ModeResult failed;
        const auto peak = MeasureSamplePeak(source, failed.error);
        if (!peak) {
            failed.error += " (--allow-clip changes the gain without measuring its peak)";
            return failed;
        }
        steps = GuardedSteps(steps, *peak, notes);
    }
    ModeResult result = ApplySteps(source, {request.to, steps, std::nullopt, std::nullopt});
    // The peak note goes before the notes ApplySteps made.
    result.notes.insert(result.notes.begin(), notes.begin(), notes.end());
    return result;
}

ModeResult ApplySteps(OpenedSource& source, const StepsRequest& request)
{
    ModeResult failed;
    const SourceTags& tags = *source.tags;

    std::optional<UndoRecord> earlier;
    // An unreadable record stops the command before anything is written, since the new record
    // would have to build on it.
    if (const auto text = tags.Text(kUndoFrameName)) {
        earlier = ParseUndoRecord(*text);
        if (!earlier) {
            failed.error = source.path + ": its gain undo record (" + kUndoFrameName +
                           ") cannot be read; it was left as it is";
            return failed;
        }
    }

    std::vector<std::string> notes;
    const int steps = request.steps;
    std::optional<StepEdit> edit;
    // The edit is held in an optional so a retry can build a fresh StepEdit; rewrite.edit has to
    // be pointed at it again each time.
    edit.emplace(steps, earlier ? &*earlier : nullptr);
    Rewrite rewrite;
    rewrite.edit = &*edit;
    rewrite.change.set = ReplayGainTexts(tags, steps, request.track, request.album);
    rewrite.change.drop = {kUndoFrameName, "MP3GAIN_MINMAX", "MP3GAIN_ALBUM_MINMAX"};
    rewrite.change.dropRelativeVolume = steps != 0;
    if (steps != 0 && tags.HasRelativeVolume())
        notes.push_back("left out its RVA2 frames: the relative volume they give no longer holds");
    // A record with a few clamped fields fits; more take a second pass.
    rewrite.room = steps == 0 && !earlier ? 0 : 1024 + (earlier ? FormatUndoRecord(*earlier).size() : 0);
    const SourceLayout& layout = source.layout;
    const bool hasLame = layout.info && layout.info->hasLame;
    // The input's CRC is needed only for comparing with an earlier record.
    rewrite.inputCrc = earlier.has_value();
    rewrite.afterPass = [&](const PassResult& pass, TagChange& change) -> std::string {
        // The earlier record's CRC and field count describe the audio it wrote. If the input
        // differs, the pass starts again with no earlier record.
        if (earlier && (pass.inputCrc != earlier->audioCrc || pass.fields != earlier->fields)) {
            // The audio changed since the record was made: it no longer leads to the original.
            notes.push_back("its audio changed since its gain undo record was made; the new record starts from "
                            "the audio as it is now");
            earlier.reset();
            edit.emplace(steps, nullptr);
            rewrite.edit = &*edit;
            return kRetry;
        }
        UndoRecord record;
        record.steps = edit->Total();
        record.fields = pass.fields;
        // The output's CRC is stored so that an undo can confirm the audio is still what this pass
        // wrote.
        record.audioCrc = pass.outputCrc;
        record.kept = edit->kept;
        // The first record captures the source's LAME tag and later records carry it on, so an
        // undo can restore the tag from before any gain.
        if (earlier)
            record.lameTag = earlier->lameTag;
        else if (hasLame && steps != 0)
            record.lameTag = layout.info->lame;
        // When the changes add up to 0 and nothing is kept, no record is written, and the old one
        // is removed through change.drop.
        if (record.steps != 0 || !record.kept.empty())
            change.set.push_back({kUndoFrameName, FormatUndoRecord(record)});
        return "";
    };
    // This callback returns false; only UndoGain's callback, which puts back a whole stored tag,
    // returns true.
    rewrite.lame = [&](LameTag& tag, std::uint16_t crc) {
        AdjustLameTag(tag, steps);
        SetMusicCrc(tag, crc);
        return false;
    };

    PassResult pass;
    // The lambdas hold references to these locals, which stay alive until Deliver returns.
    ModeResult result = Deliver(source, rewrite, request.to, pass);
    if (!result.ok)
        return result;
    result.notes = std::move(notes);
    char line[160];
    std::snprintf(line, sizeof line, "%s to %" PRIu64 " frames", StepsText(steps).c_str(), pass.frames);
    result.notes.push_back(line);
    // The count comes from the StepEdit of the last pass.
    if (edit->clamped > 0) {
        std::snprintf(line, sizeof line, "%" PRIu64 " gain field%s clamped at 0 or 255 (the undo record keeps %s)",
                      edit->clamped, edit->clamped == 1 ? "" : "s", edit->clamped == 1 ? "its value" : "their values");
        result.notes.push_back(line);
    }
    return result;
}

ModeResult UndoGain(OpenedSource& source, const UndoRequest& request)
{
    ModeResult failed;
    const SourceTags& tags = *source.tags;

    Rewrite rewrite;
    std::optional<UndoRecord> record;
    std::optional<RestoreEdit> restore;
    std::optional<LegacyEdit> legacy;
    std::string done;
    // A record written by this tool takes precedence over the older tool's record when both are
    // present.
    if (const auto text = tags.Text(kUndoFrameName)) {
        record = ParseUndoRecord(*text);
        if (!record) {
            failed.error = source.path + ": its gain undo record (" + kUndoFrameName + ") cannot be read";
            return failed;
        }
        restore.emplace(*record);
        rewrite.edit = &*restore;
        // The ReplayGain texts move back by the recorded steps; nothing is measured.
        rewrite.change.set = ReplayGainTexts(tags, -record->steps, std::nullopt, std::nullopt);
        rewrite.change.drop = {kUndoFrameName};
        rewrite.inputCrc = true;
        rewrite.afterPass = [&](const PassResult& pass, TagChange&) -> std::string {
            // The record's CRC covers the audio it wrote, so any later change to the audio or to
            // its field count stops the undo.
            if (pass.inputCrc != record->audioCrc || pass.fields != record->fields)
                return source.path + ": its audio changed after the gain was applied, so the record no longer "
                                       "leads back to the original; it was left as it is";
            return "";
        };
        rewrite.lame = [&](LameTag& tag, std::uint16_t crc) {
            // A stored LAME tag replaces the current one whole; otherwise only the tag's music CRC
            // is updated.
            if (record->lameTag) {
                tag = *record->lameTag;
                return true;
            }
            SetMusicCrc(tag, crc);
            return false;
        };
        done = "took back " + StepsText(record->steps);
    } else if (const auto old = tags.Text(kLegacyUndoName)) {
        const auto undo = ParseLegacyUndo(*old);
        if (!undo) {
            failed.error = source.path + ": its " + kLegacyUndoName + " record (\"" + *old + "\") cannot be read";
            return failed;
        }
        legacy.emplace(*undo);
        rewrite.edit = &*legacy;
        // The older tool's path checks no CRC and changes no ReplayGain text.
        rewrite.change.drop = {kLegacyUndoName, "MP3GAIN_MINMAX", "MP3GAIN_ALBUM_MINMAX"};
        rewrite.lame = [](LameTag& tag, std::uint16_t crc) {
            SetMusicCrc(tag, crc);
            return false;
        };
        done = "took back the change its " + std::string(kLegacyUndoName) + " record describes (" + *old + ")";
    } else {
        failed.error = source.path + " holds no record of a gain change to undo";
        return failed;
    }
    PassResult pass;
    ModeResult result = Deliver(source, rewrite, request.to, pass);
    if (result.ok)
        result.notes.push_back(done);
    return result;
}

ModeResult WriteReplayGain(OpenedSource& source, const ReplayGainRequest& request)
{
    ModeResult failed;
    Rewrite rewrite;  // no edit: the audio is copied as it is
    // With 0 steps, the texts are the measured figures, or the source's own where nothing was
    // measured.
    rewrite.change.set = ReplayGainTexts(*source.tags, 0, request.track, request.album);
    PassResult pass;
    ModeResult result = Deliver(source, rewrite, request.to, pass);
    if (result.ok) {
        for (const TagText& t : rewrite.change.set)
            result.notes.push_back(t.name + " " + t.value);
    }
    return result;
}

// Two decimals are used, so 0.004 and -0.004 both give "0.00 dB".
std::string GainText(double db)
{
    // Never "-0.00 dB".
    return Format("%.2f dB", std::fabs(db) < 0.005 ? 0.0 : db);
}

std::string PeakText(double linear)
{
    // The peak is written to six decimals as a fraction of linear full scale.
    return Format("%.6f", linear);
}

}  // namespace gain
