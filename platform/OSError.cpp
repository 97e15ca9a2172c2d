/*
 * Translates C library errno values into the Windows-like codes of OSError.h and turns any code
 * into the text OSError messages carry. codeFromErrno and codeText read the kErrnoCodes table in
 * opposite directions, and codeText first consults kCodeTexts for codes that have no errno
 * counterpart. The OSError constructor builds its message through systemMessage. The last-error
 * value lives in a thread_local, so each thread sees only the codes it set itself.
 */
#include "OSError.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Pairs an errno value with the code it becomes; several errno values may share one code, as
// EACCES and EPERM do.
struct ErrnoCode {
  int err;
  int code;
};

// The first entry for a code also gives its text.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, kErrorFileNotFound},     {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles}, {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},      {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},  {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},         {EEXIST, kErrorAlreadyExists},
    {ENOEXEC, kErrorBadExeFormat},    {ENAMETOOLONG, kErrorFilenameTooLong},
};

struct CodeText {
  int code;
  const char* text;
};

// Texts for codes with no errno counterpart; codeText searches this table before the errno table.
constexpr CodeText kCodeTexts[] = {
    {kErrorSuccess, "The operation completed successfully"},
    {kErrorInvalidName, "invalid object name"},
    {kErrorInvalidServiceControl, "the requested control is not valid for this service"},
    {kErrorServiceRequestTimeout, "the service did not respond to the control in time"},
    {kErrorServiceAlreadyRunning, "service already running"},
    {kErrorInvalidServiceAccount, "the account name is invalid or does not exist"},
    {kErrorServiceDisabled, "the service is disabled"},
    {kErrorServiceDoesNotExist, "service does not exist"},
    {kErrorServiceCannotAcceptCtrl, "the service cannot accept control messages at this time"},
    {kErrorServiceNotActive, "the service has not been started"},
    {kErrorFailedServiceControllerConnect,
     "The service process could not connect to the service controller"},
    {kErrorExceptionInService, "an exception occurred in the service"},
    {kErrorProcessAborted, "the service process terminated unexpectedly"},
    {kErrorServiceLogonFailed, "the service did not start due to a logon failure"},
    {kErrorServiceMarkedForDelete, "the service has been marked for deletion"},
    {kErrorServiceExists, "service already exists"},
    {kErrorRemoteUnavailable, "only this computer's service manager is available"},
};

thread_local int tLastError = 0;

std::string errnoText(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in buffer.
  return strerror_r(err, buffer, sizeof buffer);
}

// For kErrorAccessDenied (5) this table has no entry, so the first errno row with code 5, EACCES,
// supplies the text. kErrorServiceSpecificError (1066) matches neither table and lacks the
// kErrorFromErrno bit, so it reads as "unknown error".
std::string codeText(int code) {
  for (const CodeText& entry : kCodeTexts)
    if (entry.code == code) return entry.text;
  for (const ErrnoCode& entry : kErrnoCodes)
    if (entry.code == code) return errnoText(entry.err);
  // Codes from codeFromErrno's fallback carry the flag bit; clearing it recovers the errno value
  // for the C library's text.
  if (code & kErrorFromErrno) return errnoText(code & ~kErrorFromErrno);
  return "unknown error";
}

}  // namespace

int codeFromErrno(int err) {
  for (const ErrnoCode& entry : kErrnoCodes)
    if (entry.err == err) return entry.code;
  return kErrorFromErrno | err;
}

std::string systemMessage(int code) { return codeText(code) + " (" + std::to_string(code) + ")"; }

int lastError() { return tLastError; }

void setLastError(int code) { tLastError = code; }

OSError::OSError(std::string call, int code)
    : std::runtime_error(call + ":  " + systemMessage(code)), call_(std::move(call)), code_(code) {}

OSError OSError::fromErrno(std::string call, int err) {
  return OSError(std::move(call), codeFromErrno(err));
}

}  // namespace platform
