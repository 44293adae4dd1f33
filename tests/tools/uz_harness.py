"""What the scripts that run the uz program share: the failure list, the program with its emulator
(under the cross build Wine, to which paths are handed in Win32 form, drive Z: being the Unix
root), the files below a folder, and the run of one named case in a fresh work folder."""
import argparse
import os
import shutil
import signal
import subprocess
import sys

FAILURES = []
ARGUMENTS = argparse.Namespace()  # the command line, once run_case has read it


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)


class UzProgram:
    def __init__(self, program, emulator):
        self.program = program
        self.emulator = emulator

    def path(self, p):
        if not self.emulator:
            return p
        return "Z:" + os.path.abspath(p).replace("/", "\\")

    def argv(self, args):
        # The build hands the emulator over as a CMake list: its words separated by ";".
        return (self.emulator.split(";") if self.emulator else []) + [self.program] + list(args)

    def complete(self, argv, **options):
        """subprocess.run(argv, **options), started once more when Wine itself died of SIGSEGV as
        the process ended (now and then it does, whatever the program; see scripts/wine_test_run).
        The program's own failures, Windows exceptions included, end Wine with an exit code."""
        done = subprocess.run(argv, **options)
        if self.emulator and done.returncode == -signal.SIGSEGV:
            print("Wine died of SIGSEGV; running the program again", file=sys.stderr)
            done = subprocess.run(argv, **options)
        return done


def files_below(folder):
    """Every file below folder by its relative path, every folder with a trailing "/"."""
    found = set()
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            found.add(os.path.relpath(os.path.join(root, d), folder) + "/")
        for f in files:
            found.add(os.path.relpath(os.path.join(root, f), folder))
    return found


def run_case(make_uz, cases, extra_arguments=(), native_only=()):
    """Parses CASE --uz --work [--emulator] (and extra_arguments, kept in ARGUMENTS), runs
    cases[CASE](uz, work) in a fresh work folder and returns the exit code. A case in native_only
    passes as skipped under the emulator."""
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(cases))
    ap.add_argument("--uz", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--emulator", default="")
    for name in extra_arguments:
        ap.add_argument(name, default="")
    a = ap.parse_args(namespace=ARGUMENTS)
    if a.case in native_only and a.emulator:
        print("needs the native build: skipped under the emulator")
        return 0
    work = os.path.join(a.work, a.case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cases[a.case](make_uz(a.uz, a.emulator), work)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0
