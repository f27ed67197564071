// SQL backup scripts: the buffered UTF-8 / CR LF writer, the line reader with byte-order-mark
// detection, the comma-text splitting of data lines and the text forms of the column classes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "firebird/client.h"

namespace torvan {

// Writes UTF-8 text without a byte-order mark; every line ends with CR LF. Output is collected
// in a buffer and handed to the file in large pieces; Close() reports a failed write. Without a
// file name the text stays in memory (Text()).
class ScriptWriter {
public:
    ScriptWriter(); // in memory
    // Creates the file anew (an existing one is truncated). Throws OperationError.
    explicit ScriptWriter(const std::string &fileName);
    ~ScriptWriter();
    ScriptWriter(const ScriptWriter &) = delete;
    ScriptWriter &operator=(const ScriptWriter &) = delete;

    void Write(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= FlushSize)
            Flush();
    }
    void WriteChar(char c) { buffer_.push_back(c); }
    void WriteLine() { Write("\r\n"); }
    void WriteLine(std::string_view text) {
        buffer_.append(text);
        Write("\r\n");
    }
    // Direct access for value formatters that append in place.
    std::string &Buffer() { return buffer_; }

    // Hands the buffer to the file (no-op in memory). Throws OperationError on a failed write.
    void Flush();
    // Flushes and closes the file. Throws OperationError on a failed write.
    void Close();
    const std::string &Text() const { return buffer_; }
    const std::string &FileName() const { return fileName_; }

private:
    static constexpr size_t FlushSize = 1 << 20;
    std::string fileName_;
    std::FILE *file_ = nullptr;
    std::string buffer_;
};

// Reads a text file line by line; lines end at CR, LF or CR LF. A UTF-8 byte-order mark is
// skipped; a UTF-16 one (either byte order) makes the reader decode UTF-16 into UTF-8.
class ScriptReader {
public:
    // Throws OperationError when the file cannot be opened.
    explicit ScriptReader(const std::string &fileName);
    ~ScriptReader();
    ScriptReader(const ScriptReader &) = delete;
    ScriptReader &operator=(const ScriptReader &) = delete;

    // The next line without its end into `line` (its capacity is reused); false at the end.
    bool ReadLine(std::string &line);
    bool Eof();
    // Number of the line last read (1 for the first).
    int64_t LineNumber() const { return lineNumber_; }
    void Close();

private:
    bool Fill();
    int Peek();

    std::FILE *file_ = nullptr;
    enum class Encoding { Utf8, Utf16LE, Utf16BE } encoding_ = Encoding::Utf8;
    std::vector<char> raw_;
    std::string chunk_; // decoded UTF-8
    size_t pos_ = 0;
    bool atEnd_ = false;
    int64_t lineNumber_ = 0;
    uint32_t pendingHigh_ = 0; // high surrogate waiting for its partner
};

// One item of a comma-text line.
struct ScriptItem {
    std::string Text;
    bool Quoted = false; // the item was written in double quotes ("" is an empty value, not NULL)
};

// Splits a line into items in the comma-text manner: blanks and control characters between items
// are skipped; a quoted item runs to its closing quote with "" standing for one quote; any other
// item ends at a comma or a character up to and including the blank; two commas in a row give an
// empty item, and a comma at the very end an empty last item. The vector is reused across calls
// (its strings keep their capacity); returns the number of items.
size_t SplitCommaText(std::string_view line, std::vector<ScriptItem> &items);

// Class letter of a column as the reader delivers it: "N" number, "D" date and time, "B" blob
// and binary (OCTETS) text, "T" every other text and type.
char ClassLetter(fb::FieldType type, int subType);

// Value forms of a data line, appended to `out`.
// Integer or NUMERIC/DECIMAL value given unscaled with its (negative) scale: exact decimal text,
// trailing fraction zeros dropped (12.50 -> 12.5, -3 -> -3).
void AppendScaledInteger(std::string &out, int64_t unscaled, int scale);
// Shortest text that reads back to the same value, exponent as "E" without "+" ("1E20").
void AppendDouble(std::string &out, double value);
void AppendFloat(std::string &out, float value);
// DATE "D.M.YYYY", TIME "HH:NN:SS", TIMESTAMP quoted date and time (date alone at midnight, time
// alone on 30.12.1899); ".ZZZZ" follows the seconds when the fraction is not zero.
void AppendDateTime(std::string &out, const fb::FbTimestamp &ts, fb::FieldType type);
// Upper-case hexadecimal, two digits per byte.
void AppendHex(std::string &out, std::string_view bytes);
// Quoted text: CR and LF replaced by U+FF0D and U+FF0A, quotes doubled.
void AppendQuotedText(std::string &out, std::string_view text);

// Reading the value forms back. Each throws OperationError naming the item when it is malformed.
// Hex digits (either case) to bytes; an odd last digit is ignored.
void HexToBytes(std::string_view hex, std::string &out);
// "D.M.YYYY", "HH:NN[:SS[.fraction]]" or both separated by a blank.
fb::FbTimestamp ParseDateTime(std::string_view text);
// Decimal number: optional sign, digits, optional fraction, optional exponent.
bool IsDecimalNumber(std::string_view text);
// A plain decimal text ("-12.5", no exponent) as an integer at the given scale (0 or negative):
// false when it has more fraction digits than the scale holds or does not fit 64 bits.
bool DecimalToScaled(std::string_view text, int scale, int64_t &value);
// U+FF0A back to LF and U+FF0D back to CR, in place.
void RestoreLineBreaks(std::string &text);

// A name as it must stand in a statement: unchanged when it is a plain upper-case identifier that
// is no reserved word, otherwise in double quotes with inner quotes doubled.
std::string QuoteName(std::string_view name);

} // namespace torvan
