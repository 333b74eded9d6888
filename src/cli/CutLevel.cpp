/*
 * Decides, before a cut or split writes anything, how many global_gain steps each cut part moves
 * by when --gain or --normalize is joined to it. PlanCutLevels measures each distinct source at
 * most once through Maps. It then turns --gain's decibels into steps, lowered against clipping
 * unless --allow-clip is given, or plans --normalize per part or for the whole album, and says its
 * notes. LevelEditor wraps each part's frame editor with that part's steps, all editors sharing
 * one tally. SayLevels reports the steps and the clamped fields once the writing is done.
 */
#include "cli/CutLevel.h"

#include <cmath>
#include <cstdio>

#include "cli/Output.h"
#include "gain/GainModes.h"
#include "gain/GainSteps.h"
#include "gain/SongLoudness.h"
#include "loudness/LoudnessMap.h"

namespace cli {

namespace {

// The maps of the parts' sources, each measured once.
class Maps {
public:
    // With loudness false, the loudness and true-peak measurements stay off, as for --gain's clip
    // guard; both are switched on only when normalizing.
    explicit Maps(bool loudness) : m_loudness(loudness) {}
    // Looks a source up by its address, so parts cut from the same ExactSource share one
    // measurement. A failed measuring returns null with `error` set and caches nothing.
    const loudness::LoudnessMap* Of(mp3::ExactSource& source, std::string& error)
    {
        for (const auto& [s, map] : m_maps) {
            if (s == &source)
                return map.get();
        }
        loudness::MeasureOptions options;
        options.loudness = m_loudness;
        options.truePeak = m_loudness;
        loudness::MeasureResult measured = loudness::Measure(source, options);
        if (!measured.ok) {
            error = measured.error.empty() ? "the measuring stopped" : measured.error;
            return nullptr;
        }
        // Each map sits behind a unique_ptr, so growing m_maps never moves a map whose address is
        // already held in a SongPart.
        m_maps.emplace_back(&source, std::make_unique<loudness::LoudnessMap>(std::move(measured.map)));
        return m_maps.back().second.get();
    }

private:
    bool m_loudness;
    std::vector<std::pair<mp3::ExactSource*, std::unique_ptr<loudness::LoudnessMap>>> m_maps;
};

// An empty option gives `fallback`. Otherwise the result is the parsed value inside [low, high],
// or nullopt after a refusal line, e.g. --target "5" with -70 and 0 gives: --target takes a number
// from -70 to 0 (not "5").
std::optional<double> Decimal(const std::string& option, const std::string& text, double low, double high,
                              double fallback)
{
    if (text.empty())
        return fallback;
    const auto value = gain::ParseDecimal(text);
    if (!value || *value < low || *value > high) {
        char line[160];
        std::snprintf(line, sizeof line, "%s takes a number from %g to %g (not \"%s\")", option.c_str(), low, high,
                      text.c_str());
        Refuse(line);
        return std::nullopt;
    }
    return value;
}

std::string Figures(const gain::MeasuredLoudness& m, double db = 0)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.2f LUFS", m.lufs + db);
    return text;
}

}  // namespace

