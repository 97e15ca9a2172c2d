// What the programs know about where they run, worked out once at start-up,
// and the process-wide application state AppState: the numbered state of the
// program kept as a stack (starting, connecting, ready, closing, ...), the
// program's mode (service, console or desktop program) and whether it runs
// with administrator rights.
//
// Ownership: qcSystemInfoInit() creates AppState and qcSystemInfoFinal()
// frees it; AppState is a plain observer pointer, null outside that span.
//
// Thread-safety: Init and Final run on the main thread while no other thread
// uses the unit. A TAppState may be read on any thread while another thread
// changes it: the state stack is guarded by a small mutex of its own and the
// two modes are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// ---- Application state ----------------------------------------------------

enum TAppMode : std::uint8_t {
  amUnKnown = 0,
  amWinGUI = 1,      // desktop program
  amWinService = 2,  // started by the service layer
  amWinConsole = 3,  // console program
};

enum TUserMode : std::uint8_t {
  umUser = 0,
  umAdministrator = 1,
};

class TAppState {
 public:
  // Empty stack; UserMode umAdministrator when the process runs with
  // administrator rights, else umUser; AppMode amWinConsole.
  TAppState();
  TAppState(const TAppState&) = delete;
  TAppState& operator=(const TAppState&) = delete;

  // Empties the stack.
  void Clear();
  // Pushes state aAS.
  void Enter(std::uint16_t aAS);
  // Pops the top state and returns it; 1 ("Unknown") on an empty stack.
  std::uint16_t Leave();
  // The top state; 1 ("Unknown") on an empty stack.
  std::uint16_t State() const;
  // The text of State(): "Ready" for 8, "Closing" for 12, "Unknown" for a
  // number outside 1 to 13.
  std::string Text() const;
  bool Ready() const { return State() == 8; }
  bool Aborting() const { return State() == 11; }

  TAppMode AppMode() const { return zAM.load(); }
  void SetAppMode(TAppMode mode) { zAM.store(mode); }
  TUserMode UserMode() const { return zUM.load(); }
  void SetUserMode(TUserMode mode) { zUM.store(mode); }

 private:
  mutable std::mutex fLock;  // guards zS
  std::vector<std::uint16_t> zS;
  std::atomic<TAppMode> zAM;
  std::atomic<TUserMode> zUM;
};

// ---- Process-wide values ----------------------------------------------------

extern TAppState* AppState;

// ---- Start-up and exit --------------------------------------------------------

// Creates AppState (when it does not exist) and enters state 8 ("Ready").
// Safe to call again after qcSystemInfoFinal().
void qcSystemInfoInit();
// Frees AppState.
void qcSystemInfoFinal();
