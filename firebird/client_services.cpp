// Services of the client layer: backup, restore and server properties over the service manager.
#include <algorithm>

#include "firebird/client.h"
#include "firebird/client_internal.h"

namespace torvan::fb {

using namespace Firebird;
using detail::Guard;
using detail::Status;

namespace {

// The lines by which gbak reports, in its verbose output, a run that went wrong. A restore that
// cannot activate an index ends its service run without an error status, so these lines are the
// only sign of the failure.
bool IsFailureLine(const std::string &line) {
    // The first two texts count only at the start of the line, while the index-activation message
    // counts anywhere in it.
    return StartsText("gbak: ERROR:", line) ||
           StartsText("gbak:Exiting before completion due to errors", line) ||
           line.find("Database is not online due to failure to activate one or more indices.") !=
               std::string::npos;
}

// Reads a two-byte little-endian length from an info answer, so bytes 0x05 0x01 give 5 + 256 =
// 261; the caller must make sure two bytes are left.
unsigned ReadLength(const unsigned char *p) {
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
}

// The parameter lists are compared as whole vectors, so the same lines in another order count as a
// different login, and StartAction will then refuse to reuse the attachment.
bool SameLogin(const ServiceLogin &a, const ServiceLogin &b) {
    return a.ServerName == b.ServerName && a.Protocol == b.Protocol && a.Params == b.Params;
}

// Words are matched exactly against this fixed set; an unknown word throws, and because
// ServiceStart collects the flags first, that happens before any attach or start.
unsigned BackupFlag(const std::string &word) {
    if (word == "IgnoreChecksums")
        return isc_spb_bkp_ignore_checksums;
    if (word == "IgnoreLimbo")
        return isc_spb_bkp_ignore_limbo;
    if (word == "MetadataOnly")
        return isc_spb_bkp_metadata_only;
    if (word == "NoGarbageCollection")
        return isc_spb_bkp_no_garbage_collect;
    if (word == "OldMetadataDesc")
        return isc_spb_bkp_old_descriptions;
    if (word == "NonTransportable")
        return isc_spb_bkp_non_transportable;
    if (word == "ConvertExtTables")
        return isc_spb_bkp_convert;
    throw FbError("Unknown backup option: " + word);
}

// ValidationCheck adds nothing to the OR here; RestoreService::ServiceStart looks for that word
// separately to clear the no-validity bit.
unsigned RestoreFlag(const std::string &word) {
    if (word == "DeactivateIndexes")
        return isc_spb_res_deactivate_idx;
    if (word == "NoShadow")
        return isc_spb_res_no_shadow;
    if (word == "NoValidityCheck")
        return isc_spb_res_no_validity;
    if (word == "OneRelationAtATime")
        return isc_spb_res_one_at_a_time;
    if (word == "Replace")
        return isc_spb_res_replace;
    if (word == "CreateNewDB")
        return isc_spb_res_create;
    if (word == "UseAllSpace")
        return isc_spb_res_use_all_space;
    if (word == "ValidationCheck")
        return 0; // checking constraints is what a restore does anyway
    throw FbError("Unknown restore option: " + word);
}

// Builds a service parameter block and hands it to use(); the builder is disposed on every path.
template <typename Fill, typename Use> void WithSpb(unsigned kind, Fill &&fill, Use &&use) {
    Guard([&] {
        Status st;
        IXpbBuilder *spb = detail::Util()->getXpbBuilder(&st, kind, nullptr, 0);
        try {
            // If fill throws, for example on an unknown parameter, the catch disposes the builder
            // before rethrowing; use reads the builder's own buffer, so it must be done with it
            // before the dispose that follows.
            fill(spb, st);
            use(spb->getBufferLength(&st), spb->getBuffer(&st));
        } catch (...) {
            spb->dispose();
            throw;
        }
        spb->dispose();
    });
}

} // namespace

// The service attachment and the state of the current run: eof stays true until a start succeeds,
// failed and failureText are gathered by GetNextLine, and settleDatabase is set by StartAction for
// local runs and used up by Settle when detaching.
struct ServiceBase::Impl {
    IService *svc = nullptr;
    ServiceLogin attachedWith;
    bool eof = true;
    bool failed = false;
    std::string settleDatabase; // database of a run started through the embedded engine
    std::string failureText;

