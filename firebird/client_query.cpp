// Statements of the client layer: named parameters, reused message buffers, blobs and field values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "firebird/client.h"
#include "firebird/client_internal.h"

namespace torvan::fb {

using namespace Firebird;
using detail::Guard;
using detail::Status;

namespace {

// Upper bound for text bound as a VARCHAR parameter in BindText; a longer value for a non-blob
// parameter throws instead of being cut.
constexpr unsigned kMaxVarying = 32765;
// Size of the stack buffer ReadBlob fills per getSegment call and of each chunk WriteBlob hands to
// putSegment; a 70000-byte value is written as 32768 + 32768 + 4464 bytes.
constexpr unsigned kBlobSegment = 32768;
// Days from 17 November 1858 (Firebird's day zero) to 30 December 1899 (TDateTime's day zero).
constexpr int kIscDateDelta = 15018;

// Only a letter or underscore after ':' starts a named parameter, so a colon followed by a digit
// or another colon is copied as plain text.
bool IsIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// Also decides whether a 'q' begins a q'..' literal: a preceding identifier character makes the
// 'q' the end of a word, and the quote after it then opens an ordinary literal.
bool IsIdentChar(char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}

// Maps the opening delimiter of a q'..' literal to its closing one; any other character closes
// with itself, so q'!it's!' ends at "!'".
char ClosingQuote(char open) {
    switch (open) {
    case '(':
        return ')';
    case '{':
        return '}';
    case '[':
        return ']';
    case '<':
        return '>';
    default:
        return open;
    }
}

// Copies the statement text, replacing each ":NAME" (and keeping each "?") by a positional
// marker. Literals, quoted identifiers and comments are copied untouched.
void ParseParams(const std::string &sql, std::string &out, std::vector<std::string> &names) {
    // Both outputs are rebuilt from scratch, so a second SetSQL never keeps names of the previous
    // text.
    out.clear();
    names.clear();
    const size_t n = sql.size();
    size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        // Needs the quote and a delimiter character after the 'q' (i + 2 < n), and no identifier
        // character before it.
        if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'' &&
            (i == 0 || !IsIdentChar(sql[i - 1]))) {
            // Alternative string literal q'{...}'.
            const char close = ClosingQuote(sql[i + 2]);
            size_t j = i + 3;
            // Searches for the closing delimiter followed by a quote; quotes inside the literal
            // need no doubling. For "q'{a}'" j stops at 4 and becomes 6, so all six characters are
            // copied.
            while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\''))
                ++j;
            // An unterminated q-literal leaves j at n - 1; the cap at n copies the rest of the
            // text as literal, so no parameter is found after it.
            j = std::min(n, j + 2);
            out.append(sql, i, j - i);
            i = j;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            // Without a closing quote the loop runs to the end and the rest of the text is copied
            // unchanged.
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            out.append(sql, i, j - i);
            i = j;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            size_t j = sql.find('\n', i);
            j = j == std::string::npos ? n : j;
            out.append(sql, i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t j = sql.find("*/", i + 2);
            j = j == std::string::npos ? n : j + 2;
            out.append(sql, i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < n && IsIdentStart(sql[i + 1])) {
            size_t j = i + 1;
            while (j < n && IsIdentChar(sql[j]))
                ++j;
            names.push_back(sql.substr(i + 1, j - i - 1));
            out += '?';
            i = j;
        } else if (c == '?') {
            // An empty name keeps names aligned with the markers, so names[i] always belongs to
            // input i of the prepared statement.
            names.emplace_back();
            out += '?';
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
}

// Bytes a value takes in a message: VARCHAR carries a 2-byte length prefix, so VARCHAR(10)
// occupies 12. Relayout uses it to copy kept values.
unsigned DataSize(unsigned type, unsigned length) {
    return type == SQL_VARYING ? length + 2 : length;
}

// Exact text of an integer scaled by 10^scale, with no floating point involved.
std::string ScaledToText(int64_t value, int scale) {
    const bool negative = value < 0;
    // The magnitude is built through -(value + 1) + 1 in unsigned arithmetic, so INT64_MIN gives
    // 9223372036854775808 without signed overflow.
    uint64_t mag = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    std::string digits = std::to_string(mag);
    if (scale < 0) {
        const size_t frac = static_cast<size_t>(-scale);
        // Pads with zeros so one digit stays before the point: value 5, scale -3 becomes "0005"
        // and then "0.005"; -1250 with scale -2 becomes "-12.50".
        if (digits.size() <= frac)
            digits.insert(0, frac - digits.size() + 1, '0');
        digits.insert(digits.size() - frac, 1, '.');
    } else if (scale > 0) {
        // A positive scale appends zeros: 7 with scale 2 is "700".
        digits.append(static_cast<size_t>(scale), '0');
    }
    return negative ? "-" + digits : digits;
}

// std::to_chars without a format gives the shortest text that reads back as the same float or
// double; 64 characters hold any of them.
template <typename T> std::string ShortestText(T v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Zero-pads to width and never cuts: Pad(7, 2) is "07", Pad(12345, 4) stays "12345".
std::string Pad(unsigned v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

// Callers pass the type with the nullable bit already cleared; any code not listed becomes Other.
FieldType TypeOf(unsigned sqlType) {
    switch (sqlType) {
    case SQL_TEXT:
        return FieldType::Text;
    case SQL_VARYING:
        return FieldType::Varying;
    case SQL_SHORT:
        return FieldType::Short;
    case SQL_LONG:
        return FieldType::Long;
    case SQL_INT64:
        return FieldType::Int64;
    case SQL_FLOAT:
        return FieldType::Float;
    case SQL_DOUBLE:
        return FieldType::Double;
    case SQL_TYPE_DATE:
        return FieldType::Date;
    case SQL_TYPE_TIME:
        return FieldType::Time;
    case SQL_TIMESTAMP:
        return FieldType::Timestamp;
    case SQL_BLOB:
        return FieldType::Blob;
    case SQL_BOOLEAN:
        return FieldType::Boolean;
    default:
        return FieldType::Other;
    }
}

// Clears out, then appends segment after segment until getSegment reports RESULT_NO_DATA.
void ReadBlob(IAttachment *att, ITransaction *tra, ISC_QUAD id, std::string &out) {
    out.clear();
    Guard([&] {
        Status st;
        IBlob *blob = att->openBlob(&st, tra, &id, 0, nullptr);
        // A successful close ends the blob; when any call throws, the catch releases the interface
        // instead and rethrows, and Guard turns a Firebird exception into FbError.
        try {
            char buf[kBlobSegment];
            for (;;) {
                unsigned got = 0;
                const int r = blob->getSegment(&st, sizeof buf, buf, &got);
                if (r == IStatus::RESULT_NO_DATA)
                    break;
                out.append(buf, got);
            }
            blob->close(&st);
        } catch (...) {
            blob->release();
            throw;
        }
    });
}

// Creates a blob in the given transaction and returns its id; empty data writes no segment and
// yields an empty blob.
ISC_QUAD WriteBlob(IAttachment *att, ITransaction *tra, const std::string &data) {
    ISC_QUAD id{};
    Guard([&] {
        Status st;
        IBlob *blob = att->createBlob(&st, tra, &id, 0, nullptr);
        try {
            for (size_t pos = 0; pos < data.size(); pos += kBlobSegment) {
                const unsigned len = static_cast<unsigned>(std::min<size_t>(kBlobSegment, data.size() - pos));
                blob->putSegment(&st, len, data.data() + pos);
            }
            blob->close(&st);
        } catch (...) {
            blob->release();
            throw;
        }
    });
    return id;
}

} // namespace

// Statement state behind Query. Prepare fills stmt, the metadata and both buffers; Bind and
// Relayout keep inBuf and inMeta describing the same layout; DropHandles returns it all to the
// unprepared state.
struct Query::Impl {
    Database::Impl *db = nullptr;
    Transaction::Impl *tr = nullptr;
    // True: the text sent to the server is `prepared` with its '?' markers; false: `sql` goes
    // unchanged and names are not used.
    bool paramCheck = true;

    std::string sql;
    std::string prepared;
    std::vector<std::string> names;

    IStatement *stmt = nullptr;
    unsigned stmtType = 0;
    IResultSet *rs = nullptr;
    // active is set by Open; hasRow means outBuf holds a row whose fields may be read; eof starts
    // true so a query never opened reports Eof.
    bool active = false;
    bool hasRow = false;
    bool eof = true;

    // Input: the statement's own metadata and the one bound values are described by.
    struct Slot {
        // type to charSet describe the value bound now; offset and nullOffset locate it in inBuf
        // under inMeta.
        unsigned type = 0, length = 0, charSet = 0, offset = 0, nullOffset = 0;
        int subType = 0, scale = 0;
        // The decl fields come from the prepared statement and stay fixed after Prepare; Bind
        // never touches them.
        unsigned declType = 0; // the statement's type for this parameter
        int declSubType = 0;
        int declScale = 0;
        unsigned declCharSet = 0;
        std::string blob; // content of a blob parameter, written when the statement runs
    };
    // The statement's own input metadata, kept as the base for the builder in Relayout.
    IMessageMetadata *stmtIn = nullptr;
    // Describes inBuf as laid out now: at first the same object as stmtIn with its own reference,
    // later a metadata built by Relayout.
    IMessageMetadata *inMeta = nullptr;
    std::vector<unsigned char> inBuf;
    std::vector<Slot> in;

    struct Field {
        unsigned type = 0, length = 0, charSet = 0, offset = 0, nullOffset = 0;
        int subType = 0, scale = 0;
        std::string name;
    };
    IMessageMetadata *outMeta = nullptr;
    // Receives each fetched row, so every fetch overwrites the previous row's values.
    std::vector<unsigned char> outBuf;
    std::vector<Field> out;
    // Status of the per-row calls (fetch, execute), kept for the life of the query.
    Status hot;

    // Throws when the query has no database or the attachment has ended, which QueryForgetDatabase
    // causes.
    IAttachment *Att() const {
        if (!db || !db->att)
            throw FbError("Database not connected");
        return db->att;
    }
    // Starts the transaction through Ensure when it is not running, so reading a blob or preparing
    // begins a transaction on its own.
    ITransaction *Tra() const {
        if (!tr)
            throw FbError("Query has no transaction");
        return tr->Ensure();
    }

    // noexcept because the destructor and the transaction and attachment hooks call it; a failing
    // close falls back to releasing the interface, so rs is null either way and Eof turns true.
    void DropCursor() noexcept {
        if (rs) {
            try {
                Status st;
                rs->close(&st);
                rs = nullptr;
            } catch (...) {
                detail::ReleaseQuietly(rs);
            }
        }
        active = false;
        hasRow = false;
        eof = true;
    }

    // The cursor goes before the statement it belongs to; the cleared vectors and null stmt make
    // the next parameter access, Open or ExecSQL prepare again.
    void DropHandles() noexcept {
        DropCursor();
        detail::ReleaseQuietly(inMeta);
        detail::ReleaseQuietly(stmtIn);
        detail::ReleaseQuietly(outMeta);
        if (stmt) {
            try {
                Status st;
                stmt->free(&st);
                stmt = nullptr;
            } catch (...) {
                detail::ReleaseQuietly(stmt);
            }
        }
        in.clear();
        out.clear();
        inBuf.clear();
        outBuf.clear();
    }

    // Lazy: returns at once while a statement exists, so repeated calls cost nothing until
    // DropHandles.
    void Prepare() {
        if (stmt)
            return;
        IAttachment *att = Att();
        // Fetching the transaction first starts it, because prepare needs a running transaction.
        ITransaction *tra = Tra();
        const std::string &text = paramCheck ? prepared : sql;
        Guard([&] {
            Status st;
            // Prepared with SQL dialect 3 and metadata fetched in the same round trip.
            stmt = att->prepare(&st, tra, static_cast<unsigned>(text.size()), text.c_str(), 3,
                                IStatement::PREPARE_PREFETCH_METADATA);
            stmtType = stmt->getType(&st);
            stmtIn = stmt->getInputMetadata(&st);
            outMeta = stmt->getOutputMetadata(&st);

            const unsigned nIn = stmtIn->getCount(&st);
            in.assign(nIn, Slot{});
            for (unsigned i = 0; i < nIn; ++i) {
                Slot &s = in[i];
                // The & ~1u drops the nullable bit, so a nullable VARCHAR reports SQL_VARYING like
                // a NOT NULL one.
                s.type = s.declType = stmtIn->getType(&st, i) & ~1u;
                s.subType = s.declSubType = stmtIn->getSubType(&st, i);
                s.scale = s.declScale = stmtIn->getScale(&st, i);
                s.length = stmtIn->getLength(&st, i);
                s.charSet = s.declCharSet = stmtIn->getCharSet(&st, i);
                s.offset = stmtIn->getOffset(&st, i);
                s.nullOffset = stmtIn->getNullOffset(&st, i);
            }
            inMeta = stmtIn;
            // inMeta and stmtIn point to the same object here; the extra reference lets
            // DropHandles release each of them once.
            inMeta->addRef();
            inBuf.assign(stmtIn->getMessageLength(&st), 0);
            // Every parameter starts NULL, so a row that sets only some parameters sends NULL for
            // the rest.
            for (const Slot &s : in)
                SetNullFlag(s, true);

            const unsigned nOut = outMeta->getCount(&st);
            out.assign(nOut, Field{});
            for (unsigned i = 0; i < nOut; ++i) {
                Field &f = out[i];
                f.type = outMeta->getType(&st, i) & ~1u;
                f.subType = outMeta->getSubType(&st, i);
                f.scale = outMeta->getScale(&st, i);
                f.length = outMeta->getLength(&st, i);
                f.charSet = outMeta->getCharSet(&st, i);
                f.offset = outMeta->getOffset(&st, i);
                f.nullOffset = outMeta->getNullOffset(&st, i);
                f.name = outMeta->getAlias(&st, i);
            }
            outBuf.assign(outMeta->getMessageLength(&st), 0);
        });
        // With names parsed, their count must equal the server's inputs so that index i names the
        // right parameter; without the check the server's count alone rules.
        if (paramCheck && in.size() != names.size())
            throw FbError("Parameter count mismatch: the statement text names " +
                          std::to_string(names.size()) + " parameters, the server expects " +
                          std::to_string(in.size()));
    }

    // Writes the short null indicator: -1 for NULL, 0 for a value.
    void SetNullFlag(const Slot &s, bool null) {
        const short v = null ? -1 : 0;
        std::memcpy(inBuf.data() + s.nullOffset, &v, sizeof v);
    }

    // Prepares first so the slots exist; valid indexes run from 0 to in.size() - 1.
    Slot &CheckParam(int index) {
        Prepare();
        if (index < 0 || static_cast<size_t>(index) >= in.size())
            throw FbError("Parameter index out of range: " + std::to_string(index));
        return in[static_cast<size_t>(index)];
    }

    // Describes the parameter with the given type; rebuilds the input message only when the
    // description changes (in the data pump's loop it settles after the first row).
    unsigned char *Bind(int index, unsigned type, int subType, int scale, unsigned length, unsigned charSet) {
        // Any difference in the description triggers one Relayout; binding the same kind of value
        // again only writes the bytes.
        Slot &s = CheckParam(index);
        if (s.type != type || s.subType != subType || s.scale != scale || s.length != length ||
            s.charSet != charSet)
            Relayout(static_cast<size_t>(index), type, subType, scale, length, charSet);
        // Marks the value present; the caller writes its bytes at the returned pointer, which
        // stays valid until the next Relayout.
        SetNullFlag(s, false);
        return inBuf.data() + s.offset;
    }

    void Relayout(size_t changed, unsigned type, int subType, int scale, unsigned length, unsigned charSet) {
        // A copy of the slots before the change keeps the old offsets, needed to move values out
        // of the old buffer.
        std::vector<Slot> old = in;
        Slot &c = in[changed];
        c.type = type;
        c.subType = subType;
        c.scale = scale;
        c.length = length;
        c.charSet = charSet;
        Guard([&] {
            Status st;
            // A builder from the statement's metadata starts with its parameter count, and every
            // slot is set again in order.
            IMetadataBuilder *b = stmtIn->getBuilder(&st);
            IMessageMetadata *meta = nullptr;
            try {
                for (unsigned i = 0; i < in.size(); ++i) {
                    const Slot &s = in[i];
                    // The | 1u makes every parameter nullable, so each one keeps a null indicator
                    // in the new layout.
                    b->setType(&st, i, s.type | 1u);
                    b->setSubType(&st, i, s.subType);
                    b->setLength(&st, i, s.length);
                    b->setCharSet(&st, i, s.charSet);
                    b->setScale(&st, i, s.scale);
                }
                meta = b->getMetadata(&st);
                b->release();
            } catch (...) {
                b->release();
                throw;
            }
            try {
                std::vector<unsigned char> buf(meta->getMessageLength(&st), 0);
                for (unsigned i = 0; i < in.size(); ++i) {
                    Slot &s = in[i];
                    s.offset = meta->getOffset(&st, i);
                    s.nullOffset = meta->getNullOffset(&st, i);
                    // Null flags move for every slot, values only for unchanged ones; the changed
                    // slot's bytes stay zero for the caller to write. Unchanged slots keep their
                    // type and length, so DataSize is the same in both layouts.
                    std::memcpy(buf.data() + s.nullOffset, inBuf.data() + old[i].nullOffset, sizeof(short));
                    if (i != changed)
                        std::memcpy(buf.data() + s.offset, inBuf.data() + old[i].offset,
                                    DataSize(s.type, s.length));
                }
                inBuf.swap(buf);
            } catch (...) {
                meta->release();
                throw;
            }
            // The old metadata is released only after the new buffer is complete.
            inMeta->release();
            inMeta = meta;
        });
    }

    // A text value: a blob parameter takes it as blob content, any other one as VARCHAR in the
    // parameter's own character set (the server converts to the parameter's type).
    void BindText(int index, const char *data, size_t size) {
        // A blob parameter takes the text as content with its declared subtype and character set;
        // the content waits in s.blob for WritePendingBlobs and has no length limit here.
        Slot &s = CheckParam(index);
        if (s.declType == SQL_BLOB) {
            Bind(index, SQL_BLOB, s.declSubType, 0, sizeof(ISC_QUAD), s.declCharSet);
            s.blob.assign(data, size);
            return;
        }
        if (size > kMaxVarying)
            throw FbError("Text parameter longer than 32765 bytes");
        // CHAR and VARCHAR parameters receive the text in their declared character set; any other
        // type gets character set 0 and the server converts the text.
        const unsigned charSet = (s.declType == SQL_TEXT || s.declType == SQL_VARYING) ? s.declCharSet : 0;
        // Length is at least 1 even for an empty string.
        unsigned length = static_cast<unsigned>(std::max<size_t>(size, 1));
        // Keeps the larger length already bound, so "abcdef" then "ab" stays at length 6 without a
        // Relayout, while "abcdefgh" next grows it to 8 and relays once.
        if (s.type == SQL_VARYING && s.charSet == charSet)
            length = std::max(length, s.length);
        unsigned char *p = Bind(index, SQL_VARYING, 0, 0, length, charSet);
        // The 2-byte length prefix comes first, the bytes after it; the 32765 limit keeps size
        // within uint16_t.
        const uint16_t len = static_cast<uint16_t>(size);
        std::memcpy(p, &len, sizeof len);
        std::memcpy(p + 2, data, size);
    }

    // Every date and time value goes as a TIMESTAMP whatever the declared type; the server
    // converts it to DATE or TIME.
    void BindTimestamp(int index, ISC_DATE date, ISC_TIME time) {
        unsigned char *p = Bind(index, SQL_TIMESTAMP, 0, 0, sizeof(ISC_TIMESTAMP), 0);
        ISC_TIMESTAMP ts{date, time};
        std::memcpy(p, &ts, sizeof ts);
    }

    // Creates the blobs of blob parameters in the statement's transaction.
    void WritePendingBlobs() {
        for (Slot &s : in) {
            if (s.type != SQL_BLOB)
                continue;
            short null = 0;
            std::memcpy(&null, inBuf.data() + s.nullOffset, sizeof null);
            if (null)
                continue;
            const ISC_QUAD id = WriteBlob(Att(), Tra(), s.blob);
            std::memcpy(inBuf.data() + s.offset, &id, sizeof id);
        }
    }

    // Does not prepare: before Prepare out is empty and any index throws.
    const Field &CheckField(int index) const {
        if (index < 0 || static_cast<size_t>(index) >= out.size())
            throw FbError("Field index out of range: " + std::to_string(index));
        return out[static_cast<size_t>(index)];
    }
    const unsigned char *Data(const Field &f) const { return outBuf.data() + f.offset; }
    // With no current row every field reads as NULL, which the typed getters turn into "", 0 or
    // false.
    bool IsNull(const Field &f) const {
        if (!hasRow)
            return true;
        short v = 0;
        std::memcpy(&v, outBuf.data() + f.nullOffset, sizeof v);
        return v != 0;
    }
    // Copying through memcpy reads values at any offset of the message without an aligned access.
    template <typename T> T Get(const Field &f) const {
        T v{};
        std::memcpy(&v, Data(f), sizeof v);
        return v;
    }
    // Returns the stored integer without its scale; a NUMERIC(9,2) holding 12.50 gives 1250. Other
    // types give 0.
    int64_t IntValue(const Field &f) const {
        switch (f.type) {
        case SQL_SHORT:
            return Get<int16_t>(f);
        case SQL_LONG:
            return Get<int32_t>(f);
        case SQL_INT64:
            return Get<int64_t>(f);
        default:
            return 0;
        }
    }
    // VARCHAR yields exactly its length-prefixed bytes; CHAR yields the full declared byte length
    // with its padding.
    std::string TextValue(const Field &f) const {
        if (f.type == SQL_VARYING) {
            const uint16_t len = Get<uint16_t>(f);
            return std::string(reinterpret_cast<const char *>(Data(f)) + 2, len);
        }
        return std::string(reinterpret_cast<const char *>(Data(f)), f.length);
    }
    // DATE fills only the date parts, TIME only the time parts, TIMESTAMP both; the unused parts
    // stay 0. The fraction comes in 1/10000 s.
    FbTimestamp TimestampValue(const Field &f) const {
        FbTimestamp t;
        unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, fr = 0;
        if (f.type == SQL_TYPE_DATE || f.type == SQL_TIMESTAMP) {
            detail::Util()->decodeDate(Get<ISC_DATE>(f), &y, &mo, &d);
            t.year = static_cast<int>(y);
            t.month = static_cast<int>(mo);
            t.day = static_cast<int>(d);
        }
        if (f.type == SQL_TYPE_TIME || f.type == SQL_TIMESTAMP) {
            const ISC_TIME time =
                f.type == SQL_TIMESTAMP ? Get<ISC_TIMESTAMP>(f).timestamp_time : Get<ISC_TIME>(f);
            detail::Util()->decodeTime(time, &h, &mi, &s, &fr);
            t.hour = static_cast<int>(h);
            t.minute = static_cast<int>(mi);
            t.second = static_cast<int>(s);
            t.fraction = static_cast<int>(fr);
        }
        return t;
    }
};

void QueryDropCursor(Query::Impl *q) noexcept {
    q->DropCursor();
}
void QueryDropHandles(Query::Impl *q) noexcept {
    q->DropHandles();
}
// After the attachment ends the statement is gone too; with db cleared, any later Att() throws
// "Database not connected".
void QueryForgetDatabase(Query::Impl *q) noexcept {
    q->DropHandles();
    q->db = nullptr;
}
// A finished transaction ends the cursor but keeps the prepared statement; with tr cleared, Tra()
// then throws "Query has no transaction".
void QueryForgetTransaction(Query::Impl *q) noexcept {
    q->DropCursor();
    q->tr = nullptr;
}
Transaction::Impl *QueryTransaction(const Query::Impl *q) noexcept {
    return q->tr;
}

// Registers with the database so Database::Impl::Detach can reach this query and drop its handles
// first.
Query::Query(Database &db, Transaction &tr) : impl_(std::make_unique<Impl>()) {
    impl_->db = db.impl();
    impl_->tr = tr.impl();
    if (impl_->db)
        impl_->db->queries.push_back(impl_.get());
}

// Handles go first, then the query leaves the database's list so the database never calls into a
// freed Impl.
Query::~Query() {
    impl_->DropHandles();
    if (impl_->db) {
        auto &list = impl_->db->queries;
        list.erase(std::remove(list.begin(), list.end(), impl_.get()), list.end());
    }
}

// The statement is dropped, so the next access prepares the new text; names are parsed even when
// the check is off.
void Query::SetSQL(const std::string &sql) {
    impl_->DropHandles();
    impl_->sql = sql;
    ParseParams(sql, impl_->prepared, impl_->names);
}

const std::string &Query::SQL() const {
    return impl_->sql;
}

// Switching changes which text goes to the server, hence the drop and a fresh Prepare later.
void Query::SetParamCheck(bool check) {
    impl_->DropHandles();
    impl_->paramCheck = check;
}

void Query::Prepare() {
    impl_->Prepare();
}

int Query::ParamCount() const {
    // With the check on the count comes from the parsed text and needs no Prepare; with it off it
    // is the server's count, 0 until prepared.
    return static_cast<int>(impl_->paramCheck ? impl_->names.size() : impl_->in.size());
}

const std::string &Query::ParamName(int index) const {
    // A static empty string lets the reference outlive the call for "?" parameters, bad indexes
    // and an unchecked text.
    static const std::string none;
    if (!impl_->paramCheck || index < 0 || static_cast<size_t>(index) >= impl_->names.size())
        return none;
    return impl_->names[static_cast<size_t>(index)];
}

// The declared type, not the one Bind last used; a string bound to an INTEGER parameter still
// reports Long.
FieldType Query::ParamTypeOf(int index) const {
    return TypeOf(impl_->CheckParam(index).declType);
}

int Query::ParamScale(int index) const {
    return impl_->CheckParam(index).declScale;
}

// Only the null flag changes; the description stays, so binding the same kind of value later needs
// no Relayout.
void Query::ClearParam(int index) {
    impl_->SetNullFlag(impl_->CheckParam(index), true);
}

void Query::SetParamString(int index, const std::string &value) {
    impl_->BindText(index, value.data(), value.size());
}

// Same route as SetParamString: blob parameters store the bytes as content, others take them as
// VARCHAR.
void Query::SetParamBytes(int index, const std::string &bytes) {
    impl_->BindText(index, bytes.data(), bytes.size());
}

void Query::SetParamInt64(int index, int64_t value, int scale) {
    // The scale travels with the value: 1250 with scale -2 is sent as 12.50, and the server
    // converts to the declared type.
    unsigned char *p = impl_->Bind(index, SQL_INT64, 0, scale, sizeof value, 0);
    std::memcpy(p, &value, sizeof value);
}

void Query::SetParamDouble(int index, double value) {
    unsigned char *p = impl_->Bind(index, SQL_DOUBLE, 0, 0, sizeof value, 0);
    std::memcpy(p, &value, sizeof value);
}

void Query::SetParamBoolean(int index, bool value) {
    // A BOOLEAN value is one byte, 1 for true and 0 for false.
    unsigned char *p = impl_->Bind(index, SQL_BOOLEAN, 0, 0, 1, 0);
    *p = value ? 1 : 0;
}

void Query::SetParamDateTime(int index, TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    FbTimestamp t;
    t.year = p.year;
    t.month = p.month;
    t.day = p.day;
    t.hour = p.hour;
    t.minute = p.minute;
    t.second = p.second;
    // Milliseconds times 10 give the server's 1/10000 s units: 250 ms becomes 2500.
    t.fraction = p.msec * 10;
    SetParamTimestamp(index, t);
}

void Query::SetParamTimestamp(int index, const FbTimestamp &value) {
    IUtil *u = detail::Util();
    // IUtil encodes the parts into the server's date and time numbers.
    const ISC_DATE date = u->encodeDate(static_cast<unsigned>(value.year), static_cast<unsigned>(value.month),
                                        static_cast<unsigned>(value.day));
    const ISC_TIME time =
        u->encodeTime(static_cast<unsigned>(value.hour), static_cast<unsigned>(value.minute),
                      static_cast<unsigned>(value.second), static_cast<unsigned>(value.fraction));
    impl_->BindTimestamp(index, date, time);
}

void Query::SetParamDecimalText(int index, const std::string &text) {
    // Up to 18 digits travel as a scaled BIGINT; longer numbers go as text and the server converts
    // them itself; neither road passes through a double.
    size_t i = 0;
    bool negative = false;
    // Reads one optional sign; "+5" and "5" both bind as 5.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    uint64_t mag = 0;
    int digits = 0, frac = 0;
    // Empty text or a lone sign is invalid and goes the string route.
    bool point = false, valid = i < text.size();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            // Leading zeros are not counted as digits: for "0.05" only the 5 counts, with mag 5
            // and frac 2, so the value is 5 with scale -2.
            if (digits > 0 || c != '0')
                ++digits;
            mag = mag * 10 + static_cast<uint64_t>(c - '0');
            if (point)
                ++frac;
            // Stopping at the 19th significant digit leaves i short of the end, so the text goes
            // as a string; 18 digits always fit mag.
            if (digits > 18)
                break;
        } else {
            // Any other character, a second '.' or an exponent such as "1e5" sends the whole text
            // as a string for the server to convert.
            valid = false;
            break;
        }
    }
    if (valid && digits <= 18 && i == text.size()) {
        // "-12.5" ends with mag 125 and frac 1, so it binds as -125 with scale -1.
        const int64_t v = negative ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
        SetParamInt64(index, v, -frac);
        return;
    }
    SetParamString(index, text);
}

void Query::AssignParamFromField(int index, const Query &source, int field) {
    const Impl &src = *source.impl_;
    const Impl::Field &f = src.CheckField(field);
    // A NULL field clears the parameter and leaves its previous description in place.
    if (src.IsNull(f)) {
        ClearParam(index);
        return;
    }
    if (f.type == SQL_BLOB) {
        Impl::Slot &s = impl_->CheckParam(index);
        const bool declBlob = s.declType == SQL_BLOB;
        // A blob parameter keeps its declared subtype and character set; any other parameter takes
        // the field's, and the server converts.
        impl_->Bind(index, SQL_BLOB, declBlob ? s.declSubType : f.subType, 0, sizeof(ISC_QUAD),
                    declBlob ? s.declCharSet : f.charSet);
        // The content is read now in the source query's transaction and written as a new blob when
        // this query runs.
        ReadBlob(src.Att(), src.Tra(), src.Get<ISC_QUAD>(f), s.blob);
        return;
    }
    unsigned char *p = impl_->Bind(index, f.type, f.subType, f.scale, f.length, f.charSet);
    // VARCHAR copies the prefix plus the used bytes only; every other type copies its full length.
    const size_t size = f.type == SQL_VARYING ? 2u + src.Get<uint16_t>(f) : f.length;
    std::memcpy(p, src.Data(f), size);
}

// The order matters: the old cursor goes first, Prepare needs the transaction, blobs need the
// transaction before the cursor can refer to them, and the final Next fetches the first row or
// ends at Eof.
void Query::Open() {
    Impl &q = *impl_;
    q.DropCursor();
    q.Prepare();
    ITransaction *tra = q.Tra();
    q.WritePendingBlobs();
    Guard([&] {
        Status &st = q.hot; // reused: no allocation per row
        q.rs =
            q.stmt->openCursor(&st, tra, q.inMeta, q.inBuf.empty() ? nullptr : q.inBuf.data(), q.outMeta, 0);
    });
    q.active = true;
    // eof is cleared before Next so that Next alone decides it from the first fetch.
    q.eof = false;
    Next();
}

void Query::Next() {
    Impl &q = *impl_;
    // Without a cursor, before Open or after the last row, it only reports the end.
    if (!q.rs) {
        q.hasRow = false;
        q.eof = true;
        return;
    }
    Guard([&] {
        Status &st = q.hot; // reused: no allocation per row
        const int r = q.rs->fetchNext(&st, q.outBuf.data());
        if (r == IStatus::RESULT_OK) {
            q.hasRow = true;
        } else {
            q.hasRow = false;
            q.eof = true;
            // Ends the cursor at once so that a commit after the loop finds nothing open.
            q.rs->close(&st);
            q.rs = nullptr;
        }
    });
}

bool Query::Eof() const {
    return impl_->eof;
}

void Query::Close() {
    impl_->DropCursor();
}

// Same order as Open: prepare, transaction, pending blobs, then one execute.
void Query::ExecSQL() {
    Impl &q = *impl_;
    q.DropCursor();
    q.Prepare();
    ITransaction *tra = q.Tra();
    q.WritePendingBlobs();
    // Statements with output columns have their single row written straight into outBuf.
    const bool hasOutput = !q.out.empty();
    Guard([&] {
        Status &st = q.hot; // reused: no allocation per row
        q.stmt->execute(&st, tra, q.inMeta, q.inBuf.empty() ? nullptr : q.inBuf.data(),
                        hasOutput ? q.outMeta : nullptr, hasOutput ? q.outBuf.data() : nullptr);
    });
    // EXECUTE PROCEDURE and RETURNING leave their single row in the fields.
    q.hasRow = hasOutput;
}

// Set by Open and reset only by DropCursor; reaching the last row sets Eof but leaves Active true.
bool Query::Active() const {
    return impl_->active;
}

int Query::FieldCount() const {
    return static_cast<int>(impl_->out.size());
}

std::string Query::FieldName(int index) const {
    return impl_->CheckField(index).name;
}

FieldType Query::FieldTypeOf(int index) const {
    return TypeOf(impl_->CheckField(index).type);
}

int Query::FieldScale(int index) const {
    return impl_->CheckField(index).scale;
}

int Query::FieldSubType(int index) const {
    const Impl::Field &f = impl_->CheckField(index);
    // CHAR and VARCHAR report their character set here; other types their subtype.
    return (f.type == SQL_TEXT || f.type == SQL_VARYING) ? static_cast<int>(f.charSet) : f.subType;
}

int Query::FieldCharSet(int index) const {
    return static_cast<int>(impl_->CheckField(index).charSet);
}

int Query::FieldLength(int index) const {
    return static_cast<int>(impl_->CheckField(index).length);
}

bool Query::FieldIsNull(int index) const {
    return impl_->IsNull(impl_->CheckField(index));
}

// Blobs go through FieldBlob and are read in this query's transaction; a TIME of 13:05:07 and 250
// ms gives "13:05:07.2500".
std::string Query::FieldAsString(int index) const {
    const Impl &q = *impl_;
    const Impl::Field &f = q.CheckField(index);
    if (q.IsNull(f))
        return {};
    switch (f.type) {
    case SQL_TEXT:
    case SQL_VARYING:
        return q.TextValue(f);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return ScaledToText(q.IntValue(f), f.scale);
    case SQL_FLOAT:
        return ShortestText(q.Get<float>(f));
    case SQL_DOUBLE:
        return ShortestText(q.Get<double>(f));
    case SQL_BOOLEAN:
        return *q.Data(f) ? "TRUE" : "FALSE";
    case SQL_BLOB:
        return FieldBlob(index);
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP: {
        const FbTimestamp t = q.TimestampValue(f);
        const std::string date = Pad(static_cast<unsigned>(t.year), 4) + "-" +
                                 Pad(static_cast<unsigned>(t.month), 2) + "-" +
                                 Pad(static_cast<unsigned>(t.day), 2);
        const std::string time =
            Pad(static_cast<unsigned>(t.hour), 2) + ":" + Pad(static_cast<unsigned>(t.minute), 2) + ":" +
            Pad(static_cast<unsigned>(t.second), 2) + "." + Pad(static_cast<unsigned>(t.fraction), 4);
        if (f.type == SQL_TYPE_DATE)
            return date;
        if (f.type == SQL_TYPE_TIME)
            return time;
        return date + " " + time;
    }
    default:
        throw FbError("Field " + f.name + " has a type without a text form");
    }
}

// Points into outBuf: the next Next or Open overwrites what it shows.
std::string_view Query::FieldTextView(int index) const {
    const Impl &q = *impl_;
    const Impl::Field &f = q.CheckField(index);
    if (q.IsNull(f))
        return {};
    const char *data = reinterpret_cast<const char *>(q.Data(f));
    if (f.type == SQL_VARYING)
        return std::string_view(data + 2, q.Get<uint16_t>(f));
    if (f.type == SQL_TEXT)
        return std::string_view(data, f.length);
    throw FbError("Field " + f.name + " is not a text");
}

// Integer types come unscaled; floats round half away from zero through llround; text is trimmed
// and must be a whole integer, so "12.5" throws.
int64_t Query::FieldAsInt64(int index) const {
    const Impl &q = *impl_;
    const Impl::Field &f = q.CheckField(index);
    if (q.IsNull(f))
        return 0;
    switch (f.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return q.IntValue(f);
    case SQL_FLOAT:
        return std::llround(q.Get<float>(f));
    case SQL_DOUBLE:
        return std::llround(q.Get<double>(f));
    case SQL_BOOLEAN:
        return *q.Data(f) ? 1 : 0;
    case SQL_TEXT:
    case SQL_VARYING: {
        const std::string t = Trim(q.TextValue(f));
        int64_t v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size())
            throw FbError("'" + t + "' is not a valid integer value");
        return v;
    }
    default:
        throw FbError("Field " + f.name + " is not an integer");
    }
}

