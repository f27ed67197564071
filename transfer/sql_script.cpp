// SQL backup scripts: writer, reader, item splitting and value forms.
#include "transfer/sql_script.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "app/errors.h"

namespace torvan {

namespace {

// Reads errno when it is called, so it must run right after the failing C call, before anything
// else can change errno.
std::string FileError(const std::string &what, const std::string &fileName) {
    return what + " \"" + fileName + "\": " + std::strerror(errno);
}

// Appends a non-negative number with at least `width` digits.
void AppendPadded(std::string &out, unsigned value, int width) {
    // Sixteen bytes hold every unsigned value, and zeros fill up to width: 7 with width 2 gives
    // "07", 2024 with width 4 stays "2024", and width 1 never pads.
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    for (int n = static_cast<int>(res.ptr - buf); n < width; ++n)
        out.push_back('0');
    out.append(buf, res.ptr);
}

// Rewrites the exponent of to_chars ("1.5e-07", "1e+20") as "1.5E-7", "1E20".
void AppendWithExponent(std::string &out, const char *begin, const char *end) {
    // Only the part after 'e' changes. "1.5e-07" keeps "1.5", gets 'E', drops nothing, keeps '-',
    // and loses leading zeros to give "1.5E-7". The loop keeps the last digit, so "e+00" becomes
    // "E0". Text without 'e' is copied as it is.
    const char *e = std::find(begin, end, 'e');
    out.append(begin, e);
    if (e == end)
        return;
    out.push_back('E');
    const char *p = e + 1;
    if (p < end && *p == '+')
        ++p;
    if (p < end && *p == '-')
        out.push_back(*p++);
    while (p + 1 < end && *p == '0')
        ++p;
    out.append(p, end);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Writer

ScriptWriter::ScriptWriter() {
    // With no file, Flush returns at once, so this writer only gathers text in buffer_.
    buffer_.reserve(FlushSize + 4096);
}

ScriptWriter::ScriptWriter(const std::string &fileName) : fileName_(fileName) {
    // Binary mode writes line ends exactly as given; a failed open throws with the system's
    // reason.
    file_ = std::fopen(fileName.c_str(), "wb");
    if (!file_)
        throw OperationError(FileError("Cannot create file", fileName));
    buffer_.reserve(FlushSize + 4096);
}

ScriptWriter::~ScriptWriter() {
    // Destructors must not throw, so a failed final flush is swallowed here; Close is the call
    // that reports write errors.
    if (file_) {
        try {
            Flush();
        } catch (...) {
        }
        std::fclose(file_);
    }
}

void ScriptWriter::Flush() {
    if (!file_ || buffer_.empty())
        return;
    // A short write throws and leaves buffer_ unchanged; buffer_ is cleared only after every byte
    // was accepted by fwrite.
    const size_t n = std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    if (n != buffer_.size())
        throw OperationError(FileError("Cannot write file", fileName_));
    buffer_.clear();
}

void ScriptWriter::Close() {
    // A second Close, or Close on a writer without a file, does nothing.
    if (!file_)
        return;
    Flush();
    // file_ is cleared before the flush and close, so after a throw the writer counts as closed
    // and neither Close nor the destructor touches the stream again.
    std::FILE *f = file_;
    file_ = nullptr;
    // On a failed flush the stream is still closed before throwing, so the handle is released
    // either way.
    if (std::fflush(f) != 0) {
        std::fclose(f);
        throw OperationError(FileError("Cannot write file", fileName_));
    }
    if (std::fclose(f) != 0)
        throw OperationError(FileError("Cannot write file", fileName_));
}

// ---------------------------------------------------------------------------------------------
// Reader

ScriptReader::ScriptReader(const std::string &fileName) {
    file_ = std::fopen(fileName.c_str(), "rb");
    if (!file_)
        throw OperationError(FileError("Cannot open file", fileName));
    // raw_ takes one read of 1 MiB, and chunk_ holds the text decoded from it.
    raw_.resize(1 << 20);
    chunk_.reserve(1 << 20);
    // The first Fill reads raw bytes as UTF-8; a byte-order mark at the start then decides the
    // encoding.
    Fill();
    // A UTF-8 mark is simply skipped by moving pos_ past its three bytes.
    if (chunk_.size() >= 3 && chunk_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        pos_ = 3;
    } else if (chunk_.size() >= 2 &&
               (chunk_.compare(0, 2, "\xFF\xFE") == 0 || chunk_.compare(0, 2, "\xFE\xFF") == 0)) {
        // FF FE marks little-endian and FE FF marks big-endian.
        encoding_ = chunk_[0] == '\xFF' ? Encoding::Utf16LE : Encoding::Utf16BE;
        // Re-read from the start, now decoding UTF-16.
        std::rewind(file_);
        // The first chunk holds undecoded bytes, so it is discarded and the state reset before the
        // two mark bytes are skipped and decoding starts.
        atEnd_ = false;
        chunk_.clear();
        pos_ = 0;
        unsigned char bom[2];
        // If the two mark bytes cannot be read again, the reader is marked at end and Fill yields
        // nothing.
        if (std::fread(bom, 1, 2, file_) != 2)
            atEnd_ = true;
        Fill();
    }
}

ScriptReader::~ScriptReader() {
    // Close clears file_, so this does nothing after an explicit Close.
    Close();
}

void ScriptReader::Close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

namespace {
// Encodes by range into one to four bytes: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC, and 0x1F600
// gives F0 9F 98 80.
void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
} // namespace

// Replaces the consumed chunk by the next piece of the file, decoded to UTF-8.
bool ScriptReader::Fill() {
    // Erasing the consumed prefix keeps pos_ an index into a chunk that starts at 0, and any
    // unread tail stays in front of the new data. The result tells whether unread text remains.
    chunk_.erase(0, pos_);
    pos_ = 0;
    // After the end, or after Close, it only reports leftover text.
    if (!file_ || atEnd_)
        return !chunk_.empty();
    if (encoding_ == Encoding::Utf8) {
        const size_t n = std::fread(raw_.data(), 1, raw_.size(), file_);
        // A short read still returns its bytes; only a later read of zero bytes sets atEnd_,
        // unless ferror shows a read failure, which throws.
        if (n == 0) {
            if (std::ferror(file_))
                throw OperationError("Cannot read the script file");
            atEnd_ = true;
        }
        chunk_.append(raw_.data(), n);
        return !chunk_.empty();
    }
    // UTF-16: read an even number of bytes (a lone last byte is dropped).
    const size_t n = std::fread(raw_.data(), 1, raw_.size() & ~size_t(1), file_);
    // Fewer than two bytes ends the input, so a final odd byte is never decoded.
    if (n < 2) {
        if (std::ferror(file_))
            throw OperationError("Cannot read the script file");
        atEnd_ = true;
        return !chunk_.empty();
    }
    const auto *b = reinterpret_cast<const unsigned char *>(raw_.data());
    // Each pair of bytes forms one 16-bit unit. pendingHigh_ is a member, so a surrogate pair
    // split across two reads still joins: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    for (size_t i = 0; i + 1 < n; i += 2) {
        const uint32_t u =
            encoding_ == Encoding::Utf16LE ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1]);
        if (u >= 0xD800 && u < 0xDC00) {
            pendingHigh_ = u;
            continue;
        }
        // A low surrogate with no pending high, and any unit after a pending high that is not a
        // low surrogate, is encoded on its own and clears the pending high.
        if (u >= 0xDC00 && u < 0xE000 && pendingHigh_) {
            AppendUtf8(chunk_, 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (u - 0xDC00));
        } else {
            AppendUtf8(chunk_, u);
        }
        pendingHigh_ = 0;
    }
    return !chunk_.empty();
}

