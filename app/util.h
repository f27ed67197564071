// Plain routines shared by every part of the program: date-time values, text formatting of
// durations and sizes, message line breaks and range-safe number conversion.
#pragma once

#include <cstdint>
#include <string>

namespace torvan {

// Days since 30 December 1899; the fraction is the time of day. -1 means "no time".
using TDateTime = double;
constexpr TDateTime NoTime = -1.0;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

TDateTime EncodeDateTime(const DateTimeParts &p);
DateTimeParts DecodeDateTime(TDateTime dt);
// Local wall-clock time as a date-time value.
TDateTime Now();

// Conversion settings for values in SQL text (and the locale's own for display).
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = '\0'; // '\0' means none
    char DateSeparator = '.';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "D.M.YYYY";
    std::string LongTimeFormat = "HH:NN:SS";
};

// Settings of the user's locale (LC_NUMERIC / LC_TIME as far as they matter here).
TFormatSettings LocaleFormatSettings();
// The fixed settings used for values in SQL text.
TFormatSettings SqlFormatSettings();

// "hh:nn:ss " prefix of time-stamped log lines (locale's time separator).
std::string LogTimeStamp(TDateTime dt);
// The locale's default date-and-time text (short date, blank, long time).
std::string DateTimeToStr(TDateTime dt);
std::string DateTimeToStr(TDateTime dt, const TFormatSettings &fs);

std::string FormatDuration(TDateTime dt);
std::string FormatSize(int64_t bytes);
std::string FormatSize(int64_t bytes, char decimalSeparator);
std::string FormatSizeWithBytes(int64_t bytes);
// Formats a double with fixed decimals and the locale's decimal separator.
std::string FormatFixed(double value, int decimals);
std::string FormatFixed(double value, int decimals, char decimalSeparator);

// Size in bytes of a file opened for shared reading; throws std::system_error when it cannot be opened.
int64_t FileSizeOf(const std::string &fileName);
// Replaces every backslash-n pair by CR LF.
std::string ExpandNewLines(const std::string &text);
// Decimal text to double; overflow gives +-DBL_MAX, a text that is not a number throws std::invalid_argument.
double StrToFloatSafe(const std::string &text, const TFormatSettings &fs);

bool SameText(const std::string &a, const std::string &b);
bool ContainsText(const std::string &haystack, const std::string &needle);
bool StartsText(const std::string &prefix, const std::string &text);
std::string Trim(const std::string &s);

// Name of the Firebird release that writes the given ODS, or "" when unknown.
std::string OdsToFirebirdVersion(const std::string &ods);
// True for "", "LocalHost" (any case) and "127.0.0.1".
bool IsLocalHostName(const std::string &server);

// Text of a system error number.
std::string SystemErrorMessage(int errorCode);

} // namespace torvan
