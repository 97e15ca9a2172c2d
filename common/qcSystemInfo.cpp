#include "qcSystemInfo.h"

#include <array>
#include <memory>

#include "Accounts.h"

namespace {

constexpr std::array<const char*, 14> kStateTexts = {
    "Unknown",  // 0: not a state
    "Unknown", "Starting", "Initialising", "Connecting", "Loading", "Backing Up", "Restoring",
    "Ready",   "Working",  "Searching",    "Aborting",   "Closing", "Shutdown",
};

constexpr std::uint16_t kNoState = 1;

std::unique_ptr<TAppState> gAppState;

}  // namespace

TAppState* AppState = nullptr;

TAppState::TAppState()
    : zAM(amWinConsole), zUM(platform::runsAsAdministrator() ? umAdministrator : umUser) {}

void TAppState::Clear() {
  std::lock_guard guard(fLock);
  zS.clear();
}

void TAppState::Enter(std::uint16_t aAS) {
  std::lock_guard guard(fLock);
  zS.push_back(aAS);
}

std::uint16_t TAppState::Leave() {
  std::lock_guard guard(fLock);
  if (zS.empty()) return kNoState;
  const std::uint16_t top = zS.back();
  zS.pop_back();
  return top;
}

std::uint16_t TAppState::State() const {
  std::lock_guard guard(fLock);
  return zS.empty() ? kNoState : zS.back();
}

std::string TAppState::Text() const {
  const std::uint16_t state = State();
  return state < kStateTexts.size() ? kStateTexts[state] : kStateTexts[0];
}

void qcSystemInfoInit() {
  if (!gAppState) {
    gAppState = std::make_unique<TAppState>();
    gAppState->Enter(8);
  }
  AppState = gAppState.get();
}

void qcSystemInfoFinal() {
  AppState = nullptr;
  gAppState.reset();
}
