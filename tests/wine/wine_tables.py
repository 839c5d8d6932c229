#!/usr/bin/env python3
"""Runs the tables' Windows build under Wine and says, per table, how Wine answered.

usage: wine_tables.py TABLES.EXE WORKDIR

A fresh prefix is made in WORKDIR for the run (the tables write on its drive C: and in its registry).
Each test runs in a process of its own, bounded in time, so that a row that hangs or crashes under
Wine costs that test alone. Per table it prints the tests passed, those that passed only where a row
expects one of Wine's known differences (marked in the tables, with their reasons), those that are
ours alone and those that failed; then each difference met. It exits non-zero when any test failed.
"""

import collections
import os
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

PREFIX_TIMEOUT = 300
TEST_TIMEOUT = 180


def wine_environment(prefix):
    env = dict(os.environ)
    env.update(
        WINEPREFIX=prefix,
        WINEDEBUG="-all",
        DISPLAY="",
        # No runtime installers for .NET or HTML, which the tables need not, and no debugger started on a
        # crash, which would wait for one who never comes: the crash is the test's failure.
        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d",
        # The machine the tables' default test machine describes: United States English, UTC.
        LANG="en_US.UTF-8",
        LC_ALL="en_US.UTF-8",
        TZ="UTC",
        VEYRA_WINE_TABLES="1",
    )
    if os.geteuid() == 0:
        # Wine leaves read-only files to the host's permissions, which do not bind root's processes.
        env["VEYRA_WINE_AS_ROOT"] = "1"
    return env