// Returns the next byte as 0..255, or -1 at the end. It refills only when the chunk is used up,
// and that Fill may move pos_ back to 0.
int ScriptReader::Peek() {
    if (pos_ >= chunk_.size() && !Fill())
        return -1;
    return static_cast<unsigned char>(chunk_[pos_]);
}

bool ScriptReader::Eof() {
    return Peek() < 0;
}

// A line ends at LF, CR or CR LF, and the ending is left out of line. A line that crosses a chunk
// boundary is gathered piece by piece across Fill calls. The last line is returned even without an
// ending, and false means nothing was left. lineNumber_ counts the lines returned.
bool ScriptReader::ReadLine(std::string &line) {
    line.clear();
    if (Peek() < 0)
        return false;
    for (;;) {
        const char *begin = chunk_.data() + pos_;
        const char *end = chunk_.data() + chunk_.size();
        const char *p = begin;
        while (p < end && *p != '\n' && *p != '\r')
            ++p;
        line.append(begin, p);
        // pos_ must move past the copied part before Fill, which erases up to pos_; otherwise the
        // same text would be appended twice.
        pos_ += static_cast<size_t>(p - begin);
        if (p < end) {
            const bool cr = *p == '\r';
            ++pos_;
            // The CR is consumed before Peek. If Peek refills to look for an LF at the start of
            // the next chunk, its erase and reset of pos_ then stay consistent with the ++pos_
            // below.
            if (cr && Peek() == '\n')
                ++pos_;
            break;
        }
        if (!Fill())
            break;
    }
    ++lineNumber_;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Items

size_t SplitCommaText(std::string_view line, std::vector<ScriptItem> &items) {
    // Reuses the caller's items, overwriting them from the front; items past the returned count
    // keep old contents and must be ignored. For example, 12, "a""b" ,x, yields 12, a"b (quoted),
    // x and an empty fourth item, for a count of 4. Empty fields between commas give empty items,
    // and an unclosed quote takes the rest of the line.
    size_t count = 0;
    auto next = [&]() -> ScriptItem & {
        if (count == items.size())
            items.emplace_back();
        ScriptItem &item = items[count++];
        item.Text.clear();
        item.Quoted = false;
        return item;
    };
    // Spaces and control characters count as blanks, but NUL does not.
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\0'; };
    const char *p = line.data();
    const char *const end = p + line.size();
    while (p < end && isBlank(*p))
        ++p;
    while (p < end) {
        ScriptItem &item = next();
        if (*p == '"') {
            item.Quoted = true;
            ++p;
            for (;;) {
                const char *q = static_cast<const char *>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                if (!q) {
                    item.Text.append(p, end);
                    p = end;
                    break;
                }
                item.Text.append(p, q);
                p = q + 1;
                // A doubled quote inside a quoted item stands for one quote character, and the
                // scan goes on to the next quote.
                if (p < end && *p == '"') {
                    item.Text.push_back('"');
                    ++p;
                    continue;
                }
                break;
            }
        } else {
            const char *s = p;
            // An unquoted item ends at a blank or a comma, so unquoted values cannot contain
            // spaces.
            while (p<end &&static_cast<unsigned char>(*p)> ' ' && *p != ',')
                ++p;
            item.Text.append(s, p);
        }
        while (p < end && isBlank(*p))
            ++p;
        if (p < end && *p == ',') {
            // A comma at the very end of the line means one more, empty, item.
            if (p + 1 == end)
                next();
            do {
                ++p;
            } while (p < end && isBlank(*p));
        }
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Value forms

char ClassLetter(fb::FieldType type, int subType) {
    using fb::FieldType;
    // Numeric types give 'N', date and time types give 'D', and blobs give 'B'; any type not
    // listed falls back to 'T'.
    switch (type) {
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::Int64:
    case FieldType::Float:
    case FieldType::Double:
        return 'N';
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Timestamp:
        return 'D';
    case FieldType::Blob:
        return 'B';
    case FieldType::Text:
    case FieldType::Varying:
        // OCTETS texts hold bytes, which a UTF-8 file can only carry as hexadecimal digits.
        return subType == 1 ? 'B' : 'T';
    default:
        return 'T';
    }
}

// Writes unscaled times ten to the power scale without floating point. 12345 at -2 gives "123.45",
// 5 at -3 gives "0.005", 1200 at -2 gives "12" with the trailing zeros and point dropped, 7 at 2
// gives "700", and 0 at 2 stays "0".
void AppendScaledInteger(std::string &out, int64_t unscaled, int scale) {
    const bool negative = unscaled < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN exact, where negating it as int64_t would
    // overflow.
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(unscaled) : static_cast<uint64_t>(unscaled);
    if (negative)
        out.push_back('-');
    if (scale >= 0) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
        out.append(buf, res.ptr);
        if (magnitude != 0)
            out.append(static_cast<size_t>(scale), '0');
        return;
    }
    // Digits right-aligned with enough leading zeros for "0.000ddd".
    const int fracDigits = std::min(-scale, 40);
    char buf[64];
    char *const end = buf + sizeof buf;
    char *p = end;
    uint64_t m = magnitude;
    do {
        *--p = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    while (end - p < fracDigits + 1)
        *--p = '0';
    char *const point = end - fracDigits;
    char *fracEnd = end;
    while (fracEnd > point && fracEnd[-1] == '0')
        --fracEnd;
    out.append(p, point);
    if (fracEnd > point) {
        out.push_back('.');
        out.append(point, fracEnd);
    }
}

void AppendDouble(std::string &out, double value) {
    char buf[40];
    // to_chars with no precision writes the shortest text that reads back to the same double; then
    // only the exponent is reformatted.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    AppendWithExponent(out, buf, res.ptr);
}

void AppendFloat(std::string &out, float value) {
    char buf[40];
    // Formatting the float itself gives its own shortest form, so 0.1f prints as 0.1 rather than
    // the longer digits of its double value.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    AppendWithExponent(out, buf, res.ptr);
}

namespace {
void AppendDate(std::string &out, const fb::FbTimestamp &ts) {
    // Day and month are unpadded, and the year has at least four digits: day 5, month 3 and year
    // 987 give "5.3.0987".
    AppendPadded(out, static_cast<unsigned>(ts.day), 1);
    out.push_back('.');
    AppendPadded(out, static_cast<unsigned>(ts.month), 1);
    out.push_back('.');
    AppendPadded(out, static_cast<unsigned>(ts.year), 4);
}
void AppendTime(std::string &out, const fb::FbTimestamp &ts) {
    // Hours, minutes and seconds take two digits each. A nonzero fraction, counted in
    // ten-thousandths of a second as ParseDateTime reads it, takes four, so 50 gives ".0050".
    AppendPadded(out, static_cast<unsigned>(ts.hour), 2);
    out.push_back(':');
    AppendPadded(out, static_cast<unsigned>(ts.minute), 2);
    out.push_back(':');
    AppendPadded(out, static_cast<unsigned>(ts.second), 2);
    if (ts.fraction != 0) {
        out.push_back('.');
        AppendPadded(out, static_cast<unsigned>(ts.fraction), 4);
    }
}
} // namespace

void AppendDateTime(std::string &out, const fb::FbTimestamp &ts, fb::FieldType type) {
    if (type == fb::FieldType::Date) {
        AppendDate(out, ts);
        return;
    }
    if (type == fb::FieldType::Time) {
        AppendTime(out, ts);
        return;
    }
    // A timestamp at midnight is written as its date only, and one on 30.12.1899 as its time only,
    // since ParseDateTime starts from that day. Midnight of that day is caught first and written
    // as the date. Any other value holds a blank, so it is quoted to keep SplitCommaText from
    // splitting it.
    const bool noTime = ts.hour == 0 && ts.minute == 0 && ts.second == 0 && ts.fraction == 0;
    const bool dayZero = ts.year == 1899 && ts.month == 12 && ts.day == 30;
    if (noTime) {
        AppendDate(out, ts);
    } else if (dayZero) {
        AppendTime(out, ts);
    } else {
        out.push_back('"');
        AppendDate(out, ts);
        out.push_back(' ');
        AppendTime(out, ts);
        out.push_back('"');
    }
}

// Writes two uppercase digits per byte, high half first, into space made by a single resize: byte
// 0x3F gives "3F".
void AppendHex(std::string &out, std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    const size_t start = out.size();
    out.resize(start + bytes.size() * 2);
    char *d = out.data() + start;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        *d++ = digits[b >> 4];
        *d++ = digits[b & 15];
    }
}

// Quotes are doubled, and CR and LF are replaced by three-byte UTF-8 sequences so each value stays
// on one script line for ReadLine; RestoreLineBreaks turns them back. For example, say "hi"
// becomes "say ""hi""" with the surrounding quotes.
void AppendQuotedText(std::string &out, std::string_view text) {
    out.push_back('"');
    const char *p = text.data();
    const char *const end = p + text.size();
    const char *run = p;
    for (; p < end; ++p) {
        const char c = *p;
        if (c != '"' && c != '\n' && c != '\r')
            continue;
        out.append(run, p);
        run = p + 1;
        if (c == '"')
            out.append("\"\"");
        else if (c == '\n')
            out.append("\xEF\xBC\x8A");
        else
            out.append("\xEF\xBC\x8D");
    }
    out.append(run, end);
    out.push_back('"');
}

void HexToBytes(std::string_view hex, std::string &out) {
    // Built once, on the first call: it maps each hexadecimal digit character to its value and
    // every other byte to -1.
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 10; ++i)
            t['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            t['A' + i] = static_cast<signed char>(10 + i);
            t['a' + i] = static_cast<signed char>(10 + i);
        }
        return t;
    }();
    // An odd last digit is ignored. Either case of A to F is accepted, so "0aFF" gives bytes 0x0A
    // and 0xFF; any other character throws, quoting at most the first 40 characters.
    const size_t n = hex.size() / 2;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const int hi = table[static_cast<unsigned char>(hex[2 * i])];
        const int lo = table[static_cast<unsigned char>(hex[2 * i + 1])];
        if (hi < 0 || lo < 0)
            throw OperationError("'" + std::string(hex.substr(0, 40)) + "' is not a valid hexadecimal value");
        out[i] = static_cast<char>((hi << 4) | lo);
    }
}

