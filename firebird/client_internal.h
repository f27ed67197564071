// Shared internals of the client layer: the master interface, status handling and handle bookkeeping.
#pragma once

#include <firebird/Interface.h>
#include <ibase.h>

#include <string>
#include <vector>

#include "firebird/client.h"

namespace torvan::fb::detail {

Firebird::IMaster *Master();
Firebird::IUtil *Util();
Firebird::IProvider *Provider();

// A status wrapper that returns its status object on every path.
class Status {
public:
    Status() : wrapper_(Master()->getStatus()) {}
    ~Status() { wrapper_.dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;
    Firebird::ThrowStatusWrapper *operator&() { return &wrapper_; }
    Firebird::ThrowStatusWrapper *get() { return &wrapper_; }

private:
    Firebird::ThrowStatusWrapper wrapper_;
};

// The full text of a status vector (one line per message) and its codes.
FbError ToFbError(Firebird::IStatus *status);

// Runs body and turns a Firebird exception into FbError.
template <typename F> auto Guard(F &&body) -> decltype(body()) {
    try {
        return body();
    } catch (const Firebird::FbException &e) {
        throw ToFbError(e.getStatus());
    }
}

// Releases an interface without letting anything escape (destructors, clean-up paths).
template <typename T> void ReleaseQuietly(T *&ref) {
    if (!ref)
        return;
    ref->release();
    ref = nullptr;
}

} // namespace torvan::fb::detail

namespace torvan::fb {

struct Database::Impl {
    Firebird::IAttachment *att = nullptr;
    std::unique_ptr<Transaction> defaultTransaction;
    // Children that must let go of their handles when the attachment ends.
    std::vector<Transaction::Impl *> transactions;
    std::vector<Query::Impl *> queries;

    void Detach() noexcept;
};

struct Transaction::Impl {
    Database::Impl *db = nullptr;
    Firebird::ITransaction *tra = nullptr;

    // Starts when not running; throws when the database is not connected.
    Firebird::ITransaction *Ensure();
    // Drops every open cursor of queries running in this transaction (the end of a transaction
    // ends them on the server).
    void DropCursors() noexcept;
    void End(bool commit);
    void RollbackQuietly() noexcept;
};

// Hooks of the query implementation used by the attachment and transaction bookkeeping.
void QueryDropCursor(Query::Impl *q) noexcept;  // closes an open cursor
void QueryDropHandles(Query::Impl *q) noexcept; // cursor, statement and pending blobs
void QueryForgetDatabase(Query::Impl *q) noexcept;
void QueryForgetTransaction(Query::Impl *q) noexcept;
Transaction::Impl *QueryTransaction(const Query::Impl *q) noexcept;

} // namespace torvan::fb
