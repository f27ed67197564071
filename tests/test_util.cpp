// Formatting routines, date-time values and the operation frame.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>

#include "app/errors.h"
#include "app/operation_frame.h"
#include "app/util.h"
#include "support/recording_host.h"

using namespace torvan;

namespace {
// TDateTime counts days, so seconds are divided by 86400. For example, 65 s becomes 65/86400.
TDateTime Seconds(double s) { return s / 86400.0; }
} // namespace

// Hours do not wrap at 24, so 1.5 days gives "36:00:00". Seconds are truncated, so 59.9 s gives
// "0:00:59".
TEST(Util, FormatDuration) {
    EXPECT_EQ(FormatDuration(0), "0:00:00");
    EXPECT_EQ(FormatDuration(1.5), "36:00:00");
    EXPECT_EQ(FormatDuration(Seconds(59.9)), "0:00:59");
    EXPECT_EQ(FormatDuration(Seconds(25 * 3600 + 60)), "25:01:00");
    EXPECT_EQ(FormatDuration(Seconds(65)), "0:01:05");
}

TEST(Util, FormatSizes) {
    // Below 1024 a size prints as whole bytes, negatives included. From 1024 up it steps by 1024,
    // with two decimals and the given separator, and GB is the largest unit, so 5 TiB gives
    // "5120.00 GB".
    EXPECT_EQ(FormatSize(1023, '.'), "1023 B");
    EXPECT_EQ(FormatSize(1024, '.'), "1.00 kB");
    EXPECT_EQ(FormatSize(5LL * 1024 * 1024 * 1024 * 1024, '.'), "5120.00 GB");
    EXPECT_EQ(FormatSize(-5, '.'), "-5 B");
    EXPECT_EQ(FormatSize(1024, ','), "1,00 kB");
    EXPECT_EQ(FormatSize(1536 * 1024, '.'), "1.50 MB");
    // The exact byte count is added in parentheses only when the size is shown in a larger unit.
    EXPECT_EQ(FormatSizeWithBytes(1023), "1023 bytes");
    EXPECT_EQ(FormatSizeWithBytes(-1), "-1 bytes");
    EXPECT_EQ(FormatSizeWithBytes(1536), FormatSize(1536) + " (1536 bytes)");
}

TEST(Util, ExpandNewLines) {
    // Only the two characters "\n" are expanded, into CR LF. Other backslash pairs and a trailing
    // backslash stay unchanged.
    EXPECT_EQ(ExpandNewLines("a\\nb"), "a\r\nb");
    EXPECT_EQ(ExpandNewLines("a\\tb\\"), "a\\tb\\");
    EXPECT_EQ(ExpandNewLines("ServerConnectError\\n\\nx"), "ServerConnectError\r\n\r\nx");
}

TEST(Util, StrToFloatSafe) {
    const TFormatSettings fs = SqlFormatSettings();
    EXPECT_DOUBLE_EQ(StrToFloatSafe("12.5", fs), 12.5);
    EXPECT_DOUBLE_EQ(StrToFloatSafe("-3", fs), -3.0);
    // Overflow clamps to ±DBL_MAX and underflow gives 0. Text that is not a number throws
    // std::invalid_argument, and with these settings "1,5" counts as not a number.
    EXPECT_EQ(StrToFloatSafe("1e400", fs), DBL_MAX);
    EXPECT_EQ(StrToFloatSafe("-1e400", fs), -DBL_MAX);
    EXPECT_EQ(StrToFloatSafe("1e-400", fs), 0.0);
    EXPECT_THROW(StrToFloatSafe("abc", fs), std::invalid_argument);
    EXPECT_THROW(StrToFloatSafe("", fs), std::invalid_argument);
    EXPECT_THROW(StrToFloatSafe("1,5", fs), std::invalid_argument);
}