std::optional<CutLevels> PlanCutLevels(const Call& call, std::span<const CutPart> parts)
{
    CutLevels levels;
    // No joined mode gives empty steps, which LevelEditor and SayLevels both take as "change
    // nothing".
    if (call.joinedOption.empty())
        return levels;
    // One tally for all parts, so clamped fields from every part's pass add up in one place.
    levels.tally = std::make_shared<gain::CutGainTally>();
    const bool normalize = call.joinedOption == "--normalize";
    Maps maps(normalize);
    std::string error;
    std::vector<gain::SongPart> songParts;
    for (const CutPart& part : parts) {
        const loudness::LoudnessMap* map = nullptr;
        // Sources are measured for --normalize, and for --gain unless --allow-clip is given.
        // Otherwise `map` stays null in that part's SongPart.
        const bool measure = normalize || !call.options.gain.allowClip;
        if (measure && !(map = maps.Of(*part.source, error))) {
            Refuse(error);
            return std::nullopt;
        }
        songParts.push_back({map, part.from, part.to});
    }

    std::vector<std::string> notes;
    if (!normalize) {
        const gain::ParsedDb db = gain::ParseGainDb(call.joinedValue);
        if (!db.error.empty()) {
            Refuse(db.error);
            return std::nullopt;
        }
        int steps = gain::StepsForDb(db.db);
        // Only a raise is guarded. It is checked against the loudest sample peak over all parts,
        // and every part then gets the same steps.
        if (steps > 0 && !call.options.gain.allowClip)
            steps = gain::GuardedSteps(steps, gain::PartSamplePeak(songParts), notes);
        levels.steps.assign(parts.size(), steps);
    } else {
        // Without --target the target is gain::kReferenceLufs; without --true-peak-limit the limit
        // is -1.0.
        const auto target = Decimal("--target", call.options.normalize.target, -70, 0, gain::kReferenceLufs);
        const auto limit = Decimal("--true-peak-limit", call.options.normalize.truePeakLimit, -60, 0, -1.0);
        if (!target || !limit)
            return std::nullopt;
        auto plan = [&](std::span<const gain::SongPart> which, const std::string& what) -> std::optional<int> {
            const gain::MeasuredLoudness figures = gain::PartFigures(which);
            // A non-finite integrated loudness means the gating left nothing to measure, as the
            // refusal line states.
            if (!std::isfinite(figures.lufs)) {
                Refuse(what + " is too short or too quiet to measure (no 400 ms above -70 LUFS)");
                return std::nullopt;
            }
            const gain::NormalizePlan p = gain::PlanNormalize(figures, *target, *limit);
            notes.push_back(what + ": measured " + Figures(figures) + "; " + gain::StepsText(p.steps) + ", now " +
                            Figures(figures, gain::DbForSteps(p.steps)) +
                            (p.peakLimited ? " (fewer for the true peak limit, taken from the whole source)" : ""));
            return p.steps;
        };
        // With --album, or with a single part, one plan over all parts gated together gives every
        // part the same steps. The note is labelled "the cut" for one part and "the album"
        // otherwise.
        if (call.options.album.album || parts.size() == 1) {
            const auto steps = plan(songParts, parts.size() == 1 ? "the cut" : "the album");
            if (!steps)
                return std::nullopt;
            levels.steps.assign(parts.size(), *steps);
        } else {
            // Otherwise each part gets its own plan, labelled "track 1", "track 2" and so on in
            // the parts' order, so levels.steps lines up with `parts`.
            for (std::size_t i = 0; i < songParts.size(); ++i) {
                const auto steps = plan(std::span(&songParts[i], 1), "track " + std::to_string(i + 1));
                if (!steps)
                    return std::nullopt;
                levels.steps.push_back(*steps);
            }
        }
    }
    // Notes are said only after every plan succeeded, so a refusal leaves only its own line on
    // standard error.
    for (const std::string& note : notes)
        Say(note);
    return levels;
}

// `i` indexes levels.steps, which holds one entry per part whenever it is not empty.
mp3::FrameEditor LevelEditor(const CutLevels& levels, std::size_t i, mp3::FrameEditor inner, bool verifyAll)
{
    if (levels.steps.empty())
        return inner;
    // Every part's editor gets the same shared tally, so SayLevels sees the total over all parts.
    return gain::WithGain(std::move(inner), levels.steps[i], verifyAll, levels.tally);
}

void SayLevels(const CutLevels& levels)
{
    if (levels.steps.empty())
        return;
    // Steps {2, 2, 2} are said once as "... to every track". Steps {2, 3} say nothing here,
    // because PlanCutLevels' per-track notes already gave each one.
    bool same = true;
    for (const int s : levels.steps)
        same = same && s == levels.steps.front();
    if (same)
        Say(gain::StepsText(levels.steps.front()) + (levels.steps.size() > 1 ? " to every track" : " to the cut"));
    // The clamped count covers every part's pass, since all the editors share this tally.
    if (levels.tally && levels.tally->clamped > 0)
        Say(std::to_string(levels.tally->clamped) + " gain fields clamped at 0 or 255");
}

}  // namespace cli
