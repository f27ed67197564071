// Restore from an SQL backup: a new database, the structure through isql, then the data section
// executed statement by statement with each data line bound to the latest insert statement.
#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "app/errors.h"
#include "firebird/client.h"
#include "firebird/conntest.h"
#include "firebird/tools.h"
#include "maintenance/operations.h"
#include "transfer/constraint_deferral.h"
#include "transfer/sql_script.h"

namespace torvan {

namespace {

constexpr const char *DialectLine = "SET SQL DIALECT 3;";
constexpr const char *MarkerLine = "/* sql & data */";

void RemoveQuietly(const std::string &fileName) {
    std::error_code ec;
    std::filesystem::remove(fileName, ec);
}

std::string DoubleQuotes(const std::string &text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == quote)
            out.push_back(quote);
        out.push_back(c);
    }
    return out;
}

bool IsPlainWord(const std::string &s) {
    if (s.empty())
        return false;
    for (const char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '$'))
            return false;
    return true;
}

// The default character set named by isql's "/* CREATE DATABASE ... */" comment line: the item
// after "DEFAULT CHARACTER SET" without its semicolons (for isql's own lines that is the
// second-to-last item; a collation named after it is not taken for the character set).
std::string CharacterSetOf(const std::string &line) {
    std::vector<ScriptItem> items;
    const size_t n = SplitCommaText(line, items);
    size_t at = n >= 2 ? n - 2 : n;
    for (size_t i = 0; i + 3 < n; ++i)
        if (items[i].Text == "DEFAULT" && items[i + 1].Text == "CHARACTER" && items[i + 2].Text == "SET") {
            at = i + 3;
            break;
        }
    if (at >= n)
        return "";
    std::string cs;
    for (const char c : items[at].Text)
        if (c != ';')
            cs.push_back(c);
    return cs;
}

// Binds the data lines of the data section and executes the statements.
class DataPass {
public:
    DataPass(OperationHost &host, OperationFrame &frame, fb::Database &db, ScriptReader &reader)
        : host_(host), frame_(frame), tr_(db.DefaultTransaction()), query_(db, tr_), reader_(reader) {}

    void Run() {
        std::string line;
        while (reader_.ReadLine(line)) {
            try {
                Line(line);
            } catch (const SilentAbort &) {
                throw;
            } catch (const std::exception &e) {
                // What was executed before the failing line stays in the new database.
                try {
                    if (tr_.Active())
                        tr_.Commit();
                } catch (...) {
                }
                throw OperationError("Line " + std::to_string(reader_.LineNumber()) +
                                     " of the backup file:\n" + e.what());
            }
        }
        if (tr_.Active())
            tr_.Commit();
    }

private:
    void Line(std::string &line) {
        if (!line.empty() && line.back() == ';') {
            Statement(line);
        } else if (line.compare(0, 5, "data,") == 0) {
            Data(line);
        } else if (line.empty()) {
            if (counter_ > 0 && counter_ % 1000 != 0)
                host_.Log("  " + std::to_string(counter_), true);
            counter_ = 0;
        }
    }

    void Statement(const std::string &line) {
        host_.Log(line, true);
        const std::string sql = line.substr(0, line.size() - 1);
        if (line.compare(0, 7, "insert ") == 0) {
            query_.SetSQL(sql);
            classes_.clear();
            floating_.clear();
            scaled_.clear();
            scales_.clear();
            for (int i = 0; i < query_.ParamCount(); ++i) {
                const std::string &name = query_.ParamName(i);
                classes_.push_back(name.empty() ? ' ' : name.back());
                const auto type = query_.ParamTypeOf(i);
                floating_.push_back(type == fb::FieldType::Float || type == fb::FieldType::Double);
                scaled_.push_back(type == fb::FieldType::Short || type == fb::FieldType::Long ||
                                  type == fb::FieldType::Int64);
                scales_.push_back(query_.ParamScale(i));
            }
            insertReady_ = true;
        } else {
            insertReady_ = false;
            if (SameText(Trim(sql), "commit")) {
                if (tr_.Active())
                    tr_.Commit();
            } else {
                query_.SetSQL(sql);
                query_.ExecSQL();
            }
        }
        frame_.Tick();
    }

