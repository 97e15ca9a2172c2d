// Operating-system failures as the units report them: every failed call is an
// OSError named after the call, carrying a Windows-like error code and the
// system's text for it. The message reads "<call>:  <text> (<code>)", so an
// error that reaches a command body already starts with the call's name.
//
// Codes follow the Windows numbering the units test for (2 not found, 5 access
// denied, 123 invalid name, 183 already exists, the 10xx service codes).
// Failures of the C library are translated by codeFromErrno; an errno value
// without a counterpart becomes kErrorFromErrno | errno, which keeps it apart
// from every Windows code and still gives the C library's text.
//
// Thread-safety: OSError is an immutable value. lastError()/setLastError()
// keep one code per thread, as the system's last-error value does.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

inline constexpr int kErrorSuccess = 0;
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorInvalidName = 123;
inline constexpr int kErrorAlreadyExists = 183;
inline constexpr int kErrorBadExeFormat = 193;
inline constexpr int kErrorFilenameTooLong = 206;
inline constexpr int kErrorInvalidServiceControl = 1052;
inline constexpr int kErrorServiceRequestTimeout = 1053;
inline constexpr int kErrorServiceAlreadyRunning = 1056;
inline constexpr int kErrorInvalidServiceAccount = 1057;
inline constexpr int kErrorServiceDisabled = 1058;
inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr int kErrorServiceNotActive = 1062;
inline constexpr int kErrorFailedServiceControllerConnect = 1063;
inline constexpr int kErrorExceptionInService = 1064;
inline constexpr int kErrorServiceSpecificError = 1066;
inline constexpr int kErrorProcessAborted = 1067;
inline constexpr int kErrorServiceLogonFailed = 1069;
inline constexpr int kErrorServiceMarkedForDelete = 1072;
inline constexpr int kErrorServiceExists = 1073;
inline constexpr int kErrorRemoteUnavailable = 1722;
inline constexpr int kErrorFromErrno = 0x20000000;

// The Windows-like code for a C library errno value.
int codeFromErrno(int err);

// The system's text for a code followed by the code: "<text> (<code>)".
std::string systemMessage(int code);

// The calling thread's last error, set by the platform calls that report
// failure by their result rather than by an exception.
int lastError();
void setLastError(int code);

class OSError : public std::runtime_error {
 public:
  OSError(std::string call, int code);

  // The error of a failed C library call, from its errno value.
  static OSError fromErrno(std::string call, int err);

  const std::string& call() const { return call_; }
  int code() const { return code_; }

 private:
  std::string call_;
  int code_;
};

}  // namespace platform
