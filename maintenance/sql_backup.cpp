// SQL backup: the structure as isql extracts it, the marker line, then the data section written
// by the data pump in script mode.
#include <filesystem>
#include <system_error>

#include "app/errors.h"
#include "firebird/client.h"
#include "firebird/conntest.h"
#include "firebird/tools.h"
#include "maintenance/operations.h"
#include "transfer/data_pump.h"
#include "transfer/sql_script.h"

namespace torvan {

namespace {

void RemoveQuietly(const std::string &fileName) {
    std::error_code ec;
    std::filesystem::remove(fileName, ec);
}

// Lines of isql's extract, from the dialect statement on. Throws when the extract failed.
std::vector<std::string> ReadExtract(const std::string &outputFile, const std::string &isqlOutput) {
    std::vector<std::string> lines;
    std::error_code ec;
    if (std::filesystem::exists(outputFile, ec)) {
        ScriptReader reader(outputFile);
        std::string line;
        while (reader.ReadLine(line))
            lines.push_back(line);
    }
    // isql opens its output with an empty line before the dialect statement.
    size_t first = 0;
    while (first < lines.size() && Trim(lines[first]).empty())
        ++first;
    if (first == lines.size() || Trim(lines[first]) != "SET SQL DIALECT 3;")
        throw OperationError("isql did not extract the database structure.\n" + isqlOutput);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
    return lines;
}

// The script under construction: removed unless it was completed.
struct PartialFile {
    std::string Name;
    bool Keep = false;
    ~PartialFile() {
        if (!Keep)
            RemoveQuietly(Name);
    }
};

} // namespace

OperationOutcome SqlBackup(OperationHost &host, const BackupInput &input) {
    OperationFrame frame(host);
    return frame.Run([&](OperationFrame &f) {
        f.Disable();
        f.ClearLog();
        TestLocalDirecoryFirebirdBin(host);
        TestServer(host, input.Login, true);
        const TDateTime start = f.Start();

        const std::string output = host.TempPath + "output";
        RemoveQuietly(output);
        f.OnFinish([output] { RemoveQuietly(output); });

        f.Progress("Extract database structure");
        // The script is UTF-8 throughout, so isql reads the metadata texts in UTF-8 too; its own
        // words tell why an extract failed (wrong password, missing database...).
        const IsqlRun isql = RunIsqlCaptured(
            host, GetPassword(input.Login.Password, false, host.DefaultPassword),
            {GetServer(input.Login.Server) + input.DatabaseName, "-user",
             GetUserName(input.Login.UserName, false), "-output", output, "-extract", "-ch", "UTF8"});
        const auto structure = ReadExtract(output, isql.Output);

        // The script is written beside its final name and takes that name only when complete,
        // so a failed run neither leaves a partial script nor destroys an older one.
        PartialFile partial{input.BackupFile + ".part"};
        auto writer = std::make_unique<ScriptWriter>(partial.Name);
        for (const auto &line : structure)
            writer->WriteLine(line);
        host.LogDone(true);

        f.Progress("Open source database");
        fb::Database source;
        source.DatabaseName = GetServer(input.Login.Server) + input.DatabaseName;
        // Texts are read as UTF-8 whatever the database's character set, as the script holds them.
        source.Params = {GetUserName(input.Login.UserName, true),
                         GetPassword(input.Login.Password, true, host.DefaultPassword), GetLCCType("UTF8")};
        source.Open();
        host.LogDone(true);
        f.Tick();

        writer->WriteLine();
        writer->WriteLine("/* sql & data */");
        fb::Transaction &sourceTransaction = source.DefaultTransaction();
        CloneIBDAtabase1ToIBDAtabase1(host, source, sourceTransaction, nullptr, nullptr, start, writer.get());
        writer->Close();
        std::error_code ec;
        std::filesystem::rename(partial.Name, input.BackupFile, ec);
        if (ec)
            throw OperationError("Cannot rename \"" + partial.Name + "\" to \"" + input.BackupFile +
                                 "\": " + ec.message());
        partial.Keep = true;
        source.Close();

        f.Note("");
        f.Summary("Time sumary");
    });
}

} // namespace torvan