    void Data(const std::string &line) {
        if (!insertReady_)
            throw OperationError("A data line without an insert statement before it");
        const size_t n = SplitCommaText(line, items_);
        const int params = query_.ParamCount();
        if (n < static_cast<size_t>(params) + 1)
            throw OperationError("The data line holds " + std::to_string(n - 1) + " values for " +
                                 std::to_string(params) + " parameters");
        for (int i = 0; i < params; ++i) {
            ScriptItem &item = items_[static_cast<size_t>(i) + 1];
            if (item.Text.empty() && !item.Quoted) {
                query_.ClearParam(i);
                continue;
            }
            switch (classes_[static_cast<size_t>(i)]) {
            case 'B':
                HexToBytes(item.Text, bytes_);
                query_.SetParamBytes(i, bytes_);
                break;
            case 'D':
                if (item.Text.empty())
                    query_.ClearParam(i);
                else
                    query_.SetParamTimestamp(i, ParseDateTime(item.Text));
                break;
            case 'N':
                if (!IsDecimalNumber(item.Text))
                    throw OperationError("'" + item.Text + "' is not a valid number");
                if (floating_[static_cast<size_t>(i)]) {
                    // The shortest text of a double reads back to the very same double here;
                    // the server's own conversion of text need not be that exact.
                    double value = 0;
                    const char *b = item.Text.data() + (item.Text[0] == '+' ? 1 : 0);
                    const auto res = std::from_chars(b, item.Text.data() + item.Text.size(), value);
                    if (res.ec == std::errc())
                        query_.SetParamDouble(i, value);
                    else
                        query_.SetParamDecimalText(i, item.Text); // out of range: the server's error
                } else if (scaled_[static_cast<size_t>(i)] &&
                           DecimalToScaled(item.Text, scales_[static_cast<size_t>(i)], value_)) {
                    // At the parameter's own scale the bound value keeps one layout for every row.
                    query_.SetParamInt64(i, value_, scales_[static_cast<size_t>(i)]);
                } else {
                    query_.SetParamDecimalText(i, item.Text);
                }
                break;
            case 'T':
                RestoreLineBreaks(item.Text);
                query_.SetParamString(i, item.Text);
                break;
            default:
                query_.ClearParam(i);
                break;
            }
        }
        query_.ExecSQL();
        ++counter_;
        if (counter_ % 1000 == 0) {
            host_.Log("  " + std::to_string(counter_), true);
            frame_.Tick();
        }
    }

    OperationHost &host_;
    OperationFrame &frame_;
    fb::Transaction &tr_;
    fb::Query query_;
    ScriptReader &reader_;
    std::string classes_;
    std::vector<bool> floating_; // parameters of FLOAT or DOUBLE PRECISION columns
    std::vector<bool> scaled_;   // parameters of integer and NUMERIC/DECIMAL columns
    std::vector<int> scales_;    // their declared scales
    int64_t value_ = 0;
    bool insertReady_ = false;
    int64_t counter_ = 0;
    std::vector<ScriptItem> items_;
    std::string bytes_;
};

} // namespace

