#include "tests/engine/test_window.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/seam_faults.h"
#endif

#if defined(_WIN32)

namespace {

std::deque<std::function<void()>>& Posted() {
  static std::deque<std::function<void()>> posted;
  return posted;
}

constexpr UINT WmRunPosted = WM_APP + 1;
const char* const ClassName = "UzEngineTestWindow";

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    auto* handler = reinterpret_cast<std::function<void(int32_t, uint16_t*)>*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (handler && *handler) (*handler)(static_cast<int32_t>(wParam), reinterpret_cast<uint16_t*>(lParam));
    return 0;
  }
  if (message == WmRunPosted) {
    if (!Posted().empty()) {
      std::function<void()> run = std::move(Posted().front());
      Posted().pop_front();
      run();
    }
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterOnce() {
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = ClassName;
    return RegisterClassA(&wc) != 0;
  }();
  (void)done;
}

HWND MakeWindow() {
  RegisterOnce();
  // Message-only: needs no display, and takes sent and posted messages like any other window.
  return CreateWindowA(ClassName, "engine test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
                       nullptr);
}

// The window that receives posted messages; lives as long as the test program.
HWND PostTarget() {
  static HWND target = MakeWindow();
  return target;
}

std::deque<std::function<void(int32_t, uint16_t*)>>& Handlers() {
  static std::deque<std::function<void(int32_t, uint16_t*)>> handlers;
  return handlers;
}

}  // namespace

TTestWindow::TTestWindow(std::function<void(int32_t, uint16_t*)> handler) {
  HWND window = MakeWindow();
  if (!window) ADD_FAILURE() << "no test window: CreateWindowA failed with " << GetLastError();
  Handlers().push_back(std::move(handler));
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&Handlers().back()));
  Full_ = reinterpret_cast<uintptr_t>(window);
  Handle_ = static_cast<uint16_t>(Full_ & 0xFFFFu);
}

TTestWindow::~TTestWindow() {
  HWND window = reinterpret_cast<HWND>(Full_);
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  // Drain what DestroyWindow posted, so that the next test starts with an empty queue.
  MSG msg;
  while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
  }
}

void PostTestMessage(std::function<void()> message) {
  Posted().push_back(std::move(message));
  PostMessageA(PostTarget(), WmRunPosted, 0, 0);
}

void PostTestQuit() { PostQuitMessage(0); }

// Only what the tests posted counts: Wine may queue messages of its own for the thread at any time
// (seen under load), and those are not the engine's to remove.
bool TestQueueEmpty() {
  MSG msg;
  return Posted().empty() && !PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) &&
         !PeekMessageA(&msg, PostTarget(), WmRunPosted, WmRunPosted, PM_NOREMOVE);
}

#else

namespace {

uint16_t NextHandle = 0x2A00;

}  // namespace

TTestWindow::TTestWindow(std::function<void(int32_t, uint16_t*)> handler) {
  Handle_ = ++NextHandle;
  Full_ = Handle_;
  StandInSetWindow(Handle_, std::move(handler));
}

TTestWindow::~TTestWindow() { StandInSetWindow(Handle_, {}); }

void PostTestMessage(std::function<void()> message) { StandInPostMessage(std::move(message)); }

void PostTestQuit() { StandInPostMessage([] {}); }

bool TestQueueEmpty() { return StandInPendingMessages() == 0; }

#endif
