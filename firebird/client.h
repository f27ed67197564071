// Thin C++ layer over the Firebird 3 OO API: attachments, transactions, statements, blobs and
// the backup, restore and server-properties services. Move-only handles, released on destruction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.h"
#include "app/util.h"
#include "firebird/login.h"

namespace torvan::fb {

// A Firebird error: the full formatted status vector and the SQL code.
class FbError : public OperationError {
public:
    FbError(const std::string &message, int sqlCode = 0, int gdsCode = 0)
        : OperationError(message), SqlCode(sqlCode), GdsCode(gdsCode) {}
    int SqlCode;
    int GdsCode; // first isc_ error code of the status vector, 0 when none
};

// Column types as the client library delivers them (SQL_xxx without the nullable bit).
enum class FieldType {
    Text,
    Varying,
    Short,
    Long,
    Int64,
    Float,
    Double,
    Date,
    Time,
    Timestamp,
    Blob,
    Boolean,
    Other
};

// A date, a time or a timestamp with the server's own resolution (1/10000 s).
struct FbTimestamp {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, fraction = 0; // fraction in 1/10000 s
};

class Transaction;

// Database connection (IBDatabase1, IBDatabase2).
class Database {
public:
    Database();
    ~Database();
    Database(Database &&) noexcept;
    Database &operator=(Database &&) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Server prefix and path ("host:/path" or "/path").
    std::string DatabaseName;
    // name=value lines: user_name, password, lc_ctype, sql_role_name, force_write (0 or 1). For
    // CreateDatabase the lines are statement text appended to "CREATE DATABASE '<name>' ".
    std::vector<std::string> Params;

    void Open();
    void Close(); // rolls back an active transaction; never throws
    bool Connected() const;
    // Runs "CREATE DATABASE '" + DatabaseName + "' " + Params joined with blanks, and stays attached.
    void CreateDatabase();
    // The default transaction of this connection (started by the first statement).
    Transaction &DefaultTransaction();

