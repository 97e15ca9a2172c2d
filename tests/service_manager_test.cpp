// The service manager end to end: real service processes (the test service
// program) started, controlled and stopped under a temporary machine root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "OSError.h"
#include "ReachableProgram.h"
#include "ServiceManager.h"
#include "ServiceStore.h"
#include "TempMachineRoot.h"

using namespace platform;

namespace {

const std::string kTestService = std::string(BIN_DIR) + "/corvina-test-service";
// Service names are compared without regard to case, as the definitions test shows by opening this
// service in all upper and all lower case; TearDown relies on this one name to find a leftover
// process.
constexpr char kName[] = "CorvinaTest";

// The code of the OSError that `action` throws, or 0 when it throws none.
template <typename Action>
int errorCode(Action action, std::string* message = nullptr) {
  // Only OSError is caught, so any other exception still reaches the test, and a normal return
  // yields 0, which lets a test expect success with the same helper.
  try {
    action();
  } catch (const OSError& e) {
    // The message is written only when an error was thrown, so on success the caller's string
    // keeps its old content.
    if (message) *message = e.what();
    return e.code();
  }
  return 0;
}

// Queries until the service reaches `state` (or 10 s have passed), keeping
// every distinct state seen on the way.
ServiceStatus waitForState(const Service& service, std::uint32_t state,
                           std::vector<std::uint32_t>* seen = nullptr) {
  // The loop queries at least once, and if the state is never reached it returns the last status
  // read, so the caller's expectation shows where the service stuck.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ServiceStatus status;
  do {
    status = service.queryStatus();
    // Consecutive repeats are dropped: polls reading start pending, start pending, stopped record
    // just those two states, which the dying-service test compares against.
    if (seen && (seen->empty() || seen->back() != status.currentState))
      seen->push_back(status.currentState);
    if (status.currentState == state) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return status;
}

// NUL-separated /proc file of a process as a list.
std::vector<std::string> procList(std::uint32_t pid, const char* what) {
  // A missing or unreadable file gives an empty stream and so an empty list, not an error.
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> items;
  std::istringstream parts(text);
  // Each getline stops at a NUL, and the NUL after the last entry ends the loop without adding an
  // empty item.
  for (std::string item; std::getline(parts, item, '\0');) items.push_back(item);
  return items;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::uint32_t processUid(std::uint32_t pid) {
  // If stat fails, the zero-initialised struct yields uid 0, the same value as root.
  struct stat st {};
  ::stat(("/proc/" + std::to_string(pid)).c_str(), &st);
  return st.st_uid;
}

ServiceConfig testConfig(const std::string& arguments = "") {
  ServiceConfig config;
  config.displayName = "ClickView";
  config.account = "";
  // The program path is quoted so a path with spaces stays one argument; arguments are appended as
  // given, so callers begin them with a space. The empty account is read back later as
  // LocalSystem.
  config.commandLine = "\"" + kTestService + "\"" + arguments;
  return config;
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves manager_ empty, so TearDown returns at once.
    if (::geteuid() != 0) GTEST_SKIP() << "the service manager needs root";
    // root_ is declared before manager_, so the temporary machine root exists before the manager
    // opens and outlives it on destruction.
    manager_.emplace(ServiceManager::open("", kScManagerAllAccess));
  }

  // A test that failed half-way leaves no service process behind.
  void TearDown() override {
    if (!manager_) return;
    try {
      // A query-only handle is enough to learn the process id; a service that was never created or
      // is already gone throws OSError, which is ignored.
      std::uint32_t pid = manager_->openService(kName, kServiceQueryStatus).queryStatus().processId;
      // Process id 0 means no process, as for a stopped service, so nothing is killed.
      if (pid) ::kill(static_cast<pid_t>(pid), SIGKILL);
    } catch (const OSError&) {
    }
  }

  Service create(const ServiceConfig& config) const {
    // Every service made here has the one test name, so a test that needs a second one must remove
    // the first.
    return manager_->createService(kName, config, "", kServiceAllAccess);
  }

  TempMachineRoot root_;
  std::optional<ServiceManager> manager_;
};

}  // namespace

// The run-time folder belongs to the service's account: a link it plants
// where root writes its records leads nowhere.
TEST(ServiceStore, RecordsAreNeverWrittenThroughAPlantedLink) {
  TempMachineRoot root;
  const std::string folder = servicestore::folderName(kName);
  std::filesystem::create_directories(servicestore::serviceFolder(folder));
  // The victim has known contents and mode, so a write or a chmod through either link would show
  // in the checks at the end.
  const std::string victim = root.path() + "/victim";
  { std::ofstream(victim) << "keep"; }
  ::chmod(victim.c_str(), 0600);
  // Links are planted on the temporary names pid.new and status.new in the runtime and service
  // folders, then both records are written.
  std::filesystem::create_symlink(victim, servicestore::runtimeFolder(folder) + "/pid.new");
  std::filesystem::create_symlink(victim, servicestore::serviceFolder(folder) + "/status.new");

  servicestore::writeProcessId(folder, 4242, "StartService");
  ServiceStatus status;
  status.currentState = kServiceRunning;
  EXPECT_TRUE(servicestore::writeStatus(folder, status));

  // Reading 4242 back shows the record was stored even though its temporary name was taken by a
  // link.
  EXPECT_EQ(servicestore::readProcessId(folder), 4242u);
  EXPECT_EQ(servicestore::readStatus(folder).value_or(ServiceStatus{}).currentState,
            kServiceRunning);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  // The mode must still be 0600: a chmod through the link would change it even with the contents
  // untouched.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ServiceManagerTest, DefinitionsAndTheirErrors) {
  Service created = create(testConfig(" /SILENT"));
  // Opened under a differently cased name, the service still returns the definition it was created
  // with.
  ServiceConfig config = manager_->openService("CORVINATEST", kServiceAllAccess).queryConfig();
  EXPECT_EQ(config.displayName, "ClickView");
  // The empty account is stored as LocalSystem, and the start type reads auto start though
  // testConfig never sets one.
  EXPECT_EQ(config.account, "LocalSystem");
  EXPECT_EQ(config.commandLine, "\"" + kTestService + "\" /SILENT");
  EXPECT_EQ(config.startType, kServiceAutoStart);
  EXPECT_EQ(manager_->openService("corvinatest", kServiceQueryStatus).name(), kName);
  // A created service that was never started reads stopped with process id 0.
  ServiceStatus never = created.queryStatus();
  EXPECT_EQ(never.currentState, kServiceStopped);
  EXPECT_EQ(never.processId, 0u);

  std::string message;
  // A name differing only in case counts as the existing service.
  EXPECT_EQ(
      errorCode([&] { manager_->createService("corvinaTEST", testConfig(), "", 0); }, &message),
      kErrorServiceExists);
  // The message is the call name, two spaces, then the text with the code in parentheses.
  EXPECT_EQ(message, "CreateService:  service already exists (1073)");
  EXPECT_EQ(errorCode([&] { manager_->openService("Missing", kServiceAllAccess); }),
            kErrorServiceDoesNotExist);
  // Empty names, either path separator, dot names and a control character are refused by both
  // create and open.
  for (const char* bad : {"", "a/b", "..", ".hidden", "a\\b", "tab\there"}) {
    EXPECT_EQ(errorCode([&] { manager_->createService(bad, testConfig(), "", 0); }),
              kErrorInvalidName)
        << bad;
    EXPECT_EQ(errorCode([&] { manager_->openService(bad, 0); }), kErrorInvalidName) << bad;
  }
  ServiceConfig unknownAccount = testConfig();
  // An account that does not exist fails the create even with a password given.
  unknownAccount.account = "DOMAIN\\no_such_user_here";
  EXPECT_EQ(errorCode([&] { manager_->createService("Other", unknownAccount, "secret", 0); }),
            kErrorInvalidServiceAccount);
  ServiceConfig lineBreak = testConfig();
  lineBreak.displayName = "Click\nView";
  EXPECT_EQ(errorCode([&] { manager_->createService("Other", lineBreak, "", 0); }),
            kErrorInvalidParameter);
  // A machine name other than the empty one reports the remote-unavailable code.
  EXPECT_EQ(errorCode([] { ServiceManager::open("faraway", kScManagerConnect); }),
            kErrorRemoteUnavailable);

  created.remove();
  EXPECT_EQ(errorCode([&] { manager_->openService(kName, kServiceAllAccess); }),
            kErrorServiceDoesNotExist);
  // The removed service's own handle now reports it missing too.
  EXPECT_EQ(errorCode([&] { created.remove(); }, &message), kErrorServiceDoesNotExist);
  EXPECT_EQ(message, "DeleteService:  service does not exist (1060)");
}

TEST_F(ServiceManagerTest, LocalSystemServiceRunsPausesContinuesAndStops) {
  // The quoted argument holds a space and must reach the program as a single argument, checked
  // through cmdline below.
  Service service = create(testConfig(" \"/I:settings file.ini\" /SILENT"));
  const std::string marker = root_.path() + "/inherited-marker";
  // Without close-on-exec this descriptor would pass to a child through a plain fork and exec; the
  // loop over the service's descriptors checks it did not.
  int inheritable = ::open(marker.c_str(), O_RDWR | O_CREAT, 0600);  // no close-on-exec
  service.start();
  ::close(inheritable);
  ServiceStatus running = waitForState(service, kServiceRunning);
  ASSERT_EQ(running.currentState, kServiceRunning);
  EXPECT_EQ(running.controlsAccepted, kServiceAcceptStop | kServiceAcceptPauseContinue);
  EXPECT_EQ(running.serviceType, 0x30u);
  const std::uint32_t pid = running.processId;
  ASSERT_GT(pid, 0u);

  // Detached, as root, marked as the system account, arguments grouped by quotes.
  std::vector<std::string> environment = procList(pid, "environ");
  EXPECT_TRUE(contains(environment, "CORVINA_SERVICE_ACCOUNT=SYSTEM"));
  EXPECT_TRUE(contains(environment, std::string("CORVINA_SERVICE_NAME=") + kName));
  EXPECT_TRUE(contains(environment, "CORVINA_ROOT=" + root_.path()));
  EXPECT_EQ(procList(pid, "cmdline"),
            (std::vector<std::string>{kTestService, "/I:settings file.ini", "/SILENT"}));
  EXPECT_EQ(processUid(pid), 0u);
  // A session id equal to the pid means the service leads its own session, detached from the
  // test's.
  EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  EXPECT_EQ(std::filesystem::read_symlink(fds + "/1"), "/dev/null");
  for (const auto& fd : std::filesystem::directory_iterator(fds))
    EXPECT_NE(std::filesystem::read_symlink(fd.path()), marker) << "inherited " << fd.path();

  // A second start while running fails with already-running.
  EXPECT_EQ(errorCode([&] { service.start(); }), kErrorServiceAlreadyRunning);

  // Each step pairs a control with the pending state its answer may show and the state it settles
  // in; interrogate changes nothing, so both are running.
  struct Step {
    std::uint32_t control, pending, settled;
  } steps[] = {
      {kServiceControlPause, kServicePausePending, kServicePaused},
      {kServiceControlContinue, kServiceContinuePending, kServiceRunning},
      {kServiceControlInterrogate, kServiceRunning, kServiceRunning},
      {kServiceControlStop, kServiceStopPending, kServiceStopped},
  };
  for (const Step& step : steps) {
    // The answer is the latest status: pending, or already settled.
    ServiceStatus answer = service.control(step.control);
    // Either state is accepted because the service may finish the change before the answer is
    // read.
    EXPECT_TRUE(answer.currentState == step.pending || answer.currentState == step.settled)
        << "control " << step.control << " answered " << answer.currentState;
    EXPECT_EQ(answer.processId, pid);
    EXPECT_EQ(waitForState(service, step.settled).currentState, step.settled)
        << "control " << step.control;
  }
  ServiceStatus stopped = service.queryStatus();
  // A clean stop leaves exit code 0 and clears the process id.
  EXPECT_EQ(stopped.win32ExitCode, 0u);
  EXPECT_EQ(stopped.processId, 0u);
  // A stop sent to a stopped service reports not active.
  EXPECT_EQ(errorCode([&] { service.control(kServiceControlStop); }), kErrorServiceNotActive);

  // It starts again; killed, it reads stopped with the "ended unexpectedly" code.
  service.start();
  ServiceStatus again = waitForState(service, kServiceRunning);
  ASSERT_EQ(again.currentState, kServiceRunning);
  ::kill(static_cast<pid_t>(again.processId), SIGKILL);
  // A SIGKILL gives the service no chance to report, so the stopped state and the aborted code
  // come from the manager seeing the process end.
  ServiceStatus killed = waitForState(service, kServiceStopped);
  EXPECT_EQ(killed.currentState, kServiceStopped);
  EXPECT_EQ(killed.win32ExitCode, static_cast<std::uint32_t>(kErrorProcessAborted));
  EXPECT_EQ(killed.controlsAccepted, 0u);
}

TEST_F(ServiceManagerTest, ServiceThatDiesWhileStartingReadsStopped) {
  // This argument makes the test service exit before it reports running.
  Service service = create(testConfig(" --die-while-starting"));
  service.start();
  // While it is still start pending, a stop is refused with cannot-accept-control rather than
  // not-active.
  EXPECT_EQ(errorCode([&] { service.control(kServiceControlStop); }),
            kErrorServiceCannotAcceptCtrl);
  std::vector<std::uint32_t> seen;
  ServiceStatus status = waitForState(service, kServiceStopped, &seen);
  // Only these two states may appear: the service never reads running on the way.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{kServiceStartPending, kServiceStopped}));
  EXPECT_EQ(status.win32ExitCode, static_cast<std::uint32_t>(kErrorProcessAborted));
}

TEST_F(ServiceManagerTest, ProgramThatCannotRunFailsTheStart) {
  // A plain file without execute permission, expected to be refused with access denied.
  const std::string notExecutable = root_.path() + "/plain.txt";
  std::ofstream(notExecutable) << "not a program";
  struct Case {
    std::string commandLine;
    int code;
  } cases[] = {
      {"/no/such/program /SILENT", kErrorFileNotFound},
      {notExecutable, kErrorAccessDenied},
      {"", kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    ServiceConfig config = testConfig();
    // The whole command line is replaced, unquoted; the empty line names no program and reports
    // file not found like a missing path.
    config.commandLine = c.commandLine;
    Service service = create(config);
    std::string message;
    EXPECT_EQ(errorCode([&] { service.start(); }, &message), c.code) << c.commandLine;
    // rfind at position 0 checks only that the message begins with the call name prefix.
    EXPECT_EQ(message.rfind("StartService:  ", 0), 0u) << message;
    ServiceStatus status = service.queryStatus();
    EXPECT_EQ(status.currentState, kServiceStopped);
    // A start that never launched leaves the service stopped with exit code 0, unlike a process
    // that died.
    EXPECT_EQ(status.win32ExitCode, 0u);
    // Each case removes its service because all cases share the one name.
    service.remove();
  }
}

TEST_F(ServiceManagerTest, DispatcherOnlyRunsInAServiceProcess) {
  std::string message;
  // The dispatcher is called from the test process itself, which no manager started.
  auto dispatch = [] { startServiceCtrlDispatcher(kName, [](const auto&) {}); };
  EXPECT_EQ(errorCode(dispatch, &message), kErrorFailedServiceControllerConnect);
  EXPECT_EQ(message,
            "StartServiceCtrlDispatcher:  The service process could not connect to the service "
            "controller (1063)");

  // Claiming to be a service is not enough: the manager must have started us.
  create(testConfig());
  ::setenv(kServiceNameEnv, kName, 1);
  // Even with a service of this name defined and the name variable set, the call fails: the
  // variable alone is not taken as proof of being started by the manager.
  EXPECT_EQ(errorCode(dispatch), kErrorFailedServiceControllerConnect);
  ::unsetenv(kServiceNameEnv);

  EXPECT_EQ(errorCode([] { registerServiceCtrlHandler(kName, [](std::uint32_t) {}); }),
            kErrorFailedServiceControllerConnect);
  // lastError is cleared first, so the check shows setServiceStatus itself set invalid handle for
  // handle 0.
  setLastError(0);
  EXPECT_FALSE(setServiceStatus(0, ServiceStatus{}));
  EXPECT_EQ(lastError(), kErrorInvalidHandle);
}

TEST_F(ServiceManagerTest, ServiceRunsUnderItsAccount) {
  ServiceConfig config = testConfig();
  // A local account name; the process is expected to run as uid 65534 with USER=nobody.
  config.account = ".\\nobody";
  const ReachableProgram program(kTestService);
  config.commandLine = "\"" + program.path() + "\"";
  // A password is passed here; the end of the test reads the stored config file to check it was
  // not written there.
  Service service = manager_->createService(kName, config, "not stored", kServiceAllAccess);
  service.start();
  ServiceStatus running = waitForState(service, kServiceRunning);
  ASSERT_EQ(running.currentState, kServiceRunning);
  EXPECT_EQ(processUid(running.processId), 65534u);
  std::vector<std::string> environment = procList(running.processId, "environ");
  EXPECT_TRUE(contains(environment, "USER=nobody"));
  // A service with an account of its own gets no service-account variable; rfind at 0 tests for
  // the prefix.
  for (const std::string& entry : environment)
    EXPECT_NE(entry.rfind("CORVINA_SERVICE_ACCOUNT=", 0), 0u) << entry;
  service.control(kServiceControlStop);
  EXPECT_EQ(waitForState(service, kServiceStopped).currentState, kServiceStopped);
  // The service's database folder carries the lower-case form of its name.
  std::ifstream config_file(ServiceManager::databaseFolder() + "/corvinatest/config");
  std::string stored((std::istreambuf_iterator<char>(config_file)), {});
  EXPECT_EQ(stored.find("not stored"), std::string::npos);
}

TEST_F(ServiceManagerTest, AccessRightsLimitWhatAHandleMayDo) {
  Service service = create(testConfig());
  service.start();
  ASSERT_EQ(waitForState(service, kServiceRunning).currentState, kServiceRunning);

  // A handle with query rights alone is refused stop, start and delete, even though the caller is
  // root.
  Service queryOnly = manager_->openService(kName, kServiceQueryStatus);
  EXPECT_EQ(errorCode([&] { queryOnly.control(kServiceControlStop); }), kErrorAccessDenied);
  EXPECT_EQ(errorCode([&] { queryOnly.start(); }), kErrorAccessDenied);
  EXPECT_EQ(errorCode([&] { queryOnly.remove(); }), kErrorAccessDenied);
  // A manager opened with connect rights alone cannot create services.
  ServiceManager connectOnly = ServiceManager::open("", kScManagerConnect);
  EXPECT_EQ(errorCode([&] { connectOnly.createService("Other", testConfig(), "", 0); }),
            kErrorAccessDenied);

  // A plain user may look, nothing more.
  pid_t child = ::fork();
  if (child == 0) {
    // The group is dropped before the user, since after setuid the process could no longer change
    // its group; exit 10 marks that step failing.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int failures = 0;
    // Each check adds 1 when it fails, so the exit status counts failed checks and 0 means all
    // passed.
    failures +=
        errorCode([] { ServiceManager::open("", kScManagerAllAccess); }) != kErrorAccessDenied;
    ServiceManager user = ServiceManager::open("", kScManagerConnect);
    failures += errorCode([&] { user.openService(kName, kServiceStop | kServiceQueryStatus); }) !=
                kErrorAccessDenied;
    // Status and config queries together are granted to a plain user.
    Service looking = user.openService(kName, kServiceQueryStatus | kServiceQueryConfig);
    failures += looking.queryStatus().currentState != kServiceRunning;
    failures += looking.queryConfig().displayName != "ClickView";
    ::_exit(failures);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  service.control(kServiceControlStop);
  EXPECT_EQ(waitForState(service, kServiceStopped).currentState, kServiceStopped);
}

TEST_F(ServiceManagerTest, DeletingARunningServiceMarksItForDeletion) {
  Service service = create(testConfig());
  service.start();
  ASSERT_EQ(waitForState(service, kServiceRunning).currentState, kServiceRunning);
  // Removing a running service only marks it: it stays openable and keeps running.
  service.remove();

  Service stillThere = manager_->openService(kName, kServiceAllAccess);
  EXPECT_EQ(stillThere.queryStatus().currentState, kServiceRunning);
  // Neither a new create nor a second remove is accepted while the mark stands.
  EXPECT_EQ(errorCode([&] { create(testConfig()); }), kErrorServiceMarkedForDelete);
  EXPECT_EQ(errorCode([&] { service.remove(); }), kErrorServiceMarkedForDelete);

  stillThere.control(kServiceControlStop);
  EXPECT_EQ(waitForState(service, kServiceStopped).currentState, kServiceStopped);
  // Once the process stops, the marked service is deleted and the name can be created again.
  EXPECT_EQ(errorCode([&] { manager_->openService(kName, kServiceAllAccess); }),
            kErrorServiceDoesNotExist);
  EXPECT_EQ(errorCode([&] { create(testConfig()); }), 0);
}

// The service's account owns its part of the run-time folder and may plant
// anything there; nobody else may open the manager's locks at all.
TEST_F(ServiceManagerTest, PlantedFilesAndForeignLocksStallNothing) {
  ServiceConfig config = testConfig();
  // The service runs as the same uid the child below takes, so the child acts as the service's
  // account.
  config.account = "nobody";
  Service service = create(config);
  service.start();
  ASSERT_EQ(waitForState(service, kServiceRunning).currentState, kServiceRunning);
  const std::string folder = servicestore::folderName(kName);
  const std::string runtime = servicestore::runtimeFolder(folder);
  // The test's own listening socket; the planted control link points here, so anything root sends
  // through it would arrive on this listener.
  const std::string other = root_.path() + "/other.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, other.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  struct stat st {};
  // The process lock is root's with mode 0600 and the runtime folder root's with 0755, which the
  // child's checks below rely on.
  ASSERT_EQ(::stat(servicestore::processLockPath(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int failures = 0;
    for (const std::string& lock :
         {ServiceManager::databaseFolder() + "/.lock", servicestore::processLockPath(folder)})
      failures += ::open(lock.c_str(), O_RDONLY) >= 0 || errno != EACCES;
    // The account cannot create entries in the runtime folder itself, so this FIFO must fail.
    failures += ::mkfifo((runtime + "/pid.new").c_str(), 0600) == 0;
    // What the account may do in its own part: a FIFO for the status, the
    // control socket swapped for a link to somebody else's, a link to root's
    // file to be removed.
    const std::string own = servicestore::serviceFolder(folder);
    ::unlink((own + "/status").c_str());
    // A FIFO in place of the status file: a blocking open of it by root would hang, which the
    // status query below must not do.
    failures += ::mkfifo((own + "/status").c_str(), 0600) != 0;
    ::rename((own + "/control").c_str(), (own + "/control.real").c_str());
    // The real control socket is moved aside and a link to the test's socket takes its name.
    failures += ::symlink(other.c_str(), (own + "/control").c_str()) != 0;
    // A link to the database folder, to show removing the service does not act on what it points
    // at.
    failures += ::symlink(ServiceManager::databaseFolder().c_str(), (own + "/db").c_str()) != 0;
    ::_exit(failures);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // None of it hangs root, and root acts on nothing the links point at.
  EXPECT_EQ(service.queryStatus().currentState, kServiceStopped);  // no status to be read
  // With no status readable, the service reads stopped and a stop is refused as not active.
  EXPECT_EQ(errorCode([&] { service.control(kServiceControlStop); }), kErrorServiceNotActive);
  ServiceStatus running;
  running.currentState = kServiceRunning;
  running.controlsAccepted = kServiceAcceptStop;
  // Root writes a running status that accepts stop, so the next stop gets as far as the control
  // socket.
  ASSERT_TRUE(servicestore::writeStatus(folder, running));
  EXPECT_EQ(errorCode([&] { service.control(kServiceControlStop); }),
            kErrorServiceCannotAcceptCtrl);
  int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  char byte = 0;
  // recv returning 0 means the peer closed without sending; any received byte would be a control
  // sent to the wrong socket.
  EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0) << "root sent a control to another socket";
  ::close(accepted);
  ::close(listener);
  // The process id is read before removal, since the service's records go with it.
  const std::uint32_t pid = servicestore::readProcessId(folder);
  EXPECT_TRUE(servicestore::processAlive(folder));
  service.remove();
  // The database lock survives the removal, so the planted db link was not followed.
  EXPECT_TRUE(std::filesystem::exists(ServiceManager::databaseFolder() + "/.lock"));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(servicestore::waitForProcessEnd(folder, 10000));
  EXPECT_EQ(errorCode([&] { manager_->openService(kName, kServiceAllAccess); }),
            kErrorServiceDoesNotExist);
  // Once the killed process has ended, the marked service is gone together with its runtime
  // folder.
  EXPECT_FALSE(std::filesystem::exists(runtime));
}