namespace {
// Reads digits at p; returns false when there are none.
bool ReadNumber(std::string_view s, size_t &p, int &value, int maxDigits = 9) {
    // At most maxDigits digits are read, nine by default, so the value fits in an int; the
    // position is left on the first unread character.
    const size_t start = p;
    value = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9' && p - start < static_cast<size_t>(maxDigits))
        value = value * 10 + (s[p++] - '0');
    return p > start;
}
} // namespace

// A time alone (H:M, H:M:S or H:M:S.f) is taken when a colon comes before any blank. Otherwise the
// text must be D.M.Y, optionally followed by blanks and such a time. Anything else, trailing text
// included, throws, and the date part defaults to 30.12.1899.
fb::FbTimestamp ParseDateTime(std::string_view text) {
    fb::FbTimestamp ts;
    ts.year = 1899;
    ts.month = 12;
    ts.day = 30;
    auto fail = [&]() -> fb::FbTimestamp {
        throw OperationError("'" + std::string(text) + "' is not a valid date and time");
    };
    size_t p = 0;
    auto parseTime = [&](std::string_view s, size_t &q) {
        if (!ReadNumber(s, q, ts.hour) || q >= s.size() || s[q] != ':')
            return false;
        ++q;
        if (!ReadNumber(s, q, ts.minute))
            return false;
        if (q < s.size() && s[q] == ':') {
            ++q;
            if (!ReadNumber(s, q, ts.second))
                return false;
            if (q < s.size() && s[q] == '.') {
                ++q;
                const size_t start = q;
                // The first fraction digit counts thousands of the ten-thousandths unit, so ".25"
                // gives 2500. From the fifth digit on, scale is 0 and further digits add nothing.
                int scale = 1000;
                ts.fraction = 0;
                while (q < s.size() && s[q] >= '0' && s[q] <= '9') {
                    ts.fraction += (s[q] - '0') * scale;
                    scale /= 10;
                    ++q;
                }
                if (q == start)
                    return false;
            }
        }
        // Only upper bounds are checked, because the reads take no sign and so cannot yield
        // negative values.
        return ts.hour < 24 && ts.minute < 60 && ts.second < 60;
    };
    const size_t colon = text.find(':');
    const size_t blank = text.find(' ');
    // In "30.12.1899 7:05" the blank precedes the colon, so the date branch runs; "7:05" alone
    // takes the time branch.
    if (colon != std::string_view::npos && (blank == std::string_view::npos || colon < blank)) {
        if (!parseTime(text, p) || p != text.size())
            return fail();
        return ts;
    }
    if (!ReadNumber(text, p, ts.day) || p >= text.size() || text[p] != '.')
        return fail();
    ++p;
    if (!ReadNumber(text, p, ts.month) || p >= text.size() || text[p] != '.')
        return fail();
    ++p;
    if (!ReadNumber(text, p, ts.year))
        return fail();
    if (ts.month < 1 || ts.month > 12 || ts.day < 1 || ts.day > 31 || ts.year < 1 || ts.year > 9999)
        return fail();
    if (p < text.size()) {
        if (text[p] != ' ')
            return fail();
        while (p < text.size() && text[p] == ' ')
            ++p;
        // The time after the date is parsed in place on the same text, so p must reach its end.
        if (!parseTime(text, p) || p != text.size())
            return fail();
    }
    return ts;
}

