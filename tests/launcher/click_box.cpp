// click_box.exe: presses one button of one message box of a program under test, as a person at the
// screen would, but addressed to the box itself instead of to whatever window has the keyboard
// focus. It runs in the same Wine session (prefix, server, desktop) as the program.
//
//   click_box THREAD CAPTION BUTTON TIMEOUT_MS
//   click_box list
//
// THREAD  id of the thread that called MessageBox, in hexadecimal as Wine's trace prints it; a box
//         is a top-level dialog window of the thread that asked for it, so the id tells the box of
//         this call from every other window, of this program or of any other
// CAPTION the box's caption, matched exactly
// BUTTON  control id of the button to press: IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7, ...
//
// It waits up to TIMEOUT_MS until the box exists, is visible and enabled and shows the button,
// sends that button one BM_CLICK and waits up to TIMEOUT_MS more until the box is gone. It clicks at most once, whatever happens after the
// click: a box that does not close is reported, never pressed again. Every step is printed with the
// tick count in seconds, the clock of Wine's trace time stamps, so that its lines can be read beside
// the trace.
//
// "list" prints every visible top-level window of the desktop and how many there are; a session's
// first call also brings up its desktop, so that this cost and those processes come before the
// program under test.
//
// Exit status: 0 clicked and closed (or listed); 2 no such box ready within the time; 3 the box does not show
// that button (nothing was clicked); 4 clicked, but the box was still there at the end of the time;
// 64 bad arguments.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int ExitClosed = 0;
constexpr int ExitNoBox = 2;
constexpr int ExitNoButton = 3;
constexpr int ExitStillOpen = 4;
constexpr int ExitUsage = 64;
constexpr DWORD PollMilliseconds = 20;
// A box is made with its buttons before it is shown, so one that is shown without the button asked
// for will not grow it; the wait only rides out a moment in which the box is being put up.
constexpr DWORD NoButtonGraceMilliseconds = 1000;

