"""Running Setup.exe under Wine without a person at the screen: a Wine prefix of our own (or a cheap
copy of one, so that every run starts from the same state), an X display (the caller's, or an Xvfb
started here), the message boxes read from Wine's relay trace of MessageBoxA and answered by the
test suite's click_box.exe, which presses a button of exactly that box.

The prefix is told to trace only MessageBoxA, ShellExecuteA and SetDefaultDllDirectories
(RelayInclude), so a program started with WINEDEBUG=+relay writes one "Call" line per box with its
text, caption, style and the id of the thread that shows it, and one "Ret" line with the button
chosen, into its standard error, which goes to a trace file here. The thread id names the box's
window to click_box; nothing is sent through the keyboard, so no answer can reach another box.

Run as a program, it brings up the same pieces for a whole test run (scripts/test.sh):
  wine_session.py up PREFIX STATE   a fresh PREFIX with its persistent server, and an Xvfb when
                                    DISPLAY is unset; prints the display to use, records in STATE
                                    what down ends
  wine_session.py down STATE        ends the server and the Xvfb that up started
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

RELAY_INCLUDE = ("user32.MessageBoxA;shell32.ShellExecuteA;"
                 "kernel32.SetDefaultDllDirectories;kernelbase.SetDefaultDllDirectories")
RELAY_SETTING = (r"HKCU\Software\Wine\Debug", "RelayInclude", RELAY_INCLUDE)
# Windows that no window manager looks after: without one (Xvfb), Wine otherwise waits two seconds
# for each box to be mapped. Not for a person's desktop.
UNMANAGED_SETTING = (r"HKCU\Software\Wine\X11 Driver", "Managed", "N")
PREFIX_SETTINGS_VERSION = "3"
# The registry files, which the server rewrites: a copy of a prefix gets its own of these.
REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg")
# Control ids of the buttons of a message box.
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
BUTTON_NAMES = {IDOK: "OK", IDCANCEL: "Cancel", 3: "Abort", 4: "Retry", 5: "Ignore", IDYES: "Yes", IDNO: "No"}
# Daemons started here must not hold the caller's output open (ctest waits for it to close).
_QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def now():
    """The clock of Wine's tick count, so of its trace time stamps and of click_box's lines: seconds
    of the raw monotonic clock."""
    return f"{time.clock_gettime(time.CLOCK_MONOTONIC_RAW):.3f}"


def button_name(button):
    return f"{button} ({BUTTON_NAMES.get(button, '?')})" if button is not None else "none"


def parse_debug_string(text, start):
    """Reads one of Wine's quoted debug strings at text[start]; returns (value, index after it)."""
    if text.startswith("NULL", start):
        return None, start + 4
    if text[start] != '"':
        raise ValueError(f"no string at {start}: {text[start:start + 20]!r}")
    out = []
    i = start + 1
    simple = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
    while text[i] != '"':
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = text[i + 1]
        if e in simple:
            out.append(simple[e])
            i += 2
        elif e == "x":
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
        else:
            # \ooo (octal) or \hh (hex), depending on the Wine version.
            m = re.match(r"[0-7]{3}", text[i + 1:i + 4])
            if m:
                out.append(chr(int(m.group(0), 8)))
                i += 4
            else:
                out.append(chr(int(text[i + 1:i + 3], 16)))
                i += 3
    i += 1
    if text.startswith("...", i):
        raise ValueError("the trace cut the string short")
    return "".join(out), i


class Box:
    def __init__(self, thread, text, caption, style, line_index):
        self.thread = thread
        self.text = text
        self.caption = caption
        self.style = style
        self.line_index = line_index
        self.result = None

    def __repr__(self):
        return f"Box({self.caption!r}, {self.text!r}, style={self.style:#x}, result={self.result})"


class ShellCall:
    def __init__(self, thread, operation, file, parameters, directory, show):
        self.thread = thread
        self.operation = operation
        self.file = file
        self.parameters = parameters
        self.directory = directory
        self.show = show
        self.result = None


