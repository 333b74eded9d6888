#include "save/SegmentWriter.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "decode/SongDecoder.h"
#include "dialog/RangeCheck.h"
#include "mp3/ExactCut.h"
#include "platform/FileIo.h"
#include "platform/FileServices.h"
#include "platform/Format.h"
#include "platform/NewFile.h"
#include "tags/Id3v2Header.h"

namespace save {

namespace {

// The site promoted at the end of the success message.
constexpr const char* kPromotedSiteDomain = "www.brellum.example";

SaveResult Refuse(SaveStatus status, std::string message, const std::string& outPath = {})
{
    SaveResult r;
    r.status = status;
    r.message = std::move(message);
    r.icon = dialog::MessageIcon::Warning;
    r.outPath = outPath;
    return r;
}

// The layout of an open regular file; nothing for anything else.
std::optional<SourceLayout> LayoutOf(int fd)
{
    const std::optional<std::uint64_t> size = platform::RegularFileSize(fd);
    if (!size)
        return std::nullopt;
    SourceLayout layout;
    layout.fileBytes = *size;
    unsigned char header[tags::Id3v2Header::kBytes];
    if (layout.fileBytes >= sizeof header && platform::ReadFully(fd, header, sizeof header, 0))
        layout.audioStart = LeadingTagSize(header, sizeof header);
    return layout;
}

// A refused or failed output: "exists" when something took the path
// meanwhile (it is never replaced), else the output's failure message.
SaveResult OutputRefused(int err, const std::string& out, SaveMethod method)
{
    SaveResult r = err == EEXIST ? Refuse(SaveStatus::OutputExists, kMsgOutputExists, out)
                                 : Refuse(SaveStatus::OutputFailed, OutputFailedMessage(out), out);
    r.method = method;
    return r;
}

SaveResult SavedAs(const std::string& out, SaveMethod method)
{
    SaveResult saved;
    saved.status = SaveStatus::Saved;
    saved.message = SavedMessage(out);
    saved.icon = dialog::MessageIcon::Information;
    saved.outPath = out;
    saved.method = method;
    return saved;
}

// The copy the proportional cut reads from, open for reading; -1 when it
// cannot be made in full. Unnamed where the file system allows, so that
// nothing is left in the temporary folder even when the program is killed.
// Elsewhere the copy gets the predictable name, made exclusively and read
// through the descriptor that made it, so nothing planted at that name is
// followed; the name goes as soon as the copy is complete.
int MakeTemporaryCopy(const SaveRequest& request)
{
    const std::string& source = request.sourcePath;
    const int opened = request.sourceFd;
    int err = 0;
    const std::string folder = platform::GetTempFolder();
    const int unnamed = opened >= 0 ? platform::CopyToUnnamedFile(opened, folder, err)
                                    : platform::CopyToUnnamedFile(source, folder, err);
    if (unnamed >= 0 || err != EOPNOTSUPP)
        return unnamed;
    const std::string tmp = BuildTempCopyPath();
    platform::MakeOwnerWritable(tmp);
    platform::RemoveEntry(tmp);
    const int copy = opened >= 0 ? platform::CopyToNewFile(opened, tmp) : platform::CopyToNewFile(source, tmp);
    if (copy >= 0)
        platform::RemoveEntry(tmp);
    return copy;
}

SaveResult SaveProportional(const SaveRequest& request, const std::string& out)
{
    auto refuse = [&out](SaveStatus status, std::string message) {
        SaveResult r = Refuse(status, std::move(message), out);
        r.method = SaveMethod::Proportional;
        return r;
    };
    platform::FileDescriptor copy(MakeTemporaryCopy(request));
    if (copy.Get() < 0)
        return refuse(SaveStatus::SourceFailed, kMsgSourceFailed);

    const std::optional<SourceLayout> copied = LayoutOf(copy.Get());
    if (!copied)
        return refuse(SaveStatus::SourceFailed, kMsgSourceFailed);
    const RangeBytes bytes = BytesOfRange(*copied, request.startMs, request.endMs, request.totalMs);
    if (bytes.count == 0)
        return refuse(SaveStatus::EmptyCut, dialog::SaveRangeMessage(dialog::RangeCheckResult::NoEnd));

    platform::NewFile target;
    int err = 0;
    if (!target.Open(out, err))
        return OutputRefused(err, out, SaveMethod::Proportional);
    // The copy is complete and the range lies inside it, so a failure here
    // is the output's; the unfinished file vanishes with `target`.
    if (!platform::CopyRange(copy.Get(), bytes.offset, target.Fd(), bytes.count, err))
        return refuse(SaveStatus::OutputFailed, OutputFailedMessage(out));
    copy.Reset();
    if (!target.Commit(err))
        return OutputRefused(err, out, SaveMethod::Proportional);

    SaveResult saved = SavedAs(out, SaveMethod::Proportional);
    saved.offset = bytes.offset;
    saved.bytes = bytes.count;
    return saved;
}

// The exact cut of [start, end); nothing when the file, not the disk, is
// why it cannot be made (the reason is then in `why`). A range refusal
// counts as the file's: the range check has passed, so the engine's count
// of the file's samples disagrees with the length the player found.
std::optional<SaveResult> SaveExact(const SaveRequest& request, const std::string& out, std::string& why)
{
    mp3::ExactCutResult done;
    const std::unique_ptr<mp3::ExactSource> source =
        request.sourceFd < 0 ? mp3::ExactSource::Open(request.sourcePath, done)
                             : mp3::ExactSource::Open(request.sourceFd, request.sourcePath, done);
    if (!source) {
        why = done.message;
        return std::nullopt;
    }
    // The samples the player plays for these milliseconds, so that a range
    // marked while listening is cut as it was heard: at 44.1 kHz a mark at
    // 1.234 s is sample 54,420, the first at or after that instant.
    const int rate = source->SampleRate();
    mp3::ExactCutRequest cut;
    cut.input = request.sourcePath;
    cut.output = out;
    cut.start = mp3::CutTime{decode::SongDecoder::MsToSamples(request.startMs, rate), std::uint64_t(rate)};
    cut.end = mp3::CutTime{decode::SongDecoder::MsToSamples(request.endMs, rate), std::uint64_t(rate)};
    done = mp3::ExactCut(*source, cut);
    if (done.ok) {
        SaveResult saved = SavedAs(out, SaveMethod::Exact);
        saved.damage = done.damage;
        saved.sampleRate = done.plan.sampleRate;
        return saved;
    }
    if (done.failure == mp3::CutFailure::Output)
        return OutputRefused(done.error, out, SaveMethod::Exact);
    why = done.message;
    return std::nullopt;
}

}  // namespace

std::uint32_t LeadingTagSize(const unsigned char* h, std::size_t length)
{
    const std::optional<tags::Id3v2Header> header = tags::ParseId3v2Header(h, length);
    return header ? static_cast<std::uint32_t>(header->TotalBytes()) : 0;
}

std::optional<SourceLayout> ReadSourceLayout(const std::string& path)
{
    int error = 0;
    const platform::FileDescriptor fd = platform::OpenRegularFile(path, error);
    return LayoutOf(fd.Get());
}

std::optional<SourceLayout> ReadSourceLayout(int fd)
{
    return LayoutOf(fd);
}

std::uint64_t ByteRate(const SourceLayout& layout, std::uint32_t totalMs)
{
    if (totalMs == 0)
        return 0;
    // A tag that claims more than the file holds leaves no audio to cut.
    if (layout.audioStart >= layout.fileBytes)
        return 0;
    return (layout.fileBytes - layout.audioStart) / totalMs;
}

RangeBytes BytesOfRange(const SourceLayout& layout, std::uint32_t startMs, std::uint32_t endMs, std::uint32_t totalMs)
{
    const std::uint64_t rate = ByteRate(layout, totalMs);
    RangeBytes r;
    r.offset = layout.audioStart + std::uint64_t(startMs) * rate;
    r.count = endMs > startMs ? std::uint64_t(endMs - startMs) * rate : 0;
    return r;
}

std::string TempCopyName(int r)
{
    return platform::Format("%d%d%d", r, r / 7, r / 5);
}

std::string BuildTempCopyPath()
{
    std::string path = platform::GetTempFolder();
    if (path.empty() || path.back() != '/')
        path += '/';
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int r = std::rand() % 32768;
    return path + TempCopyName(r);
}

std::string NormaliseOutputPath(const std::string& chosen)
{
    // Lower-case ASCII only: multibyte characters keep their bytes.
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const std::size_t slash = chosen.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string out = chosen.substr(0, nameStart) + lower(chosen.substr(nameStart));
    if (lower(chosen).find(".mp3") == std::string::npos)
        out += ".mp3";
    return out;
}

std::string OutputFailedMessage(const std::string& outPath)
{
    return "打开文件\r\n" + outPath + "\r\n失败，请重新保存。";
}

std::string SavedMessage(const std::string& outPath)
{
    return "恭喜你！新MP3文件成功生成！快去听听去吧！\r\n文件保存在：\r\n" + outPath +
           "\r\nBrellum,有你更精彩！Brellum官方网站：" + kPromotedSiteDomain;
}

std::string DamagedFramesMessage(const mp3::DamageReport& damage, int sampleRate)
{
    const std::uint64_t shortMs =
        sampleRate > 0 ? (damage.ffmpegShortBy * 1000 + std::uint64_t(sampleRate) / 2) / std::uint64_t(sampleRate) : 0;
    std::string text = platform::Format("新MP3文件中有%u个损坏的帧，与原文件相同：\r\n", damage.Frames());
    if (damage.dropped > 0)
        text += platform::Format("ffmpeg跳过其中%u个，播放时短%llu毫秒；\r\n", damage.dropped,
                                 static_cast<unsigned long long>(shortMs));
    if (damage.startDiffers > 0)
        text += platform::Format("ffmpeg解码开头的%u个帧与原文件不同；\r\n", damage.startDiffers);
    return text + "libmpg123按原文件播放这些帧。";
}

SaveResult SaveSegment(const SaveRequest& request)
{
    const dialog::RangeCheckResult range = dialog::CheckRange(request.startMs, request.endMs, request.totalMs);
    if (range != dialog::RangeCheckResult::Ok)
        return Refuse(SaveStatus::RangeRefused, dialog::SaveRangeMessage(range));

    const std::optional<std::string> chosen = request.chooseOutputPath ? request.chooseOutputPath() : std::nullopt;
    if (!chosen || chosen->empty())
        return SaveResult{};
    if (platform::PathExists(*chosen))
        return Refuse(SaveStatus::OutputExists, kMsgOutputExists);
    const std::string out = NormaliseOutputPath(*chosen);
    if (platform::PathExists(out))
        return Refuse(SaveStatus::OutputExists, kMsgOutputExists, out);

    std::string fallbackReason;
    if (request.method == SaveMethod::Exact) {
        if (std::optional<SaveResult> exact = SaveExact(request, out, fallbackReason))
            return *exact;
    }
    SaveResult result = SaveProportional(request, out);
    result.fallbackReason = std::move(fallbackReason);
    return result;
}

std::vector<dialog::DialogMessage> SaveFromDialog(const dialog::SaveOrder& order)
{
    SaveRequest request;
    request.sourcePath = order.sourcePath;
    request.startMs = order.startMs;
    request.endMs = order.endMs;
    request.totalMs = order.totalMs;
    request.chooseOutputPath = order.chooseOutputPath;
    const SaveResult result = SaveSegment(request);
    if (result.message.empty())
        return {};
    std::vector<dialog::DialogMessage> boxes{{result.message, result.icon}};
    if (result.status == SaveStatus::Saved && result.damage.Frames() > 0)
        boxes.push_back({DamagedFramesMessage(result.damage, result.sampleRate), dialog::MessageIcon::Warning});
    return boxes;
}

}  // namespace save