    void Attach(const ServiceLogin &login) {
        // Over TCP the server name is prefixed, so server "db1" gives "db1:service_mgr"; any other
        // protocol uses the bare name.
        const std::string name =
            login.Protocol == TProtocol::TCP ? login.ServerName + ":service_mgr" : "service_mgr";
        WithSpb(
            IXpbBuilder::SPB_ATTACH,
            [&](IXpbBuilder *spb, Status &st) {
                // Each line is "key=value", so "user_name=SYSDBA" gives key user_name and value
                // SYSDBA; a line without '=' is all key with an empty value, blank lines are
                // skipped, and any other key throws before the attach.
                for (const auto &line : login.Params) {
                    const auto eq = line.find('=');
                    const std::string key = line.substr(0, eq);
                    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
                    if (SameText(key, "user_name"))
                        spb->insertString(&st, isc_spb_user_name, value.c_str());
                    else if (SameText(key, "password"))
                        spb->insertString(&st, isc_spb_password, value.c_str());
                    else if (!Trim(line).empty())
                        throw FbError("Unknown service parameter: " + key);
                }
            },
            [&](unsigned len, const unsigned char *buf) {
                Status st;
                svc = detail::Provider()->attachServiceManager(&st, name.c_str(), len, buf);
            });
        // Kept so that StartAction can compare later logins with it and Settle can open the
        // database with the same parameters.
        attachedWith = login;
    }

    // Cannot throw: if detach fails, the interface is released quietly instead, and in either case
    // eof is set and a pending settle runs after the service is gone.
    void Detach() noexcept {
        if (!svc)
            return;
        try {
            Status st;
            svc->detach(&st);
            svc = nullptr;
        } catch (...) {
            detail::ReleaseQuietly(svc);
        }
        eof = true;
        Settle();
    }

    // After a service run through the embedded engine, one ordinary attachment of the database
    // the run worked on. Without it the engine leaves that database to a thread of its own, and a
    // program that ends soon afterwards crashes on its way out (the same happens to gbak -se).
    // Errors are ignored: a database that cannot be opened has nothing to settle.
    void Settle() noexcept {
        if (settleDatabase.empty())
            return;
        // The moved-from string is cleared explicitly so the settle runs once per run, even if
        // opening the database throws.
        const std::string database = std::move(settleDatabase);
        settleDatabase.clear();
        try {
            Database db;
            db.DatabaseName = database;
            // The database is opened with the service's own login lines.
            db.Params = attachedWith.Params;
            db.Open();
            db.Close();
        } catch (...) {
        }
    }

    // One info request; returns the filled part of the answer.
    std::vector<unsigned char> Query(const std::vector<unsigned char> &items) {
        if (!svc)
            throw FbError("Service is not attached");
        // The whole 65535-byte buffer is returned; callers walk it until isc_info_end or until
        // they run out of bytes.
        std::vector<unsigned char> buf(65535);
        Guard([&] {
            Status st;
            svc->query(&st, 0, nullptr, static_cast<unsigned>(items.size()), items.data(),
                       static_cast<unsigned>(buf.size()), buf.data());
        });
        return buf;
    }