_CALL_BOX = re.compile(r"^(?:\d+\.\d+:)?([0-9a-f]+):Call user32\.MessageBoxA\(([0-9a-f]+),")
_RET_BOX = re.compile(r"^(?:\d+\.\d+:)?([0-9a-f]+):Ret  user32\.MessageBoxA\(\) retval=([0-9a-f]+)")
_CALL_SHELL = re.compile(r"^(?:\d+\.\d+:)?([0-9a-f]+):Call shell32\.ShellExecuteA\(([0-9a-f]+),")
_RET_SHELL = re.compile(r"^(?:\d+\.\d+:)?([0-9a-f]+):Ret  shell32\.ShellExecuteA\(\) retval=([0-9a-f]+)")


def _string_argument(line, i):
    """At i: a pointer, then either a blank and a debug string or nothing (a null pointer)."""
    m = re.compile(r"[0-9a-f]+").match(line, i)
    i = m.end()
    if line[i] == " ":
        value, i = parse_debug_string(line, i + 1)
    else:
        value = None
    return value, i


def parse_trace(text):
    """The message boxes and shell calls in a relay trace, in order, with their results."""
    boxes, shells = [], []
    open_boxes, open_shells = {}, {}
    for index, line in enumerate(text.splitlines()):
        m = _CALL_BOX.match(line)
        if m:
            body, i = line, m.end()
            message, i = _string_argument(body, i)
            i += 1
            caption, i = _string_argument(body, i)
            i += 1
            style = int(re.compile(r"[0-9a-f]+").match(body, i).group(0), 16)
            box = Box(m.group(1), message, caption, style, index)
            boxes.append(box)
            open_boxes[m.group(1)] = box
            continue
        m = _RET_BOX.match(line)
        if m and m.group(1) in open_boxes:
            open_boxes.pop(m.group(1)).result = int(m.group(2), 16)
            continue
        m = _CALL_SHELL.match(line)
        if m:
            i = m.end()
            values = []
            for _ in range(4):
                value, i = _string_argument(line, i)
                values.append(value)
                i += 1
            show = int(re.compile(r"[0-9a-f]+").match(line, i).group(0), 16)
            call = ShellCall(m.group(1), values[0], values[1], values[2], values[3], show)
            shells.append(call)
            open_shells[m.group(1)] = call
            continue
        m = _RET_SHELL.match(line)
        if m and m.group(1) in open_shells:
            open_shells.pop(m.group(1)).result = int(m.group(2), 16)
    return boxes, shells


def start_xvfb():
    """Starts an Xvfb on a free display; returns (process, display name). The number is drawn at
    random from a high range: programs of others that send keys to a fixed low display (":0",
    ":99") must not reach the boxes under test."""
    rng = random.Random()
    for _ in range(20):
        number = rng.randrange(300, 6000)
        if Path(f"/tmp/.X11-unix/X{number}").exists() or Path(f"/tmp/.X{number}-lock").exists():
            continue
        read_end, write_end = os.pipe()
        process = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), start_new_session=True, **_QUIET)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            reported = pipe.readline().strip()
        if reported:
            return process, ":" + reported.decode()
        process.wait()
    raise RuntimeError("Xvfb did not start")


def stop_pid(pid, expected_name):
    """Ends a process that this module started, named by its id, once it is known to be that one."""
    try:
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode()
    except OSError:
        return
    if Path(cmdline).name != expected_name:
        return
    os.kill(pid, signal.SIGTERM)
    for _ in range(50):
        if not Path(f"/proc/{pid}").exists():
            return
        time.sleep(0.05)