// Applies the scale: 1250 with scale -2 gives 12.5. Date and time fields give their TDateTime
// value.
double Query::FieldAsDouble(int index) const {
    const Impl &q = *impl_;
    const Impl::Field &f = q.CheckField(index);
    if (q.IsNull(f))
        return 0;
    switch (f.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return static_cast<double>(q.IntValue(f)) * std::pow(10.0, f.scale);
    case SQL_FLOAT:
        return q.Get<float>(f);
    case SQL_DOUBLE:
        return q.Get<double>(f);
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
        return FieldAsDateTime(index);
    case SQL_TEXT:
    case SQL_VARYING: {
        const std::string t = Trim(q.TextValue(f));
        double v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size())
            throw FbError("'" + t + "' is not a valid floating point value");
        return v;
    }
    default:
        throw FbError("Field " + f.name + " is not a number");
    }
}

TDateTime Query::FieldAsDateTime(int index) const {
    const Impl &q = *impl_;
    const Impl::Field &f = q.CheckField(index);
    if (q.IsNull(f))
        return 0;
    // Only DATE, TIME and TIMESTAMP are accepted; a text field throws here.
    if (f.type != SQL_TYPE_DATE && f.type != SQL_TYPE_TIME && f.type != SQL_TIMESTAMP)
        throw FbError("Field " + f.name + " is not a date or time");
    const FbTimestamp t = q.TimestampValue(f);
    DateTimeParts p;
    if (f.type != SQL_TYPE_TIME) {
        p.year = t.year;
        p.month = t.month;
        p.day = t.day;
    }
    p.hour = t.hour;
    p.minute = t.minute;
    p.second = t.second;
    // 1/10000 s become milliseconds by truncation: 2505 gives 250 ms.
    p.msec = t.fraction / 10;
    return EncodeDateTime(p);
}

