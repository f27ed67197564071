// Script writer and reader, comma-text items and the value forms of data lines.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "support/test_env.h"
#include "transfer/sql_script.h"

using namespace torvan;

namespace {

// Renders each item as its text, prefixing "q:" when it was quoted. Only the first n items count,
// because a reused vector can hold stale items past the returned count.
std::vector<std::string> Split(const std::string &line) {
    std::vector<ScriptItem> items;
    const size_t n = SplitCommaText(line, items);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back((items[i].Quoted ? "q:" : "") + items[i].Text);
    return out;
}

std::string ReadAll(const std::string &file) {
    std::ifstream f(file, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const std::string &file, const std::string &bytes) {
    std::ofstream f(file, std::ios::binary);
    f << bytes;
}

// Reads lines until ReadLine returns false, and checks that the reader then reports Eof.
std::vector<std::string> ReadLines(const std::string &file) {
    ScriptReader r(file);
    std::vector<std::string> lines;
    std::string line;
    while (r.ReadLine(line))
        lines.push_back(line);
    EXPECT_TRUE(r.Eof());
    return lines;
}

} // namespace

// The cases show these rules. Doubled quotes inside quotes become one quote. A trailing comma adds
// an empty item. Runs of spaces also separate items, and leading spaces are skipped. Text after a
// closing quote starts a new item. An unterminated quote runs to the end of the line. An empty
// line has zero items. Single quotes are ordinary characters.
TEST(SqlScriptItems, CommaTextSplitting) {
    const struct {
        std::string line;
        std::vector<std::string> items;
    } cases[] = {
        {"data,,,", {"data", "", "", ""}},
        {"data,1,\"two\",1.2.2024", {"data", "1", "q:two", "1.2.2024"}},
        {"data,\"say \"\"hi\"\", ok\",x", {"data", "q:say \"hi\", ok", "x"}},
        {"data,\"\",", {"data", "q:", ""}},
        {"data,7,", {"data", "7", ""}},
        {"  a b ,c", {"a", "b", "c"}},
        {"\"a,b\"c", {"q:a,b", "c"}},
        {"\"unterminated, text", {"q:unterminated, text"}},
        {"", {}},
        {"/* CREATE DATABASE 'C:\\DATA\\A.FDB' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250; */",
         {"/*", "CREATE", "DATABASE", "'C:\\DATA\\A.FDB'", "PAGE_SIZE", "8192", "DEFAULT", "CHARACTER", "SET",
          "WIN1250;", "*/"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Split(c.line), c.items) << c.line;

    // Items are reused between lines without leaking the previous line's state.
    std::vector<ScriptItem> items;
    SplitCommaText("data,\"long quoted text\",1", items);
    // The returned count is 3 while `items` may still be longer. The middle item must come back
    // empty and unquoted, not as the earlier quoted text.
    ASSERT_EQ(SplitCommaText("data,,", items), 3u);
    EXPECT_EQ(items[1].Text, "");
    EXPECT_FALSE(items[1].Quoted);
}

// The value is unscaled·10^scale, with trailing fraction zeros dropped. For example, 1250 at -2
// gives "12.50" and then "12.5", and -1200 at -2 gives "-12". INT64_MIN must print without
// overflowing on negation.
TEST(SqlScriptValues, ExactNumbers) {
    const struct {
        int64_t unscaled;
        int scale;
        const char *text;
    } cases[] = {
        {1250, -2, "12.5"},
        {-3, 0, "-3"},
        {0, -2, "0"},
        {5, -4, "0.0005"},
        {-5, -4, "-0.0005"},
        {-1200, -2, "-12"},
        {123456789012345678, -4, "12345678901234.5678"},
        {INT64_MIN, 0, "-9223372036854775808"},
        {INT64_MAX, -18, "9.223372036854775807"},
        {7, 0, "7"},
    };
    for (const auto &c : cases) {
        std::string out;
        AppendScaledInteger(out, c.unscaled, c.scale);
        EXPECT_EQ(out, c.text);
        EXPECT_TRUE(IsDecimalNumber(out)) << out;
    }
}

// The text must fit the scale exactly: "12.50" at -1 gives 125, but "12.55" would lose a digit and
// is rejected. "922337203685477.5808" at -4 is INT64_MAX + 1 unscaled and is rejected. Exponent
// forms and empty text are also refused, while "+7." at -2 gives 700.
TEST(SqlScriptValues, DecimalTextAtAScale) {
    const struct {
        const char *text;
        int scale;
        bool ok;
        int64_t value;
    } cases[] = {
        {"12.5", -2, true, 1250},
        {"-3", 0, true, -3},
        {"-0.0005", -4, true, -5},
        {"12.50", -1, true, 125},
        {"12.55", -1, false, 0},
        {"9223372036854775807", 0, true, INT64_MAX},
        {"-9223372036854775808", 0, true, INT64_MIN},
        {"9223372036854775808", 0, false, 0},
        {"922337203685477.5808", -4, false, 0},
        {"1E5", 0, false, 0},
        {"", 0, false, 0},
        {"+7.", -2, true, 700},
    };
    for (const auto &c : cases) {
        int64_t v = 0;
        EXPECT_EQ(DecimalToScaled(c.text, c.scale, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// Output uses the fewest digits that read back to the same value, with an uppercase E for large
// and small magnitudes. AppendFloat works at float precision, so 0.1f gives "0.1".
TEST(SqlScriptValues, FloatingPointIsShortestRoundTrip) {
    const struct {
        double value;
        const char *text;
    } cases[] = {{0.1, "0.1"},   {1e20, "1E20"}, {1.5e-7, "1.5E-7"},
                 {-2.5, "-2.5"}, {3, "3"},       {1e300, "1E300"}};
    for (const auto &c : cases) {
        std::string out;
        AppendDouble(out, c.value);
        EXPECT_EQ(out, c.text);
    }
    std::string f;
    AppendFloat(f, 0.1f);
    EXPECT_EQ(f, "0.1");

    // The fixed seed keeps the run repeatable. The exponent rng() % 40 - 20 spans -20..19, so the
    // values range far in magnitude, and each must parse back exactly with strtod.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    for (int i = 0; i < 2000; ++i) {
        const double v = dist(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
        std::string out;
        AppendDouble(out, v);
        ASSERT_TRUE(IsDecimalNumber(out)) << out;
        EXPECT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
    }
}

TEST(SqlScriptValues, DatesAndTimes) {
    using fb::FieldType;
    const fb::FbTimestamp date{2020, 1, 2, 0, 0, 0, 0};
    const fb::FbTimestamp time{1899, 12, 30, 13, 30, 0, 0};
    const fb::FbTimestamp both{2021, 3, 1, 7, 5, 9, 0};
    const fb::FbTimestamp fraction{2021, 3, 1, 23, 59, 59, 1234};
    const fb::FbTimestamp midnight{1899, 12, 30, 0, 0, 0, 0};
    const fb::FbTimestamp early{5, 6, 7, 0, 0, 0, 50};
    const struct {
        fb::FbTimestamp ts;
        FieldType type;
        const char *text;
    } cases[] = {
        {date, FieldType::Date, "2.1.2020"},
        {time, FieldType::Time, "13:30:00"},
        {midnight, FieldType::Time, "00:00:00"},
        {both, FieldType::Timestamp, "\"1.3.2021 07:05:09\""},
        {fraction, FieldType::Timestamp, "\"1.3.2021 23:59:59.1234\""},
        {date, FieldType::Timestamp, "2.1.2020"},
        {time, FieldType::Timestamp, "13:30:00"},
        {midnight, FieldType::Timestamp, "30.12.1899"},
        {early, FieldType::Timestamp, "\"7.6.0005 00:00:00.0050\""},
    };
    for (const auto &c : cases) {
        std::string out;
        AppendDateTime(out, c.ts, c.type);
        EXPECT_EQ(out, c.text);
        // Read back (the reader sees the item unquoted).
        std::vector<ScriptItem> items;
        ASSERT_EQ(SplitCommaText(out, items), 1u);
        const auto back = ParseDateTime(items[0].Text);
        if (c.type != FieldType::Time) {
            EXPECT_EQ(back.year, c.ts.year) << out;
            EXPECT_EQ(back.month, c.ts.month) << out;
            EXPECT_EQ(back.day, c.ts.day) << out;
        }
        if (c.type != FieldType::Date) {
            EXPECT_EQ(back.hour, c.ts.hour) << out;
            EXPECT_EQ(back.minute, c.ts.minute) << out;
            EXPECT_EQ(back.second, c.ts.second) << out;
            EXPECT_EQ(back.fraction, c.ts.fraction) << out;
        }
    }
    // "1.2.2024" reads as 1 February 2024, so day comes first. A one-digit fraction ".5" means
    // tenths, which is 5000 in 1/10000 units.
    const auto b = ParseDateTime("1.2.2024");
    EXPECT_EQ(b.year * 10000 + b.month * 100 + b.day, 20240201);
    EXPECT_EQ(b.hour + b.minute + b.second + b.fraction, 0);
    EXPECT_EQ(ParseDateTime("13:30:00.5").fraction, 5000);
    // Each bad form throws OperationError: a missing year, day 32, month 13, hour 25, an
    // unfinished time, and trailing spaces.
    for (const char *bad : {"1.2", "32.1.2020", "x", "1.2.2020 25:00:00", "12:", "1.2.2020  ", "1.13.2020"})
        EXPECT_THROW(ParseDateTime(bad), OperationError) << bad;
}

TEST(SqlScriptValues, BlobsAndTexts) {
    std::string hex;
    AppendHex(hex, std::string("\x01\xAB\x00\xFF", 4));
    EXPECT_EQ(hex, "01AB00FF");
    std::string bytes;
    HexToBytes("01ab00FF", bytes);
    EXPECT_EQ(bytes, std::string("\x01\xAB\x00\xFF", 4));
    // Output hex is uppercase and either case is accepted on input. An unpaired last digit is
    // dropped, so "ABC" yields the single byte AB, and a non-hex digit throws.
    HexToBytes("ABC", bytes); // odd last digit ignored
    EXPECT_EQ(bytes, "\xAB");
    EXPECT_THROW(HexToBytes("0G", bytes), OperationError);

    std::string text;
    // Inside quotes, LF becomes EF BC 8A and CR becomes EF BC 8D, and quotes are doubled. As a
    // result, a quoted text item never spans a line.
    AppendQuotedText(text, "ab\n");
    EXPECT_EQ(text, "\"ab\xEF\xBC\x8A\"");
    text.clear();
    AppendQuotedText(text, "say \"hi\"\r\n\xC5\xA1");
    EXPECT_EQ(text, "\"say \"\"hi\"\"\xEF\xBC\x8D\xEF\xBC\x8A\xC5\xA1\"");
    // Through the splitter and back to the original text.
    std::vector<ScriptItem> items;
    ASSERT_EQ(SplitCommaText("data," + text + ",", items), 3u);
    // RestoreLineBreaks reverses the line-break substitution after the splitter has undoubled the
    // quotes, giving back the original bytes.
    RestoreLineBreaks(items[1].Text);
    EXPECT_EQ(items[1].Text, "say \"hi\"\r\n\xC5\xA1");

    // N marks numbers, D dates and times, T texts and booleans, and B blobs. Text with second
    // argument 1 also maps to B.
    EXPECT_EQ(ClassLetter(fb::FieldType::Int64, 0), 'N');
    EXPECT_EQ(ClassLetter(fb::FieldType::Timestamp, 0), 'D');
    EXPECT_EQ(ClassLetter(fb::FieldType::Blob, 1), 'B');
    EXPECT_EQ(ClassLetter(fb::FieldType::Varying, 4), 'T');
    EXPECT_EQ(ClassLetter(fb::FieldType::Text, 1), 'B'); // OCTETS
    EXPECT_EQ(ClassLetter(fb::FieldType::Boolean, 0), 'T');

    // Accepted forms allow a sign, a leading dot and an exponent with digits. A comma decimal, a
    // lone sign, a dangling exponent, spaces and hex are rejected.
    for (const char *ok : {"1", "-3", "12.5", "1E20", "1.5E-7", ".5", "+2"})
        EXPECT_TRUE(IsDecimalNumber(ok)) << ok;
    for (const char *bad : {"", "-", "1,5", "1e", "abc", "1 2", "0x10"})
        EXPECT_FALSE(IsDecimalNumber(bad)) << bad;
}

// Names stay bare only when uppercase letters, digits, "$" and "_" make them up, they do not start
// with a digit, and they are not a reserved word such as ORDER. Otherwise they are quoted with
// inner quotes doubled.
TEST(SqlScriptNames, QuotedWhereNeeded) {
    EXPECT_EQ(QuoteName("CUSTOMER"), "CUSTOMER");
    EXPECT_EQ(QuoteName("RDB$X_1"), "RDB$X_1");
    EXPECT_EQ(QuoteName("Mixed"), "\"Mixed\"");
    EXPECT_EQ(QuoteName("ORDER"), "\"ORDER\"");
    EXPECT_EQ(QuoteName("A B"), "\"A B\"");
    EXPECT_EQ(QuoteName("1ST"), "\"1ST\"");
    EXPECT_EQ(QuoteName("a\"b"), "\"a\"\"b\"");
}

TEST(SqlScriptFiles, WriterUsesUtf8AndCrLf) {
    test::TempDir dir;
    const std::string file = dir.file("s.sqlbf");
    // The longer old content checks that the writer truncates the file rather than overwriting in
    // place.
    WriteAll(file, "old content that is longer than the new one");
    {
        ScriptWriter w(file);
        w.WriteLine("SET SQL DIALECT 3;");
        w.Write("data");
        w.WriteChar(',');
        w.Write("\"\xC5\xA1\"");
        w.WriteLine();
        w.WriteLine();
        w.Close();
    }
    EXPECT_EQ(ReadAll(file), "SET SQL DIALECT 3;\r\ndata,\"\xC5\xA1\"\r\n\r\n");
    EXPECT_THROW(ScriptWriter(dir.file("missing/dir/x")), OperationError);

    // Large output goes through the buffer in pieces and arrives whole.
    {
        ScriptWriter w(file);
        for (int i = 0; i < 200000; ++i)
            w.WriteLine("data,1234567890");
        w.Close();
    }
    // Each line is 15 characters plus CR LF, so 200000 lines must total 3,400,000 bytes.
    EXPECT_EQ(ReadAll(file).size(), 200000u * 17);
}

TEST(SqlScriptFiles, ReaderLineEndsAndByteOrderMarks) {
    test::TempDir dir;
    const std::string file = dir.file("r.txt");
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"\xEF\xBB\xBFSET SQL DIALECT 3;\r\n", {"SET SQL DIALECT 3;"}},
        {std::string("\xFF\xFE"
                     "a\0\r\0\n\0\x61\x01\r\0\n\0",
                     12),
         {"a", "\xC5\xA1"}},
        {std::string("\xFE\xFF\0b\0\n", 6), {"b"}},
        {"", {}},
        {"\r\n", {""}},
    };
    for (const auto &c : cases) {
        WriteAll(file, c.bytes);
        EXPECT_EQ(ReadLines(file), c.lines);
    }
    // A CR LF split across the reader's internal pieces is still one line end.
    std::string big(1 << 20, 'x');
    big[(1 << 20) - 1] = '\r';
    WriteAll(file, big + "\nnext\r\n");
    const auto lines = ReadLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), (1u << 20) - 1);
    EXPECT_EQ(lines[1], "next");
    EXPECT_THROW(ScriptReader(dir.file("missing")), OperationError);
}
