/*
 * Counts nested locks: the first Lock saves and clears the items, and the last Unlock restores
 * them.
 */
#include "app/menulock.h"

namespace kv {

void MenuLock::Lock(States& enabled) {
  if (depth_++ == 0) {
    saved_ = enabled;
    enabled.fill(false);
  }
}

void MenuLock::Unlock(States& enabled) {
  if (depth_ == 0) return;
  if (--depth_ == 0) enabled = saved_;
}

}  // namespace kv
