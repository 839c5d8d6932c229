#!/usr/bin/env python3
"""Runs the tables' Windows build under Wine and says, per table, how Wine answered.

usage: wine_tables.py TABLES.EXE WORKDIR

A fresh prefix is made in WORKDIR for the run (the tables write on its drive C: and in its registry).
Each test runs in a process of its own, bounded in time, so that a row that hangs or crashes under
Wine costs that test alone. Per table it prints the rows (tests) passed, those that met one of Wine's
known differences (marked in the tables, with their reasons), those skipped as ours alone and those
that failed; it exits non-zero when any failed.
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
    return env


def make_prefix(prefix, env):
    started = time.monotonic()
    subprocess.run(["wineboot", "--init"], env=env, timeout=PREFIX_TIMEOUT, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Windows without a display: the tables' windows are never shown.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f"],
                   env=env, timeout=PREFIX_TIMEOUT, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def list_tests(exe, env, workdir):
    out = subprocess.run(["wine", exe, "--gtest_list_tests"], env=env, cwd=workdir, timeout=TEST_TIMEOUT,
                         check=True, capture_output=True, text=True, errors="replace").stdout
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
    """The outcome of one test: (status, reasons Wine differs, output)."""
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
        return "failed", [], output + "\n(ended after %d s)\n" % TEST_TIMEOUT
    if not os.path.exists(report):
        return "failed", [], output + "\n(the test program ended with %d and no report)\n" % done.returncode
    case = ElementTree.parse(report).find(".//testcase")
    if case is None:
        return "failed", [], output
    reasons = [p.get("value") for p in case.iter("property") if p.get("name", "").startswith("wine_differs_")]
    if case.find("failure") is not None:
        return "failed", reasons, output
    if case.get("result") == "skipped" or case.find("skipped") is not None:
        skipped = case.find("skipped")
        message = skipped.get("message", "") if skipped is not None else ""
        return "skipped", reasons, message
    return ("differs" if reasons else "passed"), reasons, output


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
    seconds = make_prefix(prefix, env)
    print("wine-tables: %s, a fresh prefix in %.0f s" % (version, seconds), flush=True)
    subprocess.run(["wineserver", "-p"], env=env)  # one server for every test's process
    try:
        tests = list_tests(exe, env, workdir)
        counts = collections.OrderedDict()
        differences, failures, skips = [], [], []
        for name in tests:
            suite = name.split(".")[0].split("/")[-1]
            began = time.monotonic()
            status, reasons, output = run_test(exe, env, workdir, name)
            print("  %-80s %s (%.1f s)" % (name, status, time.monotonic() - began), flush=True)
            counts.setdefault(suite, collections.Counter())[status] += 1
            if reasons:
                differences.extend("%s: %s" % (name, r) for r in reasons)
            if status == "failed":
                failures.append((name, output))
            elif status == "skipped":
                skips.append("%s: %s" % (name, output.strip()))
    finally:
        subprocess.run(["wineserver", "-k"], env=env)

    for name, output in failures:
        print("\n== %s failed under Wine\n%s" % (name, output.strip()))
    print("\n%-28s %6s %8s %7s %6s" % ("table", "passed", "differs", "skipped", "failed"))
    total = collections.Counter()
    for suite, c in counts.items():
        total.update(c)
        print("%-28s %6d %8d %7d %6d" % (suite, c["passed"], c["differs"], c["skipped"], c["failed"]))
    print("%-28s %6d %8d %7d %6d" % ("all", total["passed"], total["differs"], total["skipped"], total["failed"]))
    if differences:
        print("\nWine's known differences met:\n  " + "\n  ".join(differences))
    if skips:
        print("\nOurs alone (skipped under Wine):\n  " + "\n  ".join(skips))
    ran = total["passed"] + total["differs"] + total["failed"]
    print("\n%d passed, %d failed" % (total["passed"] + total["differs"], total["failed"]))
    print("wine-tables: %d rows run under Wine, %d with Wine's known differences, %d skipped as ours alone"
          % (ran, total["differs"], total["skipped"]))
    return 1 if total["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
