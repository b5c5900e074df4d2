// The menu lock: nested and failing commands leave the menu as it was.
#include "app/menulock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kv {
namespace {

TEST(MenuLock, NestedLocksRestoreTheOuterStates) {
  MenuLock lock;
  MenuLock::States items{};
  items.fill(true);
  items[1] = false;  // an item the program had disabled before
  const MenuLock::States before = items;

  lock.Lock(items);
  for (bool e : items) EXPECT_FALSE(e);
  items[4] = true;  // something enables an item while the command runs
  lock.Lock(items);
  lock.Unlock(items);
  EXPECT_TRUE(items[4]);   // the inner unlock leaves the outer lock's state
  EXPECT_FALSE(items[0]);  // and restores nothing
  lock.Unlock(items);
  EXPECT_EQ(items, before);
  EXPECT_EQ(lock.Depth(), 0);

  lock.Unlock(items);  // an unlock too many changes nothing
  EXPECT_EQ(items, before);
  EXPECT_EQ(lock.Depth(), 0);
}

TEST(MenuLock, GuardUnlocksWhenTheCommandThrows) {
  MenuLock lock;
  MenuLock::States items{};
  items.fill(true);
  auto doLock = [&] { lock.Lock(items); };
  auto doUnlock = [&] { lock.Unlock(items); };
  try {
    MenuLockGuard g(doLock, doUnlock);
    EXPECT_FALSE(items[10]);
    throw std::runtime_error("command failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(lock.Depth(), 0);
  for (bool e : items) EXPECT_TRUE(e);
}

}  // namespace
}  // namespace kv
