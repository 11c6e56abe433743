#pragma once
// The one reader of the server's date and date-time texts: the short date
// "DD/MM/YYYY", optionally followed by one blank and the time "hh:nn:ss".
// Day, month, hours, minutes and seconds have exactly two digits and the year
// four. Blanks (spaces) around the text are ignored: the synchronisation
// readers hand on their watermark with a trailing blank. Anything else is
// refused, and so is a date or time that does not exist (31/04, 29/02 of a
// common year, 24:00:00).
#include <optional>
#include <string_view>

#include "util/brformat.h"

namespace tessaro::util {

std::optional<DateTime> ParseDataHoraBr(std::string_view text);

// Whether a date exists in the proleptic Gregorian calendar (year 1 to 9999).
bool DataValida(const Date& d);

}  // namespace tessaro::util