    struct Impl;
    Impl *impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// Switches a database's forced writes through one attachment of its own (owner or SYSDBA only).
// loginParams: the user_name and password lines.
void SetForcedWrites(const std::string &databaseName, const std::vector<std::string> &loginParams, bool on);

// Transaction (IBTransaction1, IBTransaction2): started by the first statement, active until Commit.
class Transaction {
public:
    explicit Transaction(Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void StartTransaction();
    void Commit();
    void Rollback();
    bool Active() const;

    struct Impl;
    Impl *impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// Query (IBQuery1..3): forward-only statement with named parameters ":NAME" parsed from the text.
class Query {
public:
    Query(Database &db, Transaction &tr);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    // Sets the statement text; closes an open cursor. Parameter names are parsed from it
    // (string literals, q'..' literals, quoted identifiers and comments are skipped). Each
    // ":NAME" and each "?" is one parameter, in order of appearance; a name used twice is two
    // parameters.
    void SetSQL(const std::string &sql);
    const std::string &SQL() const;
    // Off: the text goes to the server unchanged (for PSQL bodies whose ":var" are not parameters).
    void SetParamCheck(bool check);
    // Prepares now (otherwise the first parameter access, Open or ExecSQL does); starts the transaction.
    void Prepare();

    // Parameters, by index in order of appearance. Parameters start NULL; a value stays until
    // it is replaced (rows of an insert loop only set what changes).
    int ParamCount() const;
    const std::string &ParamName(int index) const; // "" for a "?" parameter
    void ClearParam(int index);                    // NULL
    // The type the statement declares for a parameter (what the server expects).
    FieldType ParamTypeOf(int index) const;
    int ParamScale(int index) const; // declared scale: 0 or negative for NUMERIC/DECIMAL
    void SetParamString(int index, const std::string &value);
    void SetParamBytes(int index, const std::string &bytes); // blobs and binary text
    void SetParamBoolean(int index, bool value);
    void SetParamInt64(int index, int64_t value, int scale = 0);
    void SetParamDouble(int index, double value);
    void SetParamDateTime(int index, TDateTime value);
    void SetParamTimestamp(int index, const FbTimestamp &value);
    // Exact decimal text such as "-12.5" or "123456789012345678"; bound without a double.
    void SetParamDecimalText(int index, const std::string &text);
    // The parameter takes the field's raw value and type (no conversion on the client; a blob
    // is copied into a new blob of this query's connection). NULL stays NULL.
    void AssignParamFromField(int index, const Query &source, int field);

    void Open(); // executes a select and positions on the first row (Eof when none)
    void Next(); // steps to the next row
    bool Eof() const;
    void Close();   // closes the cursor, keeps the text
    void ExecSQL(); // executes a statement that returns no cursor
    bool Active() const;

    // Fields of the current row.
    int FieldCount() const;
    std::string FieldName(int index) const; // alias as the server reports it
    FieldType FieldTypeOf(int index) const;
    int FieldScale(int index) const;   // 0 or negative for NUMERIC/DECIMAL
    int FieldSubType(int index) const; // blob subtype, text charset id for CHAR/VARCHAR
    int FieldCharSet(int index) const; // character set id (text and text blobs)
    int FieldLength(int index) const;  // bytes in the message (CHAR/VARCHAR: maximum)
    // Reading a field with no current row gives NULL.
    bool FieldIsNull(int index) const;
    // Text form; CHAR keeps its trailing blanks; numbers exact with their scale ("-12.50"),
    // floats shortest round-trip; DATE "YYYY-MM-DD", TIME "HH:MM:SS.ffff", TIMESTAMP both
    // with a blank between; BOOLEAN "TRUE"/"FALSE"; a blob its content; NULL "".
    std::string FieldAsString(int index) const;
    // CHAR/VARCHAR bytes straight from the row buffer (CHAR with its padding), valid until the
    // next row; no copy. Empty for NULL.
    std::string_view FieldTextView(int index) const;
    int64_t FieldAsInt64(int index) const; // unscaled value of integer types
    double FieldAsDouble(int index) const; // numeric value, scale applied
    TDateTime FieldAsDateTime(int index) const;
    FbTimestamp FieldAsTimestamp(int index) const;
    std::string FieldBlob(int index) const;                // whole blob content (bytes)
    void FieldBlobInto(int index, std::string &out) const; // same, into a reused buffer
    bool FieldAsBoolean(int index) const;

    struct Impl;
    Impl *impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// Common service settings (backup, restore, server properties).
struct ServiceLogin {
    std::string ServerName; // server text as typed, without colon; empty for local
    TProtocol Protocol = TProtocol::Local;
    std::vector<std::string> Params; // "user_name=...", "password=..."
};

// One Services API attachment with verbose line reading.
//
// How a failed run reaches the caller:
//  - ServiceStart throws FbError when the server refuses the start (wrong file, bad option...).
//  - GetNextLine returns the verbose lines one by one, failure lines included, so the caller
//    logs them as usual. When the run has ended in failure, the call that reaches the end throws
//    FbError instead of returning: with the server's error status when it sent one, otherwise
//    with the failure lines ("gbak: ERROR:...", "Database is not online due to failure to
//    activate one or more indices.") joined by "\n" (Firebird 3 ends such a restore without an
//    error status). Eof() is true from then on, and Failed()/FailureText() tell the same.
//  After the last line of a good run, one more call returns "" and sets Eof(). So the plain
//  loop `while (!svc.Eof()) { auto l = svc.GetNextLine(); if (!svc.Eof()) host.Log(l, true); }`
//  ends by an exception for every failed run and normally for every successful one.
//  - ServiceStart while attached with other login settings than Login throws
//    "Cannot perform operation -- service is attached" (see ServiceStartWithRetry).
//  - ServiceStart attaches when not attached.
class ServiceBase {
public:
    ServiceBase();
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase &) = delete;
    ServiceBase &operator=(const ServiceBase &) = delete;

    ServiceLogin Login;

    void SetActive(bool active); // attach / detach
    bool Active() const;
    void Detach(); // never throws
    bool IsServiceRunning();
    // Verbose output, one line per call, until Eof.
    std::string GetNextLine();
    bool Eof() const;
    // True when the finished run reported a failure (an error status while reading, or
    // "gbak: ERROR:" lines / a database left offline in the verbose output).
    bool Failed() const;
    const std::string &FailureText() const;

    struct Impl;

protected:
    // Attaches when needed and starts the action that fill writes (builder: IXpbBuilder*,
    // status: ThrowStatusWrapper*; kept opaque so that this header needs no Firebird header).
    // Starts an action on the attachment. `database` is the database the run works on: after a
    // run through the embedded engine, detaching attaches it once more (see Impl::Detach).
    void StartAction(const std::string &database,
                     const std::function<void(void *builder, void *status)> &fill);
    std::unique_ptr<Impl> impl_;
};

class BackupService : public ServiceBase {
public:
    std::string DatabaseName;
    std::vector<std::string> BackupFile;
    // Option words: "IgnoreChecksums", "IgnoreLimbo", "MetadataOnly", "NoGarbageCollection",
    // "OldMetadataDesc", "NonTransportable", "ConvertExtTables".
    std::vector<std::string> Options;
    void ServiceStart();
};

class RestoreService : public ServiceBase {
public:
    std::vector<std::string> DatabaseName;
    std::vector<std::string> BackupFile;
    // Option words: "DeactivateIndexes", "NoShadow", "NoValidityCheck", "OneRelationAtATime",
    // "Replace", "CreateNewDB", "UseAllSpace", "ValidationCheck". "ValidationCheck" asks for the
    // constraint checks a restore makes anyway (no flag of its own); given together with
    // "NoValidityCheck" it wins. An unknown word makes ServiceStart throw.
    std::vector<std::string> Options;
    int PageSize = 0; // 0: the server's choice
    void ServiceStart();
};

class ServerProperties : public ServiceBase {
public:
    // Attaches when needed and reads implementation and version.
    void FetchVersionInfo();
    std::string ServerImplementation;
    std::string ServerVersion;
};

} // namespace torvan::fb