// Accepts an optional sign, then digits with an optional point and at least one digit in all, then
// an optional exponent with at least one digit, and nothing after. "-.5" and "1.5E-3" pass; "."
// and "1e" fail.
bool IsDecimalNumber(std::string_view s) {
    size_t p = 0;
    if (p < s.size() && (s[p] == '-' || s[p] == '+'))
        ++p;
    size_t digits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9')
        ++p, ++digits;
    if (p < s.size() && s[p] == '.') {
        ++p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9')
            ++p, ++digits;
    }
    if (digits == 0)
        return false;
    if (p < s.size() && (s[p] == 'E' || s[p] == 'e')) {
        ++p;
        if (p < s.size() && (s[p] == '-' || s[p] == '+'))
            ++p;
        const size_t start = p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9')
            ++p;
        if (p == start)
            return false;
    }
    return p == s.size();
}

// Turns decimal text into an integer scaled by ten to the power -scale, for scales 0 to -18.
// "12.50" at -2 gives 1250, while "1.234" at -2 fails because a nonzero digit lies past the scale.
// An exponent or any other trailing character also fails.
bool DecimalToScaled(std::string_view s, int scale, int64_t &value) {
    if (scale > 0 || scale < -18)
        return false;
    size_t p = 0;
    const bool negative = p < s.size() && s[p] == '-';
    if (p < s.size() && (s[p] == '-' || s[p] == '+'))
        ++p;
    unsigned __int128 magnitude = 0;
    size_t digits = 0;
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p, ++digits) {
        magnitude = magnitude * 10 + static_cast<unsigned>(s[p] - '0');
        // Stopping once the value passes 2^64 keeps the integer part small enough that up to 18
        // more digits or factors of ten cannot overflow 128 bits.
        if (magnitude > (static_cast<unsigned __int128>(1) << 64))
            return false;
    }
    int fraction = 0;
    if (p < s.size() && s[p] == '.') {
        size_t end = s.size();
        // Trailing zeros are trimmed first, so "1.500" at scale -1 passes; the empty loop after
        // the digits then steps over the trimmed zeros so p can reach the end.
        while (end > p + 1 && s[end - 1] == '0')
            --end; // trailing zeros carry nothing
        for (++p; p < end; ++p, ++digits, ++fraction) {
            if (s[p] < '0' || s[p] > '9' || fraction == -scale)
                return false;
            magnitude = magnitude * 10 + static_cast<unsigned>(s[p] - '0');
        }
        for (; p < s.size() && s[p] == '0'; ++p) {
        }
    }
    if (p != s.size() || digits == 0)
        return false;
    for (; fraction < -scale; ++fraction)
        magnitude *= 10;
    // The negative limit is one larger, so "-9223372036854775808" at scale 0 is accepted as
    // INT64_MIN.
    const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
    if (magnitude > limit)
        return false;
    value = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude))
                     : static_cast<int64_t>(magnitude);
    return true;
}

