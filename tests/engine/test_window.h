// A progress window and a message queue for the engine tests, on both platforms. On POSIX they are
// the seam's stand-ins; on Win32 a real (message-only) window of the test thread receives the
// engine's WM_COMMAND messages, addressed by the low word of its handle as the engine keeps it,
// and the posted messages that the engine's pump dispatches.
#pragma once

#include <cstdint>
#include <functional>

class TTestWindow {
 public:
  // handler gets the command id (wParam) and the percentage word (lParam) of each WM_COMMAND.
  explicit TTestWindow(std::function<void(int32_t commandId, uint16_t* word)> handler);
  ~TTestWindow();
  TTestWindow(const TTestWindow&) = delete;
  TTestWindow& operator=(const TTestWindow&) = delete;
  // The 16-bit value the engine takes as its progress window (the low word of a real HWND).
  [[nodiscard]] uint16_t Handle() const { return Handle_; }
  // The full handle value (a real HWND on Win32; the same as Handle on POSIX).
  [[nodiscard]] uintptr_t FullHandle() const { return Full_; }

 private:
  uint16_t Handle_ = 0;
  uintptr_t Full_ = 0;
};

// Queues a message for the test thread; the engine's next pump runs it.
void PostTestMessage(std::function<void()> message);
// Posts the thread's quit message (WM_QUIT on Win32; a plain queued message on POSIX).
void PostTestQuit();
// Whether the thread's queue holds no message at all (a quit message included).
[[nodiscard]] bool TestQueueEmpty();
