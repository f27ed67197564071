// The frame every operation runs in.
#include "operation_frame.h"

#include <exception>

#include "errors.h"

namespace torvan {

// Keeps the start time in start_, which Tick measures from, shows it and resets the duration panel
// to zero with a repaint.
TDateTime OperationFrame::Start() {
    start_ = Now();
    host_.SetSBStart(start_);
    host_.SetSBDuration(0, true);
    return start_;
}

void OperationFrame::Tick() {
    // Before the first Start, start_ is NoTime, so no duration is shown.
    if (start_ != NoTime) host_.SetSBDuration(Now() - start_, true);
}

void OperationFrame::Progress(const std::string &line) {
    host_.Log(line, true);
    Tick();
}

void OperationFrame::Summary(const std::string &heading) {
    host_.Log(heading, false);
    host_.Log(host_.StatusText(0), false);
    host_.Log(host_.StatusText(1), false);
}

// Cleanups run newest first; the list is emptied so a later Run does not repeat them, and clearing
// PStartDT stops OutputLineCallback from updating the duration.
void OperationFrame::Finish() {
    // Clean-up must never stop the rest of the finishing steps.
    for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
        }
    }
    cleanups_.clear();
    host_.PStartDT = nullptr;
    host_.EnableControls(true);
    host_.SetSBStart(NoTime);
    host_.SetSBDuration(NoTime, false);
    host_.SetSBServerImplementationVersion(nullptr, false);
}

OperationOutcome OperationFrame::Run(const std::function<void(OperationFrame &)> &body) {
    errorText_.clear();
    OperationOutcome outcome = OperationOutcome::Done;
    try {
        body(*this);
    } catch (const OperationRefused &) {
        outcome = OperationOutcome::Refused;
    } catch (const SilentAbort &) {
        outcome = OperationOutcome::Aborted;
    } catch (const std::exception &e) {
        outcome = OperationOutcome::Failed;
        errorText_ = e.what();
    } catch (...) {
        outcome = OperationOutcome::Failed;
        errorText_ = "Unknown error";
    }
    // Finish runs on every path before the error report, so the message box appears with the
    // controls already enabled again; only Failed reports, with the exception's text or "Unknown
    // error".
    Finish();
    if (outcome == OperationOutcome::Failed) host_.ReportError(errorText_);
    return outcome;
}

void Refuse(OperationHost &host, const std::string &message) {
    host.MsgInf(message, true);
    // Run catches this and returns Refused without an error report.
    throw OperationRefused();
}

} // namespace torvan
