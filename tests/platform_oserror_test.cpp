/*
 * Tests how errno values map to the module's error codes and how those codes become messages that
 * end in the number. It also checks how OSError builds its text from the failing call and that
 * message, and that the last-error value is kept per thread.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "OSError.h"

using namespace platform;

TEST(OSError, CodesAndMessages) {
  struct Case {
    int err;
    int code;
  } fromErrno[] = {
      {ENOENT, kErrorFileNotFound},  {EACCES, kErrorAccessDenied}, {EPERM, kErrorAccessDenied},
      {EEXIST, kErrorAlreadyExists}, {EIO, kErrorFromErrno | EIO},
  };
  // An errno value without a code of its own is kept by setting the kErrorFromErrno bit, as EIO
  // shows.
  for (const Case& c : fromErrno) EXPECT_EQ(codeFromErrno(c.err), c.code) << c.err;

  EXPECT_EQ(systemMessage(2), "No such file or directory (2)");
  EXPECT_EQ(systemMessage(kErrorFromErrno | EIO), "Input/output error (536870917)");
  EXPECT_EQ(systemMessage(1060), "service does not exist (1060)");
  EXPECT_EQ(systemMessage(1073), "service already exists (1073)");
  EXPECT_EQ(systemMessage(1056), "service already running (1056)");
  EXPECT_EQ(systemMessage(1063),
            "The service process could not connect to the service controller (1063)");
}

TEST(OSError, MessageStartsWithTheCall) {
  OSError e("OpenService", kErrorServiceDoesNotExist);
  EXPECT_STREQ(e.what(), "OpenService:  service does not exist (1060)");
  EXPECT_EQ(e.call(), "OpenService");
  EXPECT_EQ(e.code(), 1060);

  OSError fromErrno = OSError::fromErrno("CreateFile", EACCES);
  EXPECT_EQ(fromErrno.code(), kErrorAccessDenied);
  EXPECT_STREQ(fromErrno.what(), "CreateFile:  Permission denied (5)");
}

TEST(OSError, LastErrorIsPerThread) {
  setLastError(kErrorInvalidName);
  int seenByOther = -1;
  std::thread([&] { seenByOther = lastError(); }).join();
  EXPECT_EQ(lastError(), kErrorInvalidName);
  // A new thread starts with 0, not with the value set here.
  EXPECT_EQ(seenByOther, 0);
}
