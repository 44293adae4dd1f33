#!/usr/bin/env python3
"""Runs a built Setup.exe under Wine in a fresh prefix and tells what happened.

With a display ($DISPLAY) the program simply runs there and the person at the screen answers it.
Without one it runs on an Xvfb started here: the prompt is photographed and answered Yes, the
demo inner installer's message is photographed and dismissed. Either way the run ends with the
boxes that were shown, the exit code, the files in the temporary folder and the inner installer's
record.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time
import zipfile
from datetime import datetime
from pathlib import Path

import wine_session

PROMPT_CAPTION = "Tarnwell's Sparvel Setup"
MB_YESNO = 4  # the prompt's buttons; Setup's own messages under the same caption have OK only
INSTALLER_CAPTION = "Sparvel Installer"
REPORT_CAPTION = "Application Error"
RECORD = "qnSetup-record.txt"
BUTTONS = {1: "OK", 6: "Yes", 7: "No"}


def say(text=""):
    print(text, flush=True)


def shown(text):
    return text.replace("\r", "\\r").replace("\n", "\\n")


# The digits of COM and LPT device names, superscripts of the ANSI code page included, as zipfile
# decodes a name's bytes (code page 437 unless the entry says UTF-8).
PORT_DIGITS = "0123456789" + b"\xb9\xb2\xb3".decode("cp437")


def is_device(component):
    """Win32 opens a device for a name whose part before the first dot, less trailing spaces, is one."""
    stem = component.split(".")[0].rstrip(" ").upper()
    return (stem in {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} or
            (len(stem) == 4 and stem[:3] in ("COM", "LPT") and stem[3] in PORT_DIGITS))


def safe_name(name):
    """The extraction's rule: no ".." path component, no ":" and no component that is a device."""
    components = name.replace("\\", "/").split("/")
    return ":" not in name and ".." not in components and not any(is_device(c) for c in components)


def screenshot(session, path):
    """The whole screen as a PNG (ImageMagick's import), or as an X window dump."""
    env = session.env()
    if shutil.which("import"):
        done = subprocess.run(["import", "-window", "root", str(path)], env=env, capture_output=True)
        if done.returncode == 0:
            return path
    dump = path.with_suffix(".xwd")
    with open(dump, "wb") as out:
        if subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=out).returncode == 0:
            return dump
    return None