void RestoreLineBreaks(std::string &text) {
    if (text.find("\xEF\xBC") == std::string::npos)
        return;
    // Compacts in place with a write index that never passes the read index, replacing each
    // three-byte marker from AppendQuotedText with its CR or LF; text without the shared lead
    // bytes returned untouched above.
    size_t w = 0;
    for (size_t r = 0; r < text.size();) {
        if (r + 2 < text.size() && text[r] == '\xEF' && text[r + 1] == '\xBC' &&
            (text[r + 2] == '\x8A' || text[r + 2] == '\x8D')) {
            text[w++] = text[r + 2] == '\x8A' ? '\n' : '\r';
            r += 3;
        } else {
            text[w++] = text[r++];
        }
    }
    text.resize(w);
}

// ---------------------------------------------------------------------------------------------
// Names

namespace {
// Words that cannot stand as plain identifiers in Firebird 3 (sorted).
constexpr std::string_view ReservedWords[] = {"ADD",
                                              "ADMIN",
                                              "ALL",
                                              "ALTER",
                                              "AND",
                                              "ANY",
                                              "AS",
                                              "AT",
                                              "AVG",
                                              "BEGIN",
                                              "BETWEEN",
                                              "BIGINT",
                                              "BIT_LENGTH",
                                              "BLOB",
                                              "BOOLEAN",
                                              "BOTH",
                                              "BY",
                                              "CASE",
                                              "CAST",
                                              "CHAR",
                                              "CHARACTER",
                                              "CHARACTER_LENGTH",
                                              "CHAR_LENGTH",
                                              "CHECK",
                                              "CLOSE",
                                              "COLLATE",
                                              "COLUMN",
                                              "COMMIT",
                                              "CONNECT",
                                              "CONSTRAINT",
                                              "CORR",
                                              "COUNT",
                                              "COVAR_POP",
                                              "COVAR_SAMP",
                                              "CREATE",
                                              "CROSS",
                                              "CURRENT",
                                              "CURRENT_CONNECTION",
                                              "CURRENT_DATE",
                                              "CURRENT_ROLE",
                                              "CURRENT_TIME",
                                              "CURRENT_TIMESTAMP",
                                              "CURRENT_TRANSACTION",
                                              "CURRENT_USER",
                                              "CURSOR",
                                              "DATE",
                                              "DAY",
                                              "DEC",
                                              "DECIMAL",
                                              "DECLARE",
                                              "DEFAULT",
                                              "DELETE",
                                              "DELETING",
                                              "DETERMINISTIC",
                                              "DISCONNECT",
                                              "DISTINCT",
                                              "DOUBLE",
                                              "DROP",
                                              "ELSE",
                                              "END",
                                              "ESCAPE",
                                              "EXECUTE",
                                              "EXISTS",
                                              "EXTERNAL",
                                              "EXTRACT",
                                              "FALSE",
                                              "FETCH",
                                              "FILTER",
                                              "FLOAT",
                                              "FOR",
                                              "FOREIGN",
                                              "FROM",
                                              "FULL",
                                              "FUNCTION",
                                              "GDSCODE",
                                              "GLOBAL",
                                              "GRANT",
                                              "GROUP",
                                              "HAVING",
                                              "HOUR",
                                              "IN",
                                              "INDEX",
                                              "INNER",
                                              "INSENSITIVE",
                                              "INSERT",
                                              "INSERTING",
                                              "INT",
                                              "INTEGER",
                                              "INTO",
                                              "IS",
                                              "JOIN",
                                              "LEADING",
                                              "LEFT",
                                              "LIKE",
                                              "LONG",
                                              "LOWER",
                                              "MAX",
                                              "MAXIMUM_SEGMENT",
                                              "MERGE",
                                              "MIN",
                                              "MINUTE",
                                              "MONTH",
                                              "NATIONAL",
                                              "NATURAL",
                                              "NCHAR",
                                              "NO",
                                              "NOT",
                                              "NULL",
                                              "NUMERIC",
                                              "OCTET_LENGTH",
                                              "OF",
                                              "OFFSET",
                                              "ON",
                                              "ONLY",
                                              "OPEN",
                                              "OR",
                                              "ORDER",
                                              "OUTER",
                                              "OVER",
                                              "PARAMETER",
                                              "PLAN",
                                              "POSITION",
                                              "POST_EVENT",
                                              "PRECISION",
                                              "PRIMARY",
                                              "PROCEDURE",
                                              "RDB$DB_KEY",
                                              "RDB$RECORD_VERSION",
                                              "REAL",
                                              "RECORD_VERSION",
                                              "RECREATE",
                                              "RECURSIVE",
                                              "REFERENCES",
                                              "REGR_AVGX",
                                              "REGR_AVGY",
                                              "REGR_COUNT",
                                              "REGR_INTERCEPT",
                                              "REGR_R2",
                                              "REGR_SLOPE",
                                              "REGR_SXX",
                                              "REGR_SXY",
                                              "REGR_SYY",
                                              "RELEASE",
                                              "RETURN",
                                              "RETURNING_VALUES",
                                              "RETURNS",
                                              "REVOKE",
                                              "RIGHT",
                                              "ROLLBACK",
                                              "ROW",
                                              "ROWS",
                                              "ROW_COUNT",
                                              "SAVEPOINT",
                                              "SCROLL",
                                              "SECOND",
                                              "SELECT",
                                              "SENSITIVE",
                                              "SET",
                                              "SIMILAR",
                                              "SMALLINT",
                                              "SOME",
                                              "SQLCODE",
                                              "SQLSTATE",
                                              "START",
                                              "STDDEV_POP",
                                              "STDDEV_SAMP",
                                              "SUM",
                                              "TABLE",
                                              "THEN",
                                              "TIME",
                                              "TIMESTAMP",
                                              "TO",
                                              "TRAILING",
                                              "TRIGGER",
                                              "TRIM",
                                              "TRUE",
                                              "UNION",
                                              "UNIQUE",
                                              "UNKNOWN",
                                              "UPDATE",
                                              "UPDATING",
                                              "UPPER",
                                              "USER",
                                              "USING",
                                              "VALUE",
                                              "VALUES",
                                              "VARCHAR",
                                              "VARIABLE",
                                              "VARYING",
                                              "VAR_POP",
                                              "VAR_SAMP",
                                              "VIEW",
                                              "WHEN",
                                              "WHERE",
                                              "WHILE",
                                              "WITH",
                                              "YEAR"};
} // namespace

std::string QuoteName(std::string_view name) {
    // A name stays bare only when it starts with A to Z, holds just uppercase letters, digits, _
    // and $, and is not in ReservedWords, whose binary search relies on the list being sorted.
    // Otherwise it is double-quoted with inner quotes doubled: CUSTOMER stays bare, Order and
    // ORDER become quoted, and an empty name gives two quotes.
    bool plain = !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            plain = false;
    if (plain && !std::binary_search(std::begin(ReservedWords), std::end(ReservedWords), name))
        return std::string(name);
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted.push_back('"');
    for (const char c : name) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

} // namespace torvan
