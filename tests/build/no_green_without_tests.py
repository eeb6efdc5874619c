#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""No green without tests: configures the project in scratch folders and
checks that the quick start (the native preset, BUILD_TESTING left as it
is) configures and builds the tool where none of the tests' libraries are
found, and that its tree then fails ctest; that with BUILD_TESTING=ON a
missing library stops the configure step naming the Debian package; that
every test preset refuses to find no tests; and that the CI entry can be
started at all (its executable bit).

The packaging tests that need `file` (cpack's Debian generator runs it),
run as registered but where it is not on PATH, show as skipped naming it,
and fail under CI=true; the reproducibility test, where the last commit's
time cannot be learnt (no repository, or git refusing a checkout of another
user), fails saying so before it builds anything, whatever
SOURCE_DATE_EPOCH holds."""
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


# The libraries the tests find, with the Debian package that holds each.
LIBRARIES = {"GTest": "libgtest-dev", "benchmark": "libbenchmark-dev", "Python3": "python3"}

# A stand-in for git as it answers in a checkout that belongs to another user.
REFUSING_GIT = """#!/bin/sh
echo "fatal: detected dubious ownership in repository at '$2'" >&2
exit 128
"""


def path_without(programs, folder):
    """A PATH of one folder holding links to every program on this PATH but
    `programs`."""
    os.makedirs(folder)
    for place in os.environ.get("PATH", "").split(os.pathsep):
        if not os.path.isdir(place):
            continue
        for name in os.listdir(place):
            full, link = os.path.join(place, name), os.path.join(folder, name)
            if name not in programs and not os.path.lexists(link) and \
                    os.path.isfile(full) and os.access(full, os.X_OK):
                os.symlink(full, link)
    return folder


def registered(ctest, folder, names):
    """The commands ctest runs for the tests `names` of a configured tree."""
    done = run([ctest, "--show-only=json-v1"], cwd=folder)
    tests = json.loads(done.stdout.decode())["tests"] if done.returncode == 0 else []
    return {t["name"]: t["command"] for t in tests if t["name"] in names}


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
    tests = {p["name"]: p for p in presets["testPresets"]}

    def no_tests_action(preset):
        """noTestsAction as the preset has it, itself or from what it inherits."""
        own = preset.get("execution", {}).get("noTestsAction")
        parents = preset.get("inherits", [])
        for parent in [parents] if isinstance(parents, str) else parents:
            own = own or no_tests_action(tests[parent])
        return own

    shown = {kind: {p["name"] for p in presets[kind] if not p.get("hidden")}
             for kind in ("configurePresets", "testPresets")}
    for name in sorted(shown["testPresets"]):
        if no_tests_action(tests[name]) != "error":
            problems.append("test preset %s does not set noTestsAction to error" % name)
    if shown["configurePresets"] != shown["testPresets"]:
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

        # The quick start on a machine with a compiler and CMake alone: the
        # native preset's defaults, none of the tests' packages found.
        none_found = ["-DCMAKE_DISABLE_FIND_PACKAGE_%s=TRUE" % p for p in LIBRARIES]
        folder = os.path.join(work, "quick-start")
        done = run([options.cmake, "-S", options.source, "--preset", "native", "-B", folder]
                   + none_found, env=plain, cwd=options.source)
        if done.returncode == 0:
            done = run([options.cmake, "--build", folder, "-j4"], env=plain)
        if done.returncode != 0:
            problems.append("the quick start did not build the tool without the tests' "
                            "libraries:\n" + done.stdout.decode()[-3000:])
        elif not os.access(os.path.join(folder, "quorvex"), os.X_OK):
            problems.append("the quick start built no quorvex")
        else:
            tested = run([options.ctest, "--output-on-failure"], env=plain, cwd=folder)
            text = tested.stdout.decode()
            if tested.returncode == 0 or "BUILD_TESTING" not in text:
                problems.append("ctest on a tree without tests did not fail naming "
                                "BUILD_TESTING:\n" + text)

        # With the tests asked for, each missing library stops the configure
        # step and names the package, with or without CI=true.
        for package, debian in sorted(LIBRARIES.items()):
            for env in (plain, ci):
                folder, done = configure("missing-" + package, "-DBUILD_TESTING=ON",
                                         "-DCMAKE_DISABLE_FIND_PACKAGE_%s=TRUE" % package,
                                         env=env)
                out = done.stdout.decode()
                if done.returncode == 0 or debian not in out:
                    problems.append("BUILD_TESTING=ON without %s%s: the configure step did not "
                                    "stop naming %s:\n%s" % (
                                        package, " under CI=true" if env is ci else "", debian,
                                        out[-3000:]))

        # `file` missing when the packaging tests run.
        folder, done = configure("packaging", "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=ON",
                                 "-DQUORVEX_TEST_GROUPS=packaging")
        needing_file = ["packaging_deb_build", "packaging_deb", "packaging_lintian",
                        "reproducible_builds"]
        commands = registered(options.ctest, folder, needing_file) if done.returncode == 0 else {}
        if sorted(commands) != sorted(needing_file):
            problems.append("a Release tree with the packaging group registers %s, expected "
                            "%s:\n%s" % (sorted(commands), needing_file, done.stdout.decode()))
        no_file = path_without({"file"}, os.path.join(work, "no-file-bin"))
        for name, command in sorted(commands.items()):
            for env, status in ((plain, 77), (ci, 1)):
                done = run(command, env=dict(env, PATH=no_file), cwd=work)
                out = done.stdout.decode(errors="replace")
                # Where lintian itself is missing, its test names that first.
                named = " lintian" if (name == "packaging_lintian" and
                                       not shutil.which("lintian")) else " file"
                if done.returncode != status or named not in out:
                    problems.append("%s without `file`%s: status %d (expected %d), and the "
                                    "package named, said:\n%s" % (
                                        name, " under CI=true" if env is ci else "",
                                        done.returncode, status, out[-2000:]))

        # The reproducibility test without the last commit's time.
        stubs = os.path.join(work, "refusing-git")
        os.makedirs(stubs)
        with open(os.path.join(stubs, "git"), "w") as f:
            f.write(REFUSING_GIT)
        os.chmod(os.path.join(stubs, "git"), 0o755)
        no_repository = os.path.join(work, "no-repository")
        os.makedirs(no_repository)
        script = os.path.join(os.path.abspath(options.source), "tests", "packaging", "reproducible.py")
        for what, source, path, said in (
                ("in a folder that is no repository", no_repository, os.environ["PATH"],
                 "not a git repository"),
                ("in a checkout git refuses", options.source,
                 stubs + os.pathsep + os.environ["PATH"], "dubious ownership")):
            done = run([sys.executable, script, "--source", source, "--packages",
                        "--preset", "native"],
                       env=dict(plain, PATH=path, SOURCE_DATE_EPOCH="1700000000"), cwd=work)
            out = done.stdout.decode(errors="replace")
            if done.returncode != 1 or "SOURCE_DATE_EPOCH" not in out or said not in out \
                    or "trees:" in out:
                problems.append("reproducible.py %s: status %d (expected 1, saying why, "
                                "before any build), said:\n%s" % (what, done.returncode, out))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for p in problems:
        print("FAILED: " + p)
    print("ok" if not problems else "%d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
