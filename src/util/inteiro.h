#pragma once
// The one reader of whole decimal integers: an optional sign followed by
// decimal digits and nothing else (no blanks, no grouping), within [min, max].
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tessaro::util {

std::optional<std::int64_t> ParseInteger(std::string_view text,
                                         std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                         std::int64_t max = std::numeric_limits<std::int64_t>::max());

}  // namespace tessaro::util