    // Texts are joined with newlines, so a gbak error line followed by the exiting line yields
    // both lines in one text.
    void NoteFailure(const std::string &text) {
        failed = true;
        if (!failureText.empty())
            failureText += "\n";
        failureText += text;
    }
};

ServiceBase::ServiceBase() : impl_(std::make_unique<Impl>()) {}

ServiceBase::~ServiceBase() {
    // Detaching here also runs any pending settle of a local run.
    impl_->Detach();
}

// Activating only attaches when nothing is attached, so an existing attachment is kept even if
// Login has changed since.
void ServiceBase::SetActive(bool active) {
    if (!active) {
        Detach();
        return;
    }
    if (!impl_->svc)
        impl_->Attach(Login);
}

bool ServiceBase::Active() const {
    return impl_->svc != nullptr;
}

void ServiceBase::Detach() {
    impl_->Detach();
}

bool ServiceBase::IsServiceRunning() {
    if (!impl_->svc)
        return false;
    const auto buf = impl_->Query({isc_info_svc_running});
    if (buf[0] != isc_info_svc_running)
        return false;
    // The running item is the tag followed by a four-byte little-endian integer; bytes 01 00 00 00
    // give 1, which means a run is in progress.
    const unsigned v = buf[1] | (buf[2] << 8) | (buf[3] << 16) | (static_cast<unsigned>(buf[4]) << 24);
    return v != 0;
}

std::string ServiceBase::GetNextLine() {
    Impl &s = *impl_;
    if (s.eof)
        return {};
    std::vector<unsigned char> buf;
    try {
        buf = s.Query({isc_info_svc_line});
    } catch (const FbError &e) {
        // The server reports a failed run as the error status of the next request.
        s.eof = true;
        s.NoteFailure(e.what());
        throw;
    }
    std::string line;
    bool end = true;
    // Each line cluster carries a two-byte length that is clamped to the bytes left in the buffer;
    // a zero length marks the end of output.
    for (size_t p = 0; p < buf.size() && buf[p] != isc_info_end;) {
        const unsigned char tag = buf[p++];
        if (tag == isc_info_svc_line && p + 2 <= buf.size()) {
            const unsigned len =
                std::min<unsigned>(ReadLength(&buf[p]), static_cast<unsigned>(buf.size() - p - 2));
            line.assign(reinterpret_cast<const char *>(&buf[p + 2]), len);
            p += 2 + len;
            end = len == 0;
        } else if (tag == isc_info_truncated || tag == isc_info_data_not_ready) {
            end = false;
        } else {
            break;
        }
    }
    // At the end of output, any failure noted along the way is thrown as one error, even though
    // the server's own status was clean.
    if (end) {
        s.eof = true;
        if (s.failed)
            throw FbError(s.failureText);
        return {};
    }
    // Failure lines are recorded but still handed back to the caller like any other line.
    if (IsFailureLine(line))
        s.NoteFailure(line);
    return line;
}

bool ServiceBase::Eof() const {
    return impl_->eof;
}
bool ServiceBase::Failed() const {
    return impl_->failed;
}
const std::string &ServiceBase::FailureText() const {
    return impl_->failureText;
}

void ServiceBase::StartAction(const std::string &database,
                              const std::function<void(void *builder, void *status)> &fill) {
    Impl &s = *impl_;
    // Gives the error text that TestCannotPerformOperation recognises, which lets
    // ServiceStartWithRetry detach, attach again and retry.
    if (s.svc && !SameLogin(s.attachedWith, Login))
        throw FbError("Cannot perform operation -- service is attached");
    if (!s.svc)
        s.Attach(Login);
    // Failure state belongs to one run, so it is reset before each start.
    s.failed = false;
    s.failureText.clear();
    WithSpb(
        IXpbBuilder::SPB_START, [&](IXpbBuilder *spb, Status &st) { fill(spb, &st); },
        [&](unsigned len, const unsigned char *buf) {
            Status st;
            s.svc->start(&st, len, buf);
        });
    // Set only after start returns, so a start that throws leaves GetNextLine returning nothing.
    s.eof = false;
    // Only runs through the local engine need the settle attachment on detach.
    if (s.attachedWith.Protocol == TProtocol::Local)
        s.settleDatabase = database;
}

void BackupService::ServiceStart() {
    // All option words are turned into flags before anything is attached.
    unsigned flags = 0;
    for (const auto &w : Options)
        flags |= BackupFlag(w);
    StartAction(DatabaseName, [&](void *b, void *status) {
        auto *spb = static_cast<IXpbBuilder *>(b);
        auto *st = static_cast<ThrowStatusWrapper *>(status);
        spb->insertTag(st, isc_action_svc_backup);
        spb->insertString(st, isc_spb_dbname, DatabaseName.c_str());
        for (const auto &f : BackupFile)
            spb->insertString(st, isc_spb_bkp_file, f.c_str());
        // Verbose output is what GetNextLine scans for failure lines.
        spb->insertTag(st, isc_spb_verbose);
        spb->insertInt(st, isc_spb_options, static_cast<int>(flags));
    });
}

void RestoreService::ServiceStart() {
    unsigned flags = 0;
    bool validate = false;
    for (const auto &w : Options) {
        flags |= RestoreFlag(w);
        validate = validate || w == "ValidationCheck";
    }
    // Asking for the check wins over switching it off.
    if (validate)
        flags &= ~static_cast<unsigned>(isc_spb_res_no_validity);
    // The first database name is the one settled afterwards; with no names, the settle is skipped.
    StartAction(DatabaseName.empty() ? std::string() : DatabaseName.front(), [&](void *b, void *status) {
        auto *spb = static_cast<IXpbBuilder *>(b);
        auto *st = static_cast<ThrowStatusWrapper *>(status);
        spb->insertTag(st, isc_action_svc_restore);
        for (const auto &f : BackupFile)
            spb->insertString(st, isc_spb_bkp_file, f.c_str());
        for (const auto &d : DatabaseName)
            spb->insertString(st, isc_spb_dbname, d.c_str());
        spb->insertTag(st, isc_spb_verbose);
        // A page size is sent only when positive, otherwise the server's choice stands.
        if (PageSize > 0)
            spb->insertInt(st, isc_spb_res_page_size, PageSize);
        spb->insertInt(st, isc_spb_options, static_cast<int>(flags));
    });
}

void ServerProperties::FetchVersionInfo() {
    if (!impl_->svc)
        impl_->Attach(Login);
    const auto buf = impl_->Query({isc_info_svc_server_version, isc_info_svc_implementation});
    for (size_t p = 0; p < buf.size() && buf[p] != isc_info_end;) {
        const unsigned char tag = buf[p++];
        // Only the two requested string items are read; any other tag, or a length that does not
        // fit, ends the walk.
        if ((tag != isc_info_svc_server_version && tag != isc_info_svc_implementation) || p + 2 > buf.size())
            break;
        const unsigned len =
            std::min<unsigned>(ReadLength(&buf[p]), static_cast<unsigned>(buf.size() - p - 2));
        std::string text(reinterpret_cast<const char *>(&buf[p + 2]), len);
        p += 2 + len;
        (tag == isc_info_svc_server_version ? ServerVersion : ServerImplementation) = std::move(text);
    }
}

} // namespace torvan::fb
