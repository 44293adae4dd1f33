// GoogleTest's Notification for the cross build. The compiler's win32 thread model has no
// std::mutex or std::condition_variable, on which GoogleTest builds this one class (used only by
// its helper for tests that start threads, which ours do not); this stand-in waits on an atomic
// flag instead. Included ahead of every source of the test build (-include).
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