TEST(Util, DateTimeRoundTrip) {
    // Day 0 is 30.12.1899, so 1.1.1900 is day 2, and 12:00 adds 0.5. Dates before 1899 must also
    // round-trip to their hour.
    EXPECT_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
    EXPECT_EQ(EncodeDateTime({1900, 1, 1, 0, 0, 0, 0}), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime({2009, 12, 31, 12, 0, 0, 0}), 40178.5);
    const DateTimeParts p = DecodeDateTime(EncodeDateTime({2024, 2, 29, 23, 59, 58, 123}));
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 23);
    EXPECT_EQ(p.minute, 59);
    EXPECT_EQ(p.second, 58);
    EXPECT_EQ(p.msec, 123);
    const DateTimeParts old = DecodeDateTime(EncodeDateTime({1850, 6, 1, 6, 0, 0, 0}));
    EXPECT_EQ(old.year, 1850);
    EXPECT_EQ(old.hour, 6);
    EXPECT_EQ(DateTimeToStr(EncodeDateTime({2026, 3, 7, 8, 5, 9, 0}), SqlFormatSettings()), "7.3.2026 08:05:09");
}

TEST(Util, TextHelpers) {
    EXPECT_TRUE(IsLocalHostName(""));
    EXPECT_TRUE(IsLocalHostName("LOCALHOST"));
    EXPECT_TRUE(IsLocalHostName("127.0.0.1"));
    EXPECT_FALSE(IsLocalHostName("dbhost"));
    EXPECT_FALSE(IsLocalHostName("127.0.0.2"));
    EXPECT_FALSE(IsLocalHostName("LocalHost:"));
    EXPECT_EQ(OdsToFirebirdVersion("10.1"), "Firebird 1.5");
    EXPECT_EQ(OdsToFirebirdVersion("12.2"), "Firebird 3.0");
    EXPECT_EQ(OdsToFirebirdVersion("13.0"), "");
}

TEST(OperationFrame, SuccessLeavesSummaryAndBlankPanels) {
    test::RecordingHost host;
    OperationFrame frame(host);
    bool cleaned = false;
    // Run must re-enable the host after Disable, call the OnFinish callback and return Done when
    // the body returns normally.
    const auto outcome = frame.Run([&](OperationFrame &f) {
        f.Disable();
        EXPECT_FALSE(host.Enabled);
        f.ClearLog();
        f.Start();
        f.OnFinish([&] { cleaned = true; });
        f.Progress("step");
        f.Summary("Backup sumary");
    });
    EXPECT_EQ(outcome, OperationOutcome::Done);
    EXPECT_TRUE(cleaned);
    EXPECT_TRUE(host.Enabled);
    const auto lines = host.LogTexts();
    // The log holds four lines: the summary title at index 1, followed by Start and Duration. The
    // panels are left showing only their labels.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Backup sumary");
    EXPECT_EQ(lines[2].rfind("Start: ", 0), 0u);
    EXPECT_GT(lines[2].size(), 7u);
    EXPECT_EQ(lines[3].rfind("Duration: 0:00:0", 0), 0u);
    EXPECT_EQ(host.Panels[0], "Start: ");
    EXPECT_EQ(host.Panels[1], "Duration: ");
    EXPECT_EQ(host.Panels[4], "Version: ");
    EXPECT_TRUE(host.Messages.empty());
}

TEST(OperationFrame, ErrorsSilentAbortAndRefusal) {
    test::RecordingHost host;
    OperationFrame frame(host);
    // The same frame is reused for each run. An OperationError gives Failed with its text as the
    // report, SilentAbort gives Aborted with no message, and Refuse gives Refused with an "inf"
    // message and no report. The host is enabled again afterwards.
    EXPECT_EQ(frame.Run([](OperationFrame &) { throw OperationError("boom"); }), OperationOutcome::Failed);
    EXPECT_EQ(host.LastMessage("report"), "boom");
    host.Messages.clear();
    EXPECT_EQ(frame.Run([](OperationFrame &) { throw SilentAbort(); }), OperationOutcome::Aborted);
    EXPECT_TRUE(host.Messages.empty());
    EXPECT_EQ(frame.Run([&](OperationFrame &) { Refuse(host, "No."); }), OperationOutcome::Refused);
    EXPECT_EQ(host.LastMessage("inf"), "No.");
    EXPECT_FALSE(host.HasMessage("report"));
    EXPECT_TRUE(host.Enabled);
}