def make_prefix(prefix, env):
    started = time.monotonic()
    subprocess.run(["wineboot", "--init"], env=env, timeout=PREFIX_TIMEOUT, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Windows without a display: the tables' windows are never shown.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f"],
                   env=env, timeout=PREFIX_TIMEOUT, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    # The desktop process wineboot started has no driver, and while it lives no window can be made:
    # everything goes, so that the next process starts a desktop with the null driver.
    subprocess.run(["wineserver", "-k"], env=env, timeout=PREFIX_TIMEOUT)
    subprocess.run(["wineserver", "-w"], env=env, timeout=PREFIX_TIMEOUT)
    return time.monotonic() - started


def list_tests(exe, env, workdir):
    # Into a file, not a pipe: the services Wine starts for a process inherit its output and outlive it.
    listing = os.path.join(workdir, "tests.txt")
    with open(listing, "w") as f:
        subprocess.run(["wine", exe, "--gtest_list_tests"], env=env, cwd=workdir, timeout=TEST_TIMEOUT,
                       check=True, stdout=f, stderr=subprocess.DEVNULL)
    with open(listing, errors="replace") as f:
        out = f.read()
    tests, suite = [], None
    for line in out.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = line.split()[0]
        else:
            tests.append(suite + line.split()[0])
    return tests


def run_test(exe, env, workdir, name):
    """The outcome of one test: (status, reasons Wine differs, note, output).

    status is "passed", "differs" (it passed where a row expects Wine's known answer, or it met a known
    difference that Wine cannot run past), "ours alone" or "failed"; note says what of it did not run.
    """
    report = os.path.join(workdir, "report.xml")
    if os.path.exists(report):
        os.remove(report)
    # Into a file, not a pipe: the services Wine starts for a process inherit its output and outlive it.
    log = os.path.join(workdir, "output.txt")
    try:
        with open(log, "w") as out:
            done = subprocess.run(["wine", exe, "--gtest_filter=" + name, "--gtest_output=xml:report.xml"],
                                  env=env, cwd=workdir, timeout=TEST_TIMEOUT, stdout=out,
                                  stderr=subprocess.STDOUT)
        timed_out = False
    except subprocess.TimeoutExpired:
        timed_out = True
    with open(log, errors="replace") as f:
        output = f.read()
    if timed_out:
        # What the test left running goes, and a server is kept for the next one.
        subprocess.run(["wineserver", "-k"], env=env)
        subprocess.run(["wineserver", "-w"], env=env)
        subprocess.run(["wineserver", "-p"], env=env)
        return "failed", [], "", output + "\n(ended after %d s)\n" % TEST_TIMEOUT
    if not os.path.exists(report):
        return "failed", [], "", output + "\n(the test program ended with %d and no report)\n" % done.returncode
    case = ElementTree.parse(report).find(".//testcase")
    if case is None:
        return "failed", [], "", output
    properties = {p.get("name", ""): p.get("value", "") for p in case.iter("property")}
    reasons = [v for k, v in properties.items() if k.startswith("wine_differs_")]
    if case.find("failure") is not None:
        return "failed", reasons, "", output
    note = ""
    skipped = case.find("skipped")
    if case.get("result") == "skipped" or skipped is not None:
        message = skipped.get("message", "") if skipped is not None else ""
        if "ours_alone_rest" in properties:
            note = "the rest ours alone: " + properties["ours_alone_rest"]
        elif reasons:
            note = "Wine cannot run the rest"
        else:
            # gtest gives the place of the skip before its message
            return "ours alone", [], message.strip().splitlines()[-1] if message.strip() else "", output
    return ("differs" if reasons else "passed"), reasons, note, output


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    exe, workdir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    prefix = os.path.join(workdir, "prefix")
    env = wine_environment(prefix)
    version = subprocess.run(["wine", "--version"], env=env, capture_output=True, text=True).stdout.strip()
    began = time.monotonic()
    seconds = make_prefix(prefix, env)
    print("wine-tables: %s, a fresh prefix in %.0f s" % (version, seconds), flush=True)
    subprocess.run(["wineserver", "-p"], env=env)  # one server for every test's process
    statuses = ("passed", "differs", "ours alone", "failed")
    try:
        tests = list_tests(exe, env, workdir)
        counts = collections.OrderedDict()
        differences, failures, skips, notes = [], [], [], []
        rows_marked = set()
        for name in tests:
            suite = name.split(".")[0].split("/")[-1]
            started = time.monotonic()
            status, reasons, note, output = run_test(exe, env, workdir, name)
            print("  %-80s %s%s (%.1f s)" % (name, status, "; " + note if note else "",
                                            time.monotonic() - started), flush=True)
            counts.setdefault(suite, collections.Counter())[status] += 1
            for r in reasons:
                differences.append("%s: %s" % (name, r))
                rows_marked.add((name, r))
            if status == "failed":
                failures.append((name, output))
            elif status == "ours alone":
                skips.append("%s: %s" % (name, note))
            elif note:
                notes.append("%s: %s" % (name, note))
    finally:
        subprocess.run(["wineserver", "-k"], env=env)

    for name, output in failures:
        print("\n== %s failed under Wine\n%s" % (name, output.strip()))
    print("\nTests per table; \"differs\" passed only where a row expects Wine's known answer.")
    print("%-28s %6s %8s %10s %6s" % ("table", "passed", "differs", "ours alone", "failed"))
    total = collections.Counter()
    for suite, c in counts.items():
        total.update(c)
        print("%-28s %6d %8d %10d %6d" % ((suite,) + tuple(c[s] for s in statuses)))
    print("%-28s %6d %8d %10d %6d" % (("all",) + tuple(total[s] for s in statuses)))
    if differences:
        print("\nWine's known differences met (%d):\n  " % len(rows_marked) + "\n  ".join(differences))
    if notes:
        print("\nRun in part:\n  " + "\n  ".join(notes))
    if skips:
        print("\nOurs alone (not run under Wine):\n  " + "\n  ".join(skips))
    ran = total["passed"] + total["differs"] + total["failed"]
    print("\nwine-tables: %d tests, %d run under Wine: %d passed, %d of them through Wine's known differences "
          "(%d rows marked); %d ours alone; %d failed; %.0f s"
          % (len(tests), ran, total["passed"] + total["differs"], total["differs"], len(rows_marked),
             total["ours alone"], total["failed"], time.monotonic() - began))
    return 1 if total["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
