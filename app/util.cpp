// Plain routines shared by every part of the program.
#include "util.h"

#include <cerrno>
#include <cfloat>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <langinfo.h>
#include <stdexcept>
#include <system_error>

namespace torvan {

namespace {

// Days from 1 January 1 (proleptic Gregorian) to the given date, the classic civil algorithm.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Shifts to a year that starts in March, so the leap day falls at the end of the year; January
    // and February count as months 10 and 11 of the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    // yoe is the year within a 400-year era (0 to 399) and doe the day within the era (0 to
    // 146096); rounding era towards minus infinity keeps both non-negative for years before 0.
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468; // days since 1970-01-01
}

// Inverse of DaysFromCivil: takes days since 1970-01-01, splits them into era, year of era and
// March-based day of year, then maps back to calendar month and year.
void CivilFromDays(int64_t z, int &y, int &m, int &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

const int64_t kEpochDelta = 25569; // days from 1899-12-30 to 1970-01-01

// At least two digits, zero-filled: 7 gives "07", 123 stays "123".
std::string Pad2(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2d", v);
    return buf;
}

// Falls back to '.' when the locale reports no radix character.
char LocaleDecimalSeparator() {
    const char *dp = nl_langinfo(RADIXCHAR);
    return (dp && *dp) ? *dp : '.';
}

} // namespace

// Whole days come from the date, the fraction from the time: six in the morning on the 1970 epoch
// day gives 25569 + 0.25 = 25569.25. Below day 0 the fraction is subtracted, so day -1 at the same
// time gives -1.25.
TDateTime EncodeDateTime(const DateTimeParts &p) {
    const int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) + kEpochDelta;
    const double frac = (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.msec) / 86400000.0;
    // Before the epoch the fraction still counts forwards within the day.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

DateTimeParts DecodeDateTime(TDateTime dt) {
    DateTimeParts p;
    // Truncation towards zero and the absolute fraction undo EncodeDateTime's sign rule: -1.25
    // splits into day -1 and a quarter day, 06:00.
    double whole = std::trunc(dt);
    double frac = std::fabs(dt - whole);
    // Rounded to the nearest millisecond, so a fraction just below a whole day can reach 86400000
    // and has to carry into the next day.
    int64_t ms = std::llround(frac * 86400000.0);
    if (ms >= 86400000) { // rounding up to the next day
        ms -= 86400000;
        whole += dt >= 0 ? 1 : -1;
    }
    CivilFromDays(static_cast<int64_t>(whole) - kEpochDelta, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.msec = static_cast<int>(ms % 1000);
    return p;
}

TDateTime Now() {
    using namespace std::chrono;
    // to_time_t drops the sub-second part; the milliseconds are taken below from the same time
    // point, so they belong to the same second.
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm lt{};
    // localtime_r converts to the local time zone without using localtime's shared static buffer.
    localtime_r(&t, &lt);
    DateTimeParts p;
    p.year = lt.tm_year + 1900;
    p.month = lt.tm_mon + 1;
    p.day = lt.tm_mday;
    p.hour = lt.tm_hour;
    p.minute = lt.tm_min;
    p.second = lt.tm_sec;
    p.msec = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeDateTime(p);
}

TFormatSettings LocaleFormatSettings() {
    // Only the two numeric separators come from the locale; date and time formats are fixed.
    TFormatSettings fs;
    fs.DecimalSeparator = LocaleDecimalSeparator();
    const char *ts = nl_langinfo(THOUSEP);
    fs.ThousandSeparator = (ts && *ts) ? *ts : '\0';
    fs.DateSeparator = '.';
    fs.TimeSeparator = ':';
    fs.ShortDateFormat = "D.M.YYYY";
    fs.LongTimeFormat = "HH:NN:SS";
    return fs;
}

// Starts from the locale settings but overrides every field, so the result never depends on the
// user's locale.
TFormatSettings SqlFormatSettings() {
    TFormatSettings fs = LocaleFormatSettings();
    fs.ThousandSeparator = '\0';
    fs.DecimalSeparator = '.';
    fs.ShortDateFormat = "D.M.YYYY";
    fs.DateSeparator = '.';
    fs.LongTimeFormat = "HH:NN:SS";
    fs.TimeSeparator = ':';
    return fs;
}

std::string LogTimeStamp(TDateTime dt) {
    const DateTimeParts p = DecodeDateTime(dt);
    // The separator is always ':' because LocaleFormatSettings fixes it.
    const char sep = LocaleFormatSettings().TimeSeparator;
    return Pad2(p.hour) + sep + Pad2(p.minute) + sep + Pad2(p.second) + " ";
}

// The format strings in fs are not used: day and month are written unpadded and the time with
// two-digit fields, so day 5, month 3 at 07:08:09 gives "5.3.<year> 07:08:09".
std::string DateTimeToStr(TDateTime dt, const TFormatSettings &fs) {
    const DateTimeParts p = DecodeDateTime(dt);
    const std::string d = std::to_string(p.day) + fs.DateSeparator + std::to_string(p.month) +
                          fs.DateSeparator + std::to_string(p.year);
    const std::string t = Pad2(p.hour) + fs.TimeSeparator + Pad2(p.minute) + fs.TimeSeparator + Pad2(p.second);
    return d + " " + t;
}

std::string DateTimeToStr(TDateTime dt) { return DateTimeToStr(dt, LocaleFormatSettings()); }

// The value is a span in days and hours are not wrapped into days: 1.5 gives "36:00:00".
std::string FormatDuration(TDateTime dt) {
    // Whole milliseconds first, so that 59.9 s stays 0:00:59 and not a rounded minute.
    const double ms = std::floor(dt * 86400000.0 + 1e-6);
    const int64_t totalMs = static_cast<int64_t>(ms);
    const int64_t totalSec = totalMs / 1000;
    const int64_t hours = totalSec / 3600;
    const int minutes = static_cast<int>(totalSec / 60 % 60);
    const int seconds = static_cast<int>(totalSec % 60);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld:%.2d:%.2d", static_cast<long long>(hours), minutes, seconds);
    return buf;
}

// Every '.' or ',' in the snprintf text becomes the separator; %f writes no grouping, so the only
// such character is the radix point.
std::string FormatFixed(double value, int decimals, char decimalSeparator) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = buf;
    // snprintf follows LC_NUMERIC, which may differ; normalise to the requested separator.
    for (char &c : s)
        if (c == '.' || c == ',') c = decimalSeparator;
    return s;
}

std::string FormatFixed(double value, int decimals) {
    return FormatFixed(value, decimals, LocaleDecimalSeparator());
}

// Thresholds are binary: 1023 gives "1023 B", 1536 gives 1536 / 1024 = 1.5, "1.50 kB"; from
// 1073741824 upwards the unit stays GB however large.
std::string FormatSize(int64_t bytes, char decimalSeparator) {
    const double b = static_cast<double>(bytes);
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1048576) return FormatFixed(b / 1024, 2, decimalSeparator) + " kB";
    if (bytes < 1073741824) return FormatFixed(b / 1048576, 2, decimalSeparator) + " MB";
    return FormatFixed(b / 1073741824, 2, decimalSeparator) + " GB";
}

