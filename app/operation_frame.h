// The frame every operation runs in: start steps, progress lines, summary, finishing steps on
// every path and the error report.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "operation_host.h"

namespace torvan {

enum class OperationOutcome { Done, Refused, Aborted, Failed };

class OperationFrame {
public:
    explicit OperationFrame(OperationHost &host) : host_(host) {}

    OperationHost &Host() { return host_; }

    // Starting steps; each road calls them in its own order.
    void Disable() { host_.EnableControls(false); }
    void ClearLog() { host_.LogClear(); }
    // Takes the start time and shows it.
    TDateTime Start();
    TDateTime StartTime() const { return start_; }

    // A progress line with time stamp, then the running duration (which repaints the window).
    void Progress(const std::string &line);
    void ProgressDone() { Progress("Done"); }
    // Refreshes the duration panel.
    void Tick();
    // A line without time stamp.
    void Note(const std::string &line) { host_.Log(line, false); }

    // Summary heading, then the "Start: " and "Duration: " panel texts.
    void Summary(const std::string &heading);

    // Clean-up registered by the operation; run in reverse order by the finishing steps.
    void OnFinish(std::function<void()> cleanup) { cleanups_.push_back(std::move(cleanup)); }

    // Runs the operation body in the frame: finishing steps on every path, then the error
    // report for errors and nothing for the silent abort or a refusal.
    OperationOutcome Run(const std::function<void(OperationFrame &)> &body);

    // The error text of the last failed run (empty otherwise).
    const std::string &ErrorText() const { return errorText_; }

private:
    void Finish();

    OperationHost &host_;
    TDateTime start_ = NoTime;
    std::vector<std::function<void()>> cleanups_;
    std::string errorText_;
};

// Shows a refusal and ends the operation through the frame without an error report.
[[noreturn]] void Refuse(OperationHost &host, const std::string &message);

} // namespace torvan
