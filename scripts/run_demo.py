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
INSTALLER_CAPTION = "Sparvel Installer"
REPORT_CAPTION = "Application Error"
RECORD = "qnSetup-record.txt"
BUTTONS = {1: "OK", 6: "Yes", 7: "No"}


def say(text=""):
    print(text, flush=True)


def shown(text):
    return text.replace("\r", "\\r").replace("\n", "\\n")


def safe_name(name):
    """The extraction's rule: no ".." path component and no ":"."""
    return ":" not in name and ".." not in name.replace("\\", "/").split("/")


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
            say(f"Passed over as unsafe (a \"..\" component or a \":\"): {', '.join(refused)}")
    record = temp / RECORD
    if record.exists():
        say(f"Inner installer's record ({RECORD}):")
        for line in record.read_text().splitlines():
            say(f"  {line}")
    else:
        say("The inner installer left no record.")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--payload", help="the archive the program carries, to check the extracted files")
    parser.add_argument("--work", required=True, help="folder for the prefix, the trace and the screenshots")
    args = parser.parse_args()

    work = Path(args.work).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    display = os.environ.get("DISPLAY", "")
    xvfb = None
    if not display:
        xvfb, display = wine_session.start_xvfb()
    session = wine_session.WineSession(work / "prefix", display)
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
            box = program.wait_for_box(PROMPT_CAPTION, program_ends_it=True)
            time.sleep(0.5)  # drawn completely
            shot = screenshot(session, work / "prompt.png")
            say(f"Screenshot of the prompt: {shot}")
            program.answer(box, "y")
            report_box = None
            while program.process.poll() is None:
                boxes, _ = wine_session.parse_trace(program.trace())
                report_box = next((b for b in boxes if b.caption == REPORT_CAPTION), None)
                if report_box:
                    time.sleep(0.5)
                    say(f"Screenshot of the error report: {screenshot(session, work / 'report.png')}")
                    program.answer(report_box, "Return")
                    break
                time.sleep(0.1)
            exit_code = program.wait(timeout=120)
            _, shells = wine_session.parse_trace(program.trace())
            if shells and shells[0].result is not None and shells[0].result > 32:
                try:
                    box = program.wait_for_box(INSTALLER_CAPTION, timeout=20)
                    time.sleep(0.5)
                    say(f"Screenshot of the inner installer's message: "
                        f"{screenshot(session, work / 'installer.png')}")
                    program.answer(box, "Return")
                except TimeoutError:
                    say(f"No message box {INSTALLER_CAPTION!r} appeared (not the demo installer?).")
            time.sleep(1)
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