FbTimestamp Query::FieldAsTimestamp(int index) const {
    const Impl &q = *impl_;
    const Impl::Field &f = q.CheckField(index);
    if (q.IsNull(f))
        return {};
    if (f.type != SQL_TYPE_DATE && f.type != SQL_TYPE_TIME && f.type != SQL_TIMESTAMP)
        throw FbError("Field " + f.name + " is not a date or time");
    return q.TimestampValue(f);
}

std::string Query::FieldBlob(int index) const {
    std::string out;
    FieldBlobInto(index, out);
    return out;
}

// Non-blob fields give their FieldAsString text; a blob is read in this query's transaction, which
// Tra() starts when needed.
void Query::FieldBlobInto(int index, std::string &out) const {
    const Impl &q = *impl_;
    const Impl::Field &f = q.CheckField(index);
    out.clear();
    if (q.IsNull(f))
        return;
    if (f.type != SQL_BLOB) {
        out = FieldAsString(index);
        return;
    }
    ReadBlob(q.Att(), q.Tra(), q.Get<ISC_QUAD>(f), out);
}

bool Query::FieldAsBoolean(int index) const {
    const Impl &q = *impl_;
    const Impl::Field &f = q.CheckField(index);
    if (q.IsNull(f))
        return false;
    if (f.type == SQL_BOOLEAN)
        return *q.Data(f) != 0;
    // Other types go through FieldAsInt64: text "1" is true, text "yes" throws, and 0.4 rounds to
    // 0 and reads false.
    return FieldAsInt64(index) != 0;
}

} // namespace torvan::fb
