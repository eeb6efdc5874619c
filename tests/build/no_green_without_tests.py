#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""No green without tests: configures the project in scratch folders and
checks that a tree without tests fails ctest, that a test left out for a
missing library shows as skipped (and fails under CI=true, where the
configure step itself stops), that every test preset refuses to find no
tests, and that the CI entry can be started at all (its executable bit)."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


def run(command, env=None, **kw):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=env, timeout=300, **kw)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--ctest", required=True)
    options = parser.parse_args()

    problems = []
    plain = dict(os.environ)
    plain.pop("CI", None)
    ci = dict(plain, CI="true")

    with open(os.path.join(options.source, "CMakePresets.json")) as f:
        presets = json.load(f)
    for preset in presets["testPresets"]:
        if preset.get("execution", {}).get("noTestsAction") != "error":
            problems.append("test preset %s does not set noTestsAction to error" % preset["name"])
    if {p["name"] for p in presets["configurePresets"]} != {p["name"] for p in presets["testPresets"]}:
        problems.append("some configure preset has no test preset")

    ci_entry = os.path.join(options.source, ".ci", "run")
    if not os.access(ci_entry, os.X_OK):
        problems.append(".ci/run is not executable")

    work = tempfile.mkdtemp(prefix="no-green-")
    try:
        def configure(name, *flags, env=plain):
            folder = os.path.join(work, name)
            done = run([options.cmake, "-S", options.source, "-B", folder] + list(flags), env=env)
            return folder, done

        # A tree configured without tests.
        folder, done = configure("off", "-DQUORVEX_TESTS=OFF", "-DQUORVEX_BENCHMARKS=OFF")
        if done.returncode != 0:
            problems.append("configure with QUORVEX_TESTS=OFF failed:\n" + done.stdout.decode())
        else:
            tested = run([options.ctest], env=plain, cwd=folder)
            if tested.returncode == 0:
                problems.append("ctest passed on a tree without tests:\n" + tested.stdout.decode())

        # GoogleTest missing: skipped here, a failure under CI=true.
        no_gtest = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE", "-DQUORVEX_BENCHMARKS=OFF",
                    "-DQUORVEX_TEST_GROUPS=unit"]
        folder, done = configure("auto", *no_gtest)
        out = done.stdout.decode()
        if done.returncode != 0:
            problems.append("configure without GoogleTest failed:\n" + out)
        else:
            if out.count("GoogleTest not found") != 1:
                problems.append("configure does not say once that GoogleTest is missing:\n" + out)
            junit = os.path.join(work, "auto.xml")
            tested = run([options.ctest, "--output-junit", junit], env=plain, cwd=folder)
            text = tested.stdout.decode()
            if tested.returncode != 0 or "unit_tests (Skipped)" not in text:
                problems.append("the unit tests' stand-in does not show as skipped:\n" + text)
            tested = run([options.ctest], env=ci, cwd=folder)
            if tested.returncode == 0:
                problems.append("under CI=true the skipped stand-in passed:\n" + tested.stdout.decode())
        folder, done = configure("ci", *no_gtest, env=ci)
        if done.returncode == 0 or "libgtest-dev" not in done.stdout.decode():
            problems.append("under CI=true a missing GoogleTest did not stop the configure "
                            "step with the package to install:\n" + done.stdout.decode())
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for p in problems:
        print("FAILED: " + p)
    print("ok" if not problems else "%d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
