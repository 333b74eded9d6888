#pragma once

#include <cstdint>
#include <string>

namespace dialog {

// The one range check shared by the preview and the save. Tests run in a
// fixed order, so an end of 0 is reported as "no end" even when a start is
// marked, and an end not after the start before an end past the total.
enum class RangeCheckResult { Ok, NoEnd, EndNotAfterStart, EndPastTotal };

RangeCheckResult CheckRange(std::uint32_t start, std::uint32_t end, std::uint32_t total);

// The message each caller shows for a refused range; "" for Ok.
const char* PreviewRangeMessage(RangeCheckResult result);
const char* SaveRangeMessage(RangeCheckResult result);

}  // namespace dialog
