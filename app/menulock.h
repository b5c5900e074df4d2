// menulock: the main menu's lock while a command runs.
//
// A long command disables the 11 command items and gives them back their own
// states when it ends. Locks nest: only the outermost one saves and restores,
// so an inner command never re-enables what an outer one keeps disabled, and
// a MenuLockGuard unlocks on every path, exceptions included.
//
// Invariants:
// - Depth() >= 0; Unlock at depth 0 changes nothing.
// - After the outermost Unlock every item has the state it had before the
//   outermost Lock.
#pragma once

#include <array>

namespace kv {

class MenuLock {
 public:
  static constexpr int kItems = 11;
  using States = std::array<bool, kItems>;

  void Lock(States& enabled);
  void Unlock(States& enabled);
  int Depth() const { return depth_; }

 private:
  int depth_ = 0;
  States saved_{};
};

// Locks through the given callables for the life of the guard.
template <typename LockFn, typename UnlockFn>
class MenuLockGuard {
 public:
  MenuLockGuard(LockFn lock, UnlockFn unlock) : unlock_(unlock) { lock(); }
  ~MenuLockGuard() { unlock_(); }
  MenuLockGuard(const MenuLockGuard&) = delete;
  MenuLockGuard& operator=(const MenuLockGuard&) = delete;

 private:
  UnlockFn unlock_;
};

}  // namespace kv
