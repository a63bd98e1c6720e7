// The English day and month abbreviations of line stamps and HTTP dates,
// which must not follow the locale as strftime's %a and %b do.
#pragma once

namespace text {

// Indexed by std::tm::tm_wday (0 is Sunday).
inline constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by std::tm::tm_mon (0 is January).
inline constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace text
