"""Running Setup.exe under Wine without a person at the screen: a Wine prefix of our own, an X display
(the caller's, or an Xvfb started here), the message boxes read from Wine's relay trace of
MessageBoxA and answered with xdotool.

The prefix is told to trace only MessageBoxA and ShellExecuteA (RelayInclude), so a program started
with WINEDEBUG=+relay writes one "Call" line per box with its text, caption and style, and one
"Ret" line with the button chosen, into its standard error, which goes to a trace file here.
"""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

RELAY_INCLUDE = ("user32.MessageBoxA;shell32.ShellExecuteA;"
                 "kernel32.SetDefaultDllDirectories;kernelbase.SetDefaultDllDirectories")
RELAY_SETTING = (r"HKCU\Software\Wine\Debug", "RelayInclude", RELAY_INCLUDE)
# Windows that no window manager looks after: without one (Xvfb), Wine otherwise waits two seconds
# for each box to be mapped before it takes keys. Not for a person's desktop.
UNMANAGED_SETTING = (r"HKCU\Software\Wine\X11 Driver", "Managed", "N")
PREFIX_SETTINGS_VERSION = "3"
# Daemons started here must not hold the caller's output open (ctest waits for it to close).
_QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def _escape_regex(text):
    # xdotool matches window names against an extended regular expression.
    return "^" + re.sub(r"([][\\.^$*+?(){}|])", r"\\\1", text) + "$"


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


class WineSession:
    """One Wine prefix with its persistent server, and the display its programs use."""

    def __init__(self, prefix, display):
        self.prefix = Path(prefix)
        self.display = display

    def env(self, **extra):
        env = dict(os.environ)
        env["WINEPREFIX"] = str(self.prefix)
        env["WINEDEBUG"] = "-all"
        env["DISPLAY"] = self.display
        # No Mono or Gecko prompts on a fresh prefix.
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        env.update(extra)
        return env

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
            subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
                           env=self.env(), check=True, **_QUIET)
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
        subprocess.run(["wineserver", "-k"], env=self.env(), stdout=subprocess.DEVNULL,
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

    def start(self, exe, trace_path, **env):
        trace = open(trace_path, "wb")
        process = subprocess.Popen(["wine", str(exe)], env=self.env(WINEDEBUG="-all,+timestamp,+relay,+key", **env),
                                   stdout=subprocess.DEVNULL, stderr=trace)
        trace.close()
        return RunningProgram(self, process, Path(trace_path))


class RunningProgram:
    def __init__(self, session, process, trace_path):
        self.session = session
        self.process = process
        self.trace_path = trace_path

    def trace(self):
        return self.trace_path.read_text(errors="replace")

    def wait_for_box(self, caption, timeout=60, program_ends_it=False):
        """Waits until a box with this caption has been called; returns it. With program_ends_it
        the box is one of the program's own, so its end without the box ends the wait."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ended = self.process.poll() is not None
            boxes, _ = parse_trace(self.trace())
            matching = [b for b in boxes if b.caption == caption]
            if matching:
                return matching[0]
            if ended and program_ends_it:
                raise TimeoutError(f"the program ended (exit code {self.process.returncode}) "
                                   f"without the message box {caption!r}")
            time.sleep(0.05)
        raise TimeoutError(f"no message box {caption!r} within {timeout} s")

    def answer(self, box, key, timeout=30):
        """Presses key in the box's window once that window has the input focus, and waits until the
        trace shows that the box returned. One key per box: a key that a box does not consume stays
        in the desktop's input queue and reaches whichever box comes next. Only a box that has not
        reacted for ten seconds is sent the key again."""
        deadline = time.monotonic() + timeout
        pattern = _escape_regex(box.caption)
        sent_at = None
        while time.monotonic() < deadline:
            boxes, _ = parse_trace(self.trace())
            done = [b for b in boxes if b.line_index == box.line_index and b.result is not None]
            if done:
                box.result = done[0].result
                return box.result
            if sent_at is None or time.monotonic() - sent_at > 10:
                found = self._xdotool("search", "--name", pattern).stdout.split()
                focus = self._xdotool("getwindowfocus").stdout.strip()
                if focus in found:
                    done = self._xdotool("key", "--window", focus, key)
                    sent_at = time.monotonic()
                    with open(self.trace_path.with_name("keys.txt"), "a") as log:
                        log.write(f"{time.time():.3f} {self.session.display} {focus} {key} rc={done.returncode} "
                                  f"{done.stderr.strip()!r}\n")
            time.sleep(0.02)
        raise TimeoutError(f"the box {box.caption!r} did not close")

    def _xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.session.env(), timeout=5, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)

    def wait(self, timeout=60):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def save_state(path, state):
    Path(path).write_text(json.dumps(state, indent=1))


def load_state(path):
    return json.loads(Path(path).read_text())
