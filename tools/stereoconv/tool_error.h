// The tool's one kind of failure: what went wrong (a file name, an option, a
// stage) and why, printed as "stereoconv: <what>: <why>".
#pragma once

#include <stdexcept>
#include <string>

namespace stereoconv {

class ToolError : public std::runtime_error {
 public:
  ToolError(std::string what, std::string why)
      : std::runtime_error(what + ": " + why), subject_(std::move(what)), reason_(std::move(why)) {}

  const std::string& subject() const { return subject_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string subject_;
  std::string reason_;
};

// A command line the tool cannot run; reported like any error, with exit
// status 2 and a pointer to --help.
class UsageError : public ToolError {
 public:
  using ToolError::ToolError;
};

// The run was stopped by a signal; carries the signal number so the
// exit status can say which.
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signalNumber) : std::runtime_error("interrupted"), signalNumber_(signalNumber) {}
  int signalNumber() const { return signalNumber_; }

 private:
  int signalNumber_;
};

// Text of an FFmpeg error code.
std::string avErrorText(int code);

} // namespace stereoconv