def wait_for_end(session, timeout):
    """Waits until every program of the prefix has ended (the server then ends by itself)."""
    try:
        subprocess.run(["wineserver", "-w"], env=session.env(), timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def report(session, program, exit_code, payload):
    boxes, shells = wine_session.parse_trace(program.trace())
    say("Message boxes:")
    for box in boxes:
        answer = BUTTONS.get(box.result, box.result)
        say(f"  [{box.caption}] style {box.style:#06x}, answered {answer}")
        say(f"      {shown(box.text)}")
    for call in shells:
        outcome = "started" if call.result is not None and call.result > 32 else f"failed ({call.result})"
        say(f"ShellExecuteA: {call.file} in {call.directory}, show {call.show}: {outcome}")
    say(f"Setup.exe exit code: {exit_code}")

    temp, temp_windows = session.temp_folder()
    say(f"Temporary folder {temp_windows} ({temp}):")
    for path in sorted(temp.rglob("*")):
        rel = path.relative_to(temp).as_posix()
        stamp = datetime.fromtimestamp(path.stat().st_mtime).strftime("%Y-%m-%d %H:%M:%S")
        size = "<folder>" if path.is_dir() else str(path.stat().st_size)
        say(f"  {stamp} {size:>9}  {rel}")
    if payload and Path(payload).exists():
        with zipfile.ZipFile(payload) as z:
            files = [i for i in z.infolist() if not i.filename.endswith(("/", "\\"))]
            refused = [i.filename for i in files if not safe_name(i.filename)]
            wrong = []
            for info in files:
                if info.filename in refused:
                    continue
                path = temp / info.filename.replace("\\", "/")
                if not path.is_file() or path.read_bytes() != z.read(info):
                    wrong.append(info.filename)
        checked = len(files) - len(refused)
        say(f"Payload check: {checked - len(wrong)} of {checked} files extracted byte for byte"
            + (f"; differing or missing: {', '.join(wrong)}" if wrong else ""))
        if refused:
            say(f"Passed over as unsafe (a \"..\" component, a \":\" or a device name): {', '.join(refused)}")
    record = temp / RECORD
    if record.exists():
        say(f"Inner installer's record ({RECORD}):")
        for line in record.read_text().splitlines():
            say(f"  {line}")
    else:
        say("The inner installer left no record.")


def installer_started(program):
    _, shells = wine_session.parse_trace(program.trace())
    return any(call.result is not None and call.result > 32 for call in shells)


def answer_boxes(session, program, work):
    """Photographs and answers each box as it comes: the prompt Yes, any other box (the error
    report, the inner installer's message) OK. Returns Setup.exe's exit code."""
    shots = {PROMPT_CAPTION: "prompt.png", REPORT_CAPTION: "report.png", INSTALLER_CAPTION: "installer.png"}
    names = {PROMPT_CAPTION: "the prompt", REPORT_CAPTION: "the error report",
             INSTALLER_CAPTION: "the inner installer's message"}
    while True:
        # Once the inner installer runs, its box may still come after Setup.exe has ended.
        child = installer_started(program)
        try:
            box = program.next_box(timeout=20 if child else 600, program_ends_it=not child)
        except wine_session.BoxError:
            if child or not installer_started(program):
                if child and not any(b.caption == INSTALLER_CAPTION for b in program.boxes()):
                    say(f"No message box {INSTALLER_CAPTION!r} appeared (not the demo installer?).")
                break
            continue
        time.sleep(0.5)  # drawn completely
        prompt = box.caption == PROMPT_CAPTION and box.style & 0xF == MB_YESNO
        if box.caption == PROMPT_CAPTION and not prompt:
            shot_name, name = "message.png", "Setup's message"
        else:
            shot_name = shots.get(box.caption, f"box-{program.boxes_taken}.png")
            name = names.get(box.caption, repr(box.caption))
        shot = screenshot(session, work / shot_name)
        say(f"Screenshot of {name}: {shot}")
        program.answer(box, wine_session.IDYES if prompt else wine_session.IDOK)
        if box.caption == INSTALLER_CAPTION:
            break
    return program.wait(timeout=120)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--payload", help="the archive the program carries, to check the extracted files")
    parser.add_argument("--work", required=True, help="folder for the prefix, the trace and the screenshots")
    parser.add_argument("--clicker", required=True, help="click_box.exe, which presses the boxes' buttons")
    args = parser.parse_args()

    work = Path(args.work).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    display = os.environ.get("DISPLAY", "")
    xvfb = None
    if not display:
        xvfb, display = wine_session.start_xvfb()
    session = wine_session.WineSession(work / "prefix", display, args.clicker)
    try:
        say(f"Wine prefix: {session.prefix} (fresh; the first start takes a while)")
        session.create_prefix(unmanaged=xvfb is not None)
        trace = work / "trace.txt"
        if xvfb is None:
            say(f"Display {display}: answer the boxes on the screen.")
            program = session.start(Path(args.exe).resolve(), trace)
            exit_code = program.wait(timeout=None)
            wait_for_end(session, None)
        else:
            say(f"No display: running on Xvfb {display}, answering the boxes here.")
            session.start_server()
            program = session.start(Path(args.exe).resolve(), trace)
            exit_code = answer_boxes(session, program, work)
        say()
        report(session, program, exit_code, args.payload)
        say(f"Trace of the boxes: {trace}")
        return 0
    finally:
        session.stop_server()
        if xvfb is not None:
            wine_session.stop_pid(xvfb.pid, "Xvfb")


if __name__ == "__main__":
    sys.exit(main())
