// Exception types that end an operation: errors with a text, the silent abort and a refusal.
#pragma once

#include <stdexcept>
#include <string>

namespace torvan {

// Ends the running operation without a message of its own: whoever raised it has already
// shown one (connection test, tools directory check, a tool that cannot be started).
class SilentAbort : public std::exception {
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

// An operation refused its inputs before starting; its message has been shown already.
class OperationRefused : public std::exception {
public:
    const char *what() const noexcept override { return "Operation refused"; }
};

// Any other failure: the text is shown to the user as it stands.
class OperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace torvan