OperationOutcome SqlRestore(OperationHost &host, const RestoreInput &input) {
    OperationFrame frame(host);
    return frame.Run([&](OperationFrame &f) {
        f.Disable();
        f.ClearLog();
        TestServer(host, input.Login, true);
        f.Start();

        auto reader = std::make_unique<ScriptReader>(input.BackupFile);
        std::string line;
        if (!reader->ReadLine(line) || Trim(line) != DialectLine)
            Refuse(host, "BackupFile is not SQLBackup format.");
        for (const char c : input.PageSize)
            if (c < '0' || c > '9')
                throw OperationError("Invalid page size \"" + input.PageSize + "\"");
        host.PageSize = input.PageSize;
        host.DefaultCharacterSet = "WIN1250";

        // Structure pass: everything up to the marker line goes to isql.
        std::vector<std::string> structure;
        for (;;) {
            structure.push_back(line);
            if (!reader->ReadLine(line))
                break;
            if (line.compare(0, 19, "/* CREATE DATABASE ") == 0 &&
                line.find(" DEFAULT CHARACTER SET ") != std::string::npos)
                host.DefaultCharacterSet = CharacterSetOf(line);
            if (Trim(line) == MarkerLine)
                break;
        }
        if (!IsPlainWord(host.DefaultCharacterSet))
            throw OperationError("The backup file names an invalid character set \"" +
                                 host.DefaultCharacterSet + "\"");

        const std::string inputFile = host.TempPath + "input";
        RemoveQuietly(inputFile);
        f.OnFinish([inputFile] { RemoveQuietly(inputFile); });
        {
            ScriptWriter w(inputFile);
            for (const auto &s : structure)
                w.WriteLine(s);
            w.Close();
        }

        f.Progress("Create database file");
        fb::Database target;
        target.DatabaseName = GetServer(input.Login.Server) + input.DatabaseName;
        std::string params =
            "user '" + DoubleQuotes(GetUserName(input.Login.UserName, false), '\'') + "' password '" +
            DoubleQuotes(GetPassword(input.Login.Password, false, host.DefaultPassword), '\'') + "'";
        if (!host.PageSize.empty())
            params += " page_size " + host.PageSize;
        params += " default character set " + host.DefaultCharacterSet;
        target.Params = {params};
        target.CreateDatabase();
        target.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        host.LogDone(true);

        f.Progress("Import structure");
        // The backup file is UTF-8, so isql reads the structure in UTF-8.
        const IsqlRun isql =
            RunIsqlCaptured(host, GetPassword(input.Login.Password, false, host.DefaultPassword),
                            {GetServer(input.Login.Server) + input.DatabaseName, "-user",
                             GetUserName(input.Login.UserName, false), "-input", inputFile, "-ch", "UTF8"});
        if (isql.ExitCode != 0)
            throw OperationError("The structure import failed:\n" + isql.Output);
        host.LogDone(true);
        f.Tick();

        f.Progress("Open target database");
        // The data section is UTF-8 whatever the database's character set.
        // As gbak's restore does, the new database is loaded without forced writes, which it gets
        // back at the end whatever happens.
        const std::vector<std::string> login = {
            GetUserName(input.Login.UserName, true),
            GetPassword(input.Login.Password, true, host.DefaultPassword)};
        auto forcedWritesOff = std::make_shared<bool>(true);
        const std::string targetName = target.DatabaseName;
        auto forcedWritesOn = [targetName, login, forcedWritesOff] {
            if (!*forcedWritesOff)
                return;
            fb::SetForcedWrites(targetName, login, true);
            *forcedWritesOff = false;
        };
        f.OnFinish(forcedWritesOn);
        target.Params = login;
        target.Params.push_back(GetLCCType("UTF8"));
        target.Params.push_back("force_write=0");
        target.Open();
        host.LogDone(true);
        f.Tick();

        // Key constraints are declared again once the rows are in: building their indices once
        // costs a fraction of keeping them up to date row by row.
        ConstraintDeferral keys(target, target.DefaultTransaction(),
                                [&host](const std::string &line) { host.Log(line, true); });
        keys.Drop();
        f.Tick();
        try {
            DataPass(host, f, target, *reader).Run();
        } catch (...) {
            keys.RestoreAfterFailure();
            throw;
        }
        keys.Restore();
        f.Tick();
        target.Close();
        forcedWritesOn();

        f.Summary("Restore sumary");
        if (IsLocalHostName(input.Login.Server)) {
            reader.reset();
            f.Note("BackupFile size: " + FormatSizeWithBytes(FileSizeOf(input.BackupFile)));
            f.Note("Database size: " + FormatSizeWithBytes(FileSizeOf(input.DatabaseName)));
        }
    });
}

} // namespace torvan
