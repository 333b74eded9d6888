/*
 * Classifies a marked range against the file's length and maps each refusal to the warning text
 * for the preview or for the save. Both callers share one order of tests.
 */
#include "dialog/RangeCheck.h"

namespace dialog {

RangeCheckResult CheckRange(std::uint32_t start, std::uint32_t end, std::uint32_t total)
{
    if (end == 0)
        return RangeCheckResult::NoEnd;
    // Equal values are refused too: start 5000 and end 5000 gives EndNotAfterStart.
    if (end <= start)
        return RangeCheckResult::EndNotAfterStart;
    // An end equal to the total counts as past it. With a total of 0, every end that gets this far
    // is refused.
    if (end >= total)
        return RangeCheckResult::EndPastTotal;
    return RangeCheckResult::Ok;
}

const char* PreviewRangeMessage(RangeCheckResult result)
{
    switch (result) {
    case RangeCheckResult::NoEnd:
        return "无法欣赏新截取的MP3文件，可能没有截取！";
    case RangeCheckResult::EndNotAfterStart:
        return "无法欣赏新截取的MP3文件，结束秒数大于起始秒数！";
    case RangeCheckResult::EndPastTotal:
        return "无法欣赏新截取的MP3文件，结束秒数超出总秒数！";
    case RangeCheckResult::Ok:
        break;
    }
    return "";
}

const char* SaveRangeMessage(RangeCheckResult result)
{
    switch (result) {
    case RangeCheckResult::NoEnd:
        return "无法保存新的MP3文件，可能没有截取成功！";
    case RangeCheckResult::EndNotAfterStart:
        return "无法保存新的MP3文件，结束秒数大于起始秒数！";
    case RangeCheckResult::EndPastTotal:
        return "无法保存新的MP3文件，结束秒数超出总秒数！";
    case RangeCheckResult::Ok:
        break;
    }
    return "";
}

}  // namespace dialog