std::string FormatSize(int64_t bytes) { return FormatSize(bytes, LocaleDecimalSeparator()); }

// Below 1024 only the byte count, as "512 bytes"; from 1024 both, as "1.50 kB (1536 bytes)".
std::string FormatSizeWithBytes(int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    return FormatSize(bytes) + " (" + std::to_string(bytes) + " bytes)";
}

int64_t FileSizeOf(const std::string &fileName) {
    // Opening at the end puts the read position at the file size, so tellg gives it without
    // reading the file.
    std::ifstream f(fileName, std::ios::binary | std::ios::ate);
    if (!f) {
        // A failed ifstream open need not set errno; when it is 0 the error is reported as ENOENT.
        const int err = errno ? errno : ENOENT;
        throw std::system_error(err, std::generic_category(), "Cannot open file \"" + fileName + "\"");
    }
    return static_cast<int64_t>(f.tellg());
}

// A backslash not followed by 'n', also one at the very end, is copied unchanged.
std::string ExpandNewLines(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

double StrToFloatSafe(const std::string &text, const TFormatSettings &fs) {
    // Leading and trailing blanks and control bytes are ignored; an empty or all-blank text is
    // rejected.
    std::string t = Trim(text);
    if (t.empty()) throw std::invalid_argument("'" + text + "' is not a valid floating point value");
    // The caller's separator becomes '.', and any '.' that is not the separator becomes a byte
    // strtod stops at; with ',' as separator "1,5" parses as 1.5 while "1.5" fails the end check
    // below.
    for (char &c : t) {
        if (c == fs.DecimalSeparator) c = '.';
        else if (c == '.') c = '\x01'; // a point that is not the separator makes the text invalid
    }
    const char *begin = t.c_str();
    char *end = nullptr;
    errno = 0;
    // strtod follows LC_NUMERIC; the "C" text form is guaranteed by parsing with a "C" locale.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const double v = strtod_l(begin, &end, c);
    freelocale(c);
    // Rejects text with no number, trailing characters, NaN, and an infinity spelled in letters;
    // an infinity from exponent overflow such as "1e999" has none of those letters and reaches the
    // clamp below.
    if (end == begin || *end != '\0' || std::isnan(v) ||
        (std::isinf(v) && t.find_first_of("iInN") != std::string::npos))
        throw std::invalid_argument("'" + text + "' is not a valid floating point value");
    // Overflow is clamped: "1e999" gives DBL_MAX, "-1e999" gives -DBL_MAX.
    if (std::isinf(v)) return v < 0 ? -DBL_MAX : DBL_MAX;
    return v;
}

// Compares byte by byte with tolower, so only single-byte letters match across case; multi-byte
// UTF-8 letters must match exactly.
bool SameText(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Every start position is tried with SameText, so "LOCAL" is found in "MyLocalHost".
bool ContainsText(const std::string &haystack, const std::string &needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (SameText(haystack.substr(i, needle.size()), needle)) return true;
    return false;
}

// The prefix is the first argument, the text the second.
bool StartsText(const std::string &prefix, const std::string &text) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Every byte up to and including the space counts as blank, so tabs, CR and LF are trimmed too.
std::string Trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Exact text match only: "11.1" is known, "11.10" is not and gives "". Two ODS values map to the
// same release name.
std::string OdsToFirebirdVersion(const std::string &ods) {
    static const struct {
        const char *ods, *name;
    } table[] = {{"10.0", "Firebird 1.0"}, {"10.1", "Firebird 1.5"}, {"11.0", "Firebird 2.0"},
                 {"11.1", "Firebird 2.1"}, {"11.2", "Firebird 2.5"}, {"12.0", "Firebird 3.0"},
                 {"12.2", "Firebird 3.0"}};
    for (const auto &row : table)
        if (ods == row.ods) return row.name;
    return "";
}

// A name with a port or another loopback address does not count as local.
bool IsLocalHostName(const std::string &server) {
    return server.empty() || SameText(server, "LocalHost") || server == "127.0.0.1";
}

// The text is that of the platform's system error numbers.
std::string SystemErrorMessage(int errorCode) { return std::system_category().message(errorCode); }

} // namespace torvan
