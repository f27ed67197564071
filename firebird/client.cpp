// Thin C++ layer over the Firebird 3 OO API: status handling, attachments and transactions.
#include "client.h"

#include <algorithm>

#include "firebird/client_internal.h"

namespace torvan::fb {

namespace detail {

using namespace Firebird;

// Function-local statics are initialized once, on first use and thread-safely, so every caller
// shares one master interface.
IMaster *Master() {
    static IMaster *const master = fb_get_master_interface();
    return master;
}

IUtil *Util() {
    static IUtil *const util = Master()->getUtilInterface();
    return util;
}

IProvider *Provider() {
    // The dispatcher picks the remote provider for "host:path" and the embedded engine for a
    // bare local path, as firebird.conf's Providers list says.
    static IProvider *const provider = Master()->getDispatcher();
    return provider;
}

FbError ToFbError(IStatus *status) {
    std::string text(4096, '\0');
    // The status text is formatted into a 4096-byte buffer. The result is cut to the returned
    // length but never beyond the buffer, and then trailing line feeds and NULs are trimmed.
    const unsigned n = Util()->formatStatus(text.data(), static_cast<unsigned>(text.size()), status);
    text.resize(std::min<size_t>(n, text.size()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    const ISC_STATUS *errors = status->getErrors();
    const int sqlCode = static_cast<int>(isc_sqlcode(errors));
    // The GDS code is read only when the status vector starts with an isc_arg_gds entry; otherwise
    // it is 0.
    const int gds = (errors[0] == isc_arg_gds) ? static_cast<int>(errors[1]) : 0;
    if (text.empty())
        text = "Unknown Firebird error";
    return FbError(text, sqlCode, gds);
}

} // namespace detail

using namespace Firebird;
using detail::Guard;
using detail::Status;

namespace {

// Parameter lines name=value -> DPB tags.
void AddDpbLine(IXpbBuilder *dpb, Status &st, const std::string &line) {
    // A line without '=' uses the whole line as the name with an empty value, so "password" sets
    // an empty password.
    const auto eq = line.find('=');
    const std::string name = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (SameText(name, "user_name")) {
        dpb->insertString(&st, isc_dpb_user_name, value.c_str());
    } else if (SameText(name, "password")) {
        dpb->insertString(&st, isc_dpb_password, value.c_str());
    } else if (SameText(name, "lc_ctype")) {
        // An unknown character set leaves the connection in NONE, where every text passes as stored.
        if (!value.empty())
            dpb->insertString(&st, isc_dpb_lc_ctype, value.c_str());
    } else if (SameText(name, "force_write")) {
        // 0 or 1: switches the database's forced writes (owner or SYSDBA only).
        dpb->insertInt(&st, isc_dpb_force_write, value == "0" ? 0 : 1);
    } else if (SameText(name, "sql_role_name")) {
        dpb->insertString(&st, isc_dpb_sql_role_name, value.c_str());
    } else if (!Trim(line).empty()) {
        throw FbError("Unknown database parameter: " + name);
    }
}

// The erase-remove idiom removes every occurrence of item and keeps the order of the rest.
template <typename T> void Unregister(std::vector<T *> &list, T *item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

// ---- Database ---------------------------------------------------------------------------------

void Database::Impl::Detach() noexcept {
    // Query handles and transactions opened on the attachment are released first, and the
    // attachment is detached last. att is cleared only after a successful detach.
    for (Query::Impl *q : queries)
        QueryDropHandles(q);
    for (Transaction::Impl *t : transactions)
        t->RollbackQuietly();
    if (att) {
        try {
            Status st;
            att->detach(&st);
            att = nullptr;
        } catch (...) {
            // A broken connection cannot be detached cleanly; letting go of the handle is all
            // that is left to do.
            detail::ReleaseQuietly(att);
        }
    }
}

// The default transaction is built bound to this database, and its constructor adds it to
// impl_->transactions.
Database::Database() : impl_(std::make_unique<Impl>()) {
    impl_->defaultTransaction = std::make_unique<Transaction>(*this);
}

Database::~Database() {
    // A moved-from object has no Impl and has nothing to release.
    if (!impl_)
        return;
    impl_->Detach();
    // The connection is detached first. The default transaction's destructor then unregisters
    // itself, and any Transaction or Query objects still alive have their database pointer cleared
    // so they do not reach the freed Impl.
    impl_->defaultTransaction.reset();
    for (Transaction::Impl *t : impl_->transactions)
        t->db = nullptr;
    for (Query::Impl *q : impl_->queries)
        QueryForgetDatabase(q);
}

Database::Database(Database &&other) noexcept = default;

Database &Database::operator=(Database &&other) noexcept {
    if (this != &other) {
        // The old contents move into a local whose destructor detaches the old connection before
        // this object takes over other's Impl; self-assignment does nothing.
        Database dying(std::move(*this));
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void Database::Open() {
    if (!impl_)
        throw FbError("Database object has been moved from");
    // Opening an attached database is a no-op.
    if (impl_->att)
        return;
    Guard([&] {
        Status st;
        IXpbBuilder *dpb = detail::Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        try {
            dpb->insertTag(&st, isc_dpb_version1);
            for (const auto &line : Params)
                AddDpbLine(dpb, st, line);
            impl_->att = detail::Provider()->attachDatabase(&st, DatabaseName.c_str(),
                                                            dpb->getBufferLength(&st), dpb->getBuffer(&st));
        } catch (...) {
            // The parameter buffer is disposed of on both the failing path and the normal path.
            dpb->dispose();
            throw;
        }
        dpb->dispose();
    });
}

void Database::Close() {
    if (impl_)
        impl_->Detach();
}

bool Database::Connected() const {
    return impl_ && impl_->att;
}

void Database::CreateDatabase() {
    if (!impl_)
        throw FbError("Database object has been moved from");
    if (impl_->att)
        throw FbError("Database is already connected");
    // Single quotes are doubled for the SQL literal: a'b.fdb becomes 'a''b.fdb'.
    std::string quoted;
    for (char c : DatabaseName) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    std::string stmt = "CREATE DATABASE '" + quoted + "'";
    // Unlike Open, where each line becomes a parameter-buffer tag, here each Params line is
    // appended verbatim as SQL text, separated by spaces.
    for (const auto &line : Params)
        stmt += " " + line;
    Guard([&] {
        Status st;
        FB_BOOLEAN isCreate = 0;
        // The statement is run with SQL dialect 3, and isCreate reports whether the text really
        // was a CREATE DATABASE.
        IAttachment *att = detail::Util()->executeCreateDatabase(&st, static_cast<unsigned>(stmt.size()),
                                                                 stmt.c_str(), 3, &isCreate);
        if (!isCreate) {
            if (att)
                att->release();
            throw FbError("Not a CREATE DATABASE statement: " + stmt);
        }
        impl_->att = att;
    });
}

Transaction &Database::DefaultTransaction() {
    if (!impl_)
        throw FbError("Database object has been moved from");
    return *impl_->defaultTransaction;
}

// ---- Transaction ------------------------------------------------------------------------------

ITransaction *Transaction::Impl::Ensure() {
    // The transaction is started lazily on first need and reused while it is active.
    if (tra)
        return tra;
    if (!db || !db->att)
        throw FbError("Database not connected");
    // The parameters ask for a read-write transaction with concurrency isolation that waits on
    // lock conflicts.
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
    Guard([&] {
        Status st;
        tra = db->att->startTransaction(&st, sizeof tpb, tpb);
    });
    return tra;
}

void Transaction::Impl::DropCursors() noexcept {
    if (!db)
        return;
    // Only cursors of queries running under this transaction are dropped; other transactions'
    // queries keep theirs.
    for (Query::Impl *q : db->queries)
        if (QueryTransaction(q) == this)
            QueryDropCursor(q);
}

void Transaction::Impl::End(bool commit) {
    if (!tra)
        return;
    // Open cursors are dropped before the commit or rollback ends the transaction they belong to.
    DropCursors();
    Guard([&] {
        Status st;
        if (commit)
            tra->commit(&st);
        else
            tra->rollback(&st);
        // If commit or rollback throws, this line is not reached, so the transaction stays
        // recorded as active.
        tra = nullptr; // commit/rollback release the interface on success
    });
}

void Transaction::Impl::RollbackQuietly() noexcept {
    if (!tra)
        return;
    DropCursors();
    try {
        Status st;
        tra->rollback(&st);
        tra = nullptr;
    } catch (...) {
        // When rollback fails, the handle is only released.
        detail::ReleaseQuietly(tra);
    }
}

Transaction::Transaction(Database &db) : impl_(std::make_unique<Impl>()) {
    impl_->db = db.impl();
    // A moved-from Database yields a null Impl, so the transaction stays unregistered and Ensure
    // will refuse to start.
    if (impl_->db)
        impl_->db->transactions.push_back(impl_.get());
}

Transaction::~Transaction() {
    // An active transaction is rolled back on destruction, never committed.
    impl_->RollbackQuietly();
    if (impl_->db)
        Unregister(impl_->db->transactions, impl_.get());
    if (impl_->db)
        for (Query::Impl *q : impl_->db->queries)
            if (QueryTransaction(q) == impl_.get())
                QueryForgetTransaction(q);
}

void Transaction::StartTransaction() {
    // Unlike Ensure, which returns a running transaction, an explicit start on an active one is an
    // error.
    if (impl_->tra)
        throw FbError("Transaction is already active");
    impl_->Ensure();
}

void Transaction::Commit() {
    impl_->End(true);
}
void Transaction::Rollback() {
    impl_->End(false);
}
bool Transaction::Active() const {
    return impl_->tra != nullptr;
}

void SetForcedWrites(const std::string &databaseName, const std::vector<std::string> &loginParams, bool on) {
    Database db;
    db.DatabaseName = databaseName;
    db.Params = loginParams;
    // The parameter is appended to a copy of the login parameters; attaching with it applies the
    // setting, and the connection is then closed right away.
    db.Params.push_back(on ? "force_write=1" : "force_write=0");
    db.Open();
    db.Close();
}

} // namespace torvan::fb