def copy_prefix(template, copy):
    """Makes copy a prefix of its own with template's contents, in a few hundredths of a second: the
    folders are made anew and the files are hard links, except the registry files, which are copied
    since the server writes them. Wine replaces the files it changes rather than writing into them,
    and prefix_manifest tells if that ever stops being so."""
    template, copy = Path(template), Path(copy)
    if copy.exists():
        shutil.rmtree(copy)

    def link_or_copy(source, target):
        if Path(source).name in REGISTRY_FILES:
            return shutil.copy2(source, target)
        return os.link(source, target)

    shutil.copytree(template, copy, symlinks=True, copy_function=link_or_copy)


def prefix_manifest(prefix):
    """Every file of a prefix with its size and modification time, to prove it unchanged later."""
    prefix = Path(prefix)
    entries = []
    for path in sorted(prefix.rglob("*")):
        st = path.lstat()
        entries.append([path.relative_to(prefix).as_posix(), st.st_size, st.st_mtime_ns])
    return entries


class WineSession:
    """One Wine prefix with its persistent server, the display its programs use, and click_box.exe,
    which answers their message boxes."""

    def __init__(self, prefix, display, clicker=None):
        self.prefix = Path(prefix)
        self.display = display
        self.clicker = Path(clicker) if clicker else None
        # Wine processes of the session that died of SIGSEGV (see wine_died).
        self.wine_deaths = 0

    def env(self, **extra):
        env = dict(os.environ)
        env["WINEPREFIX"] = str(self.prefix)
        env["WINEDEBUG"] = "-all"
        env["DISPLAY"] = self.display
        # No Mono or Gecko prompts on a fresh prefix.
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        env.update(extra)
        return env

    def reg_add(self, key, name, value):
        """Sets a string value in the prefix's registry (through the running server, if any)."""
        subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
                       env=self.env(), check=True, **_QUIET)

    def create_prefix(self, unmanaged=True):
        """Makes the prefix if it is not complete yet (about half a minute the first time)."""
        settings = [RELAY_SETTING] + ([UNMANAGED_SETTING] if unmanaged else [])
        marker = self.prefix / ".uz-prefix-ready"
        version = f"{PREFIX_SETTINGS_VERSION} {len(settings)}\n"
        if marker.exists() and marker.read_text() == version:
            return
        self.stop_server()
        if not (self.prefix / "system.reg").exists():
            if self.prefix.exists():
                shutil.rmtree(self.prefix)
            self.prefix.mkdir(parents=True)
            subprocess.run(["wineboot", "-i"], env=self.env(), check=True, **_QUIET)
        for key, name, value in settings:
            self.reg_add(key, name, value)
        # The server writes the registry out when it ends by itself.
        subprocess.run(["wineserver", "-w"], env=self.env(), **_QUIET)
        marker.write_text(version)

    def start_server(self):
        """A server that stays up between the programs, so that each start costs little. A server of
        the prefix that still runs (one left by an earlier run, or the one that made the prefix) is
        ended first: its persistence cannot be changed."""
        self.stop_server()
        subprocess.run(["wineserver", "-p"], env=self.env(), check=True, **_QUIET)

    def stop_server(self):
        """Ends the prefix's server and with it every program of the prefix; returns once it is gone."""
        subprocess.run(["wineserver", "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def user_folder(self):
        users = self.prefix / "drive_c" / "users"
        names = sorted(p.name for p in users.iterdir() if p.is_dir() and p.name != "Public")
        if len(names) != 1:
            raise RuntimeError(f"cannot tell the Wine user from {names}")
        return names[0]

    def temp_folder(self):
        """The temporary folder that GetTempPathA reports: (host path, Windows path)."""
        name = self.user_folder()
        return self.prefix / "drive_c" / "users" / name / "Temp", f"C:\\users\\{name}\\Temp\\"

    def windows_path(self, host_path):
        """The path under drive Z:, which Wine maps onto the host's root."""
        return "Z:" + str(Path(host_path).resolve()).replace("/", "\\")

    def run_clicker(self, *args, timeout):
        """Runs click_box.exe with args; returns (exit status, or None when it did not end within
        timeout seconds; its output). Its output goes through a file, not a pipe: the services that
        a session's first program starts inherit its handles and would hold a pipe open."""
        with tempfile.TemporaryFile() as output:
            try:
                status = subprocess.run(["wine", str(self.clicker), *args], env=self.env(), stdin=subprocess.DEVNULL,
                                        stdout=output, stderr=subprocess.STDOUT, timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                status = None
            self.wine_died(status)
            output.seek(0)
            return status, output.read().decode(errors="replace")

    def wine_died(self, status):
        """Counts a Wine process of the session that ended with status -SIGSEGV. Wine's own loader
        now and then dies so as a process is torn down, whatever the program (see
        scripts/wine_test_run); a program's own crash ends Wine with an exception code instead."""
        if status == -signal.SIGSEGV:
            self.wine_deaths += 1

    def visible_windows(self):
        """click_box's list of the desktop's visible windows: (number of them, its lines). The
        first call of a session also brings up its desktop and services."""
        status, output = self.run_clicker("list", timeout=300)
        lines = [line.strip() for line in output.splitlines() if line.strip()]
        m = re.search(r"click_box: (\d+) visible windows$", lines[-1]) if lines else None
        if status != 0 or not m:
            raise BoxError(f"click_box list failed ({status}): {output}")
        return int(m.group(1)), lines

    def start(self, exe, trace_path, args=(), cwd=None, log=None, **env):
        """Starts exe with its relay trace going to trace_path; env adds to the environment. log, a
        list, collects what is done to the program, with times."""
        trace = open(trace_path, "wb")
        process = subprocess.Popen(["wine", str(exe), *args], env=self.env(WINEDEBUG="-all,+timestamp,+relay", **env),
                                   cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=trace)
        trace.close()
        program = RunningProgram(self, process, Path(trace_path), log)
        program.note(f"started {exe} {' '.join(args)}".rstrip() + f" (trace {trace_path})")
        return program


_DLL_ENTRY_OR_WINDOW_PROC = re.compile(r":(?:Call|Ret ) (?:PE DLL|TLS callback|window proc|dialog proc) ")


class BoxError(Exception):
    """A message box that did not come, did not match, or was not answered as meant."""


class RunningProgram:
    def __init__(self, session, process, trace_path, log=None):
        self.session = session
        self.process = process
        self.trace_path = trace_path
        self.log = log if log is not None else []
        # Boxes of the trace handed out by next_box so far, in the order they were called.
        self.boxes_taken = 0

    def note(self, text):
        self.log.append(f"{now()} {text}")

    def trace(self):
        """The trace up to its last complete line (the program may be writing the next one)."""
        text = self.trace_path.read_text(errors="replace")
        return text[:text.rfind("\n") + 1]

    def trace_tail(self, lines=30):
        """The last lines of the trace, without the DLL entry points of starting and ending processes
        and the window procedures of their windows, which say nothing about the boxes."""
        kept = [line for line in self.trace().splitlines() if not _DLL_ENTRY_OR_WINDOW_PROC.search(line)]
        return kept[-lines:]

    def boxes(self):
        return parse_trace(self.trace())[0]

    def next_box(self, timeout=60, program_ends_it=True):
        """Waits until the program (or one it started) calls its next message box; returns it. With
        program_ends_it the program's end without that box ends the wait; without it a box of a
        program it started may still come (that program may live on)."""
        deadline = time.monotonic() + timeout
        index = self.boxes_taken
        while True:
            ended = self.process.poll() is not None
            boxes = self.boxes()
            if len(boxes) > index:
                box = boxes[index]
                self.boxes_taken = index + 1
                self.note(f"box {index + 1} called by thread {box.thread}: caption {box.caption!r}, "
                          f"style {box.style:#x}, text {box.text!r}")
                return box
            if ended and program_ends_it:
                raise BoxError(f"the program ended (exit code {self.process.returncode}) without a message box "
                               f"{index + 1}")
            if time.monotonic() >= deadline:
                raise BoxError(f"no message box {index + 1} within {timeout} s")
            time.sleep(0.05)

    def wait_for_box(self, caption, timeout=60, program_ends_it=False):
        """The next box, which must have this caption."""
        box = self.next_box(timeout, program_ends_it)
        if box.caption != caption:
            raise BoxError(f"message box {self.boxes_taken} has the caption {box.caption!r}, not {caption!r}")
        return box

    def answer(self, box, button, timeout=60):
        """Presses button (a control id: IDOK, IDYES, IDNO, ...) in exactly this box, once, and waits
        until the trace shows the box's return; returns the button the box returned. click_box finds
        the box by its caption and its thread, waits until it can be pressed and clicks it; it never
        clicks twice, and nothing else is sent to any window."""
        if self.session.clicker is None:
            raise BoxError("no click_box.exe to answer the box with")
        self.note(f"pressing {button_name(button)} in box {box.caption!r} of thread {box.thread}")
        status, output = self.session.run_clicker(box.thread, box.caption, str(button), str(timeout * 1000),
                                                  timeout=2 * timeout + 30)
        for line in output.splitlines():
            if line.strip():
                self.log.append("  " + line.strip())
        self.note(f"click_box ended: {'still running; killed' if status is None else status}")
        if status != 0:
            raise BoxError(f"click_box could not press {button_name(button)} in box {box.caption!r} "
                           f"(status {status})")
        deadline = time.monotonic() + timeout
        while True:
            done = [b for b in self.boxes() if b.line_index == box.line_index and b.result is not None]
            if done:
                box.result = done[0].result
                self.note(f"box {box.caption!r} returned {button_name(box.result)}")
                if box.result != button:
                    raise BoxError(f"box {box.caption!r} returned {button_name(box.result)}; pressed "
                                   f"{button_name(button)}")
                return box.result
            if time.monotonic() >= deadline:
                raise BoxError(f"box {box.caption!r} closed, but the trace shows no return within {timeout} s")
            time.sleep(0.02)

    def wait(self, timeout=60):
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.note(f"still running after {timeout} s; killed")
            self.process.kill()
            self.process.wait()
            raise
        self.session.wine_died(code)
        self.note(f"ended with exit code {code}")
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def save_state(path, state):
    Path(path).write_text(json.dumps(state, indent=1))


def load_state(path):
    return json.loads(Path(path).read_text())


def session_up(prefix, state_path):
    """A fresh prefix with a persistent server, and a display: the caller's, or an Xvfb started
    here. Returns the display; state_path records what session_down ends."""
    display = os.environ.get("DISPLAY", "")
    xvfb = None
    if not display:
        xvfb, display = start_xvfb()
    state = {"prefix": str(Path(prefix).resolve()), "xvfb_pid": xvfb.pid if xvfb else None}
    save_state(state_path, state)
    session = WineSession(state["prefix"], display)
    # A fresh prefix for every run, so that nothing from an earlier run is found by the tests.
    if session.prefix.exists():
        session.stop_server()
        shutil.rmtree(session.prefix)
    session.create_prefix(unmanaged=xvfb is not None)
    session.start_server()
    # The prefix's services start now, under the persistent server, rather than with the first
    # program, which would then take seconds to start.
    subprocess.run(["wineboot"], env=session.env(), check=True, **_QUIET)
    return display


def session_down(state_path):
    """Ends what session_up started; a missing or partial record ends what it names."""
    try:
        state = load_state(state_path)
    except (OSError, ValueError):
        return
    if state.get("prefix"):
        WineSession(state["prefix"], "").stop_server()
    if state.get("xvfb_pid"):
        stop_pid(state["xvfb_pid"], "Xvfb")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    up = commands.add_parser("up")
    up.add_argument("prefix")
    up.add_argument("state")
    down = commands.add_parser("down")
    down.add_argument("state")
    args = parser.parse_args()
    if args.command == "up":
        print(session_up(args.prefix, args.state))
    else:
        session_down(args.state)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