void Say(const char* format, ...) {
  DWORD ticks = GetTickCount();
  std::printf("%lu.%03lu click_box: ", static_cast<unsigned long>(ticks / 1000),
              static_cast<unsigned long>(ticks % 1000));
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

struct TWanted {
  DWORD Thread;
  const char* Caption;
  HWND Found;
  int Matches;
};

bool IsDialog(HWND window) {
  char className[64] = "";
  GetClassNameA(window, className, sizeof className);
  return std::strcmp(className, "#32770") == 0;
}

BOOL CALLBACK MatchBox(HWND window, LPARAM context) {
  TWanted& wanted = *reinterpret_cast<TWanted*>(context);
  if (GetWindowThreadProcessId(window, nullptr) != wanted.Thread || !IsDialog(window)) return TRUE;
  char caption[512] = "";
  GetWindowTextA(window, caption, sizeof caption);
  if (std::strcmp(caption, wanted.Caption) != 0) return TRUE;
  if (!wanted.Found) wanted.Found = window;
  ++wanted.Matches;
  return TRUE;
}

// The buttons a person would see in the box: "id "text"" pairs, for the report.
BOOL CALLBACK ListButton(HWND child, LPARAM context) {
  char className[32] = "";
  GetClassNameA(child, className, sizeof className);
  if (lstrcmpiA(className, "Button") != 0 || !IsWindowVisible(child)) return TRUE;
  char text[64] = "";
  GetWindowTextA(child, text, sizeof text);
  char* list = reinterpret_cast<char*>(context);
  size_t used = std::strlen(list);
  std::snprintf(list + used, 512 - used, "%s%d \"%s\"", used ? ", " : "", GetDlgCtrlID(child), text);
  return TRUE;
}

// Every visible top-level window of the desktop, for a report of a box that was not found.
BOOL CALLBACK ListWindow(HWND window, LPARAM count) {
  if (!IsWindowVisible(window)) return TRUE;
  ++*reinterpret_cast<int*>(count);
  DWORD process = 0;
  DWORD thread = GetWindowThreadProcessId(window, &process);
  char className[64] = "", caption[256] = "";
  GetClassNameA(window, className, sizeof className);
  GetWindowTextA(window, caption, sizeof caption);
  Say("  window %p of thread %04lx, process %04lx, class \"%s\", caption \"%s\"", static_cast<void*>(window),
      static_cast<unsigned long>(thread), static_cast<unsigned long>(process), className, caption);
  return TRUE;
}

bool Expired(DWORD start, DWORD timeout) { return GetTickCount() - start >= timeout; }

int ListWindows() {
  int count = 0;
  EnumWindows(ListWindow, reinterpret_cast<LPARAM>(&count));
  Say("%d visible windows", count);
  return ExitClosed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return ListWindows();
  if (argc != 5) {
    std::fprintf(stderr, "usage: click_box THREAD CAPTION BUTTON TIMEOUT_MS | click_box list\n");
    return ExitUsage;
  }
  char* end = nullptr;
  const DWORD thread = std::strtoul(argv[1], &end, 16);
  const char* caption = argv[2];
  const int button = std::atoi(argv[3]);
  const DWORD timeout = std::strtoul(argv[4], nullptr, 10);
  if (*end != '\0' || thread == 0 || button <= 0) {
    std::fprintf(stderr, "click_box: bad thread id or button\n");
    return ExitUsage;
  }

  const DWORD start = GetTickCount();
  Say("waiting for box \"%s\" of thread %04lx to press %d", caption, static_cast<unsigned long>(thread), button);
  HWND box = nullptr;
  HWND control = nullptr;
  bool seen = false;
  DWORD shownWithout = 0;  // when the box was first seen shown without the button; 0: not so
  for (;;) {
    TWanted wanted = {thread, caption, nullptr, 0};
    EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&wanted));
    if (wanted.Found) {
      box = wanted.Found;
      if (!seen) {
        DWORD process = 0;
        GetWindowThreadProcessId(box, &process);
        Say("found box %p of process %04lx%s", static_cast<void*>(box), static_cast<unsigned long>(process),
            wanted.Matches > 1 ? " (and more of the same caption in that thread)" : "");
        seen = true;
      }
      // Ready once a person could press it: shown, taking input, and its buttons made.
      control = GetDlgItem(box, button);
      const bool shown = IsWindowVisible(box) && IsWindowEnabled(box);
      const bool pressable = control && IsWindowVisible(control) && IsWindowEnabled(control);
      if (shown && pressable) break;
      if (!shown || pressable)
        shownWithout = 0;
      else if (!shownWithout)
        shownWithout = GetTickCount() | 1;
    }
    if (Expired(start, timeout) || (shownWithout && Expired(shownWithout, NoButtonGraceMilliseconds))) {
      if (!seen) {
        Say("no box \"%s\" of thread %04lx within %lu ms; the visible windows:", caption,
            static_cast<unsigned long>(thread), static_cast<unsigned long>(timeout));
        ListWindows();
        return ExitNoBox;
      }
      char buttons[512] = "";
      if (IsWindow(box)) EnumChildWindows(box, ListButton, reinterpret_cast<LPARAM>(buttons));
      Say("box %p has no button %d to press (visible %d, enabled %d); its buttons: %s; nothing clicked",
          static_cast<void*>(box), button, IsWindowVisible(box) ? 1 : 0, IsWindowEnabled(box) ? 1 : 0,
          buttons[0] ? buttons : "none");
      return ExitNoButton;
    }
    Sleep(PollMilliseconds);
  }

  char buttons[512] = "";
  EnumChildWindows(box, ListButton, reinterpret_cast<LPARAM>(buttons));
  char label[64] = "";
  GetWindowTextA(control, label, sizeof label);
  Say("box %p ready, buttons %s; clicking %d \"%s\"", static_cast<void*>(box), buttons, button, label);
  // Sent, not posted, so that the line below tells whether the box's thread took the click. A
  // click that is not taken in time stays queued for the box; it is not sent again.
  DWORD_PTR reply = 0;
  const DWORD clicked = GetTickCount();
  if (SendMessageTimeoutA(control, BM_CLICK, 0, 0, SMTO_NORMAL, timeout, &reply))
    Say("click taken");
  else
    Say("click not taken yet (error %lu); waiting for the box to close", static_cast<unsigned long>(GetLastError()));
  while (IsWindow(box)) {
    if (Expired(clicked, timeout)) {
      Say("box %p still open %lu ms after the click; not clicked again", static_cast<void*>(box),
          static_cast<unsigned long>(timeout));
      return ExitStillOpen;
    }
    Sleep(PollMilliseconds);
  }
  Say("box closed");
  return ExitClosed;
}
