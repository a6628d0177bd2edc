#!/usr/bin/env python3
"""README.md's shell examples, run in order as written on a fresh copy of the tree, as a newcomer
would: every line of every ```sh block is run (in the copy, with a home folder of its own), except
the few this suite cannot run, each named below with the reason; a block followed by a plain
block is checked against it. Then what the steps made: the sample once in each calendar, not
twice, and an install from the tree start.sh built.

    readme_test.py ROOT CONVERT_DRIVER

CONVERT_DRIVER is the suite's program that converts an export as a click on Convert File does,
without a window; it stands for the window's steps.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Lines run otherwise, each with why. The window's start-up builds what start.sh builds and then
# answers --version instead of opening the window, which would wait for a person.
RUN_INSTEAD = {
    "bash scripts/start.sh     # installs what is missing, builds, and starts the converter (on a display)":
        "bash scripts/start.sh --version",
}

# Lines not run here, each with where they are run.
NOT_RUN = {
    "bash scripts/check.sh     # installs what is missing, builds, and runs the whole test suite":
        "it runs the suite this test is part of",
    "bash scripts/package.sh": "scripts/check-package.sh makes, installs and removes it in CI",
    "apt-get install ./build-package/morvane-converter_1.02_amd64.deb":
        "scripts/check-package.sh, as root, in CI",
    "apt-get remove morvane-converter": "scripts/check-package.sh, as root, in CI",
    "bash scripts/build-windows.sh   # cross-builds build-win/app/win32/morvane-converter.exe":
        "scripts/check-windows.sh in CI",
    "bash scripts/package-windows.sh          # build-win-release/package/: the zip and the installer":
        "scripts/package-windows.sh --test in CI",
    "bash scripts/package-windows.sh --test   # and checks them, installing into a scratch Wine prefix":
        "scripts/package-windows.sh --test in CI",
}

# The window's steps between the shell blocks (pick the sample, click Convert File), made before
# the line they come before by the window's engine without the window.
WINDOW_STEPS = {
    "build/halvory/cli/halvory items                  # an aligned table":
        "\"$CONVERT_DRIVER\" samples/calendar.txt",
}


def fenced(lines, i, indent):
    """The lines of the block whose body starts at line i, and the line after its closing fence."""
    body = []
    while lines[i].strip() != "```":
        body.append(lines[i][indent:])
        i += 1
    return body, i + 1


def blocks(readme):
    """The ```sh blocks of the README, in order: (lines, the plain block right after or None)."""
    found = []
    lines = readme.splitlines()
    i = 0
    while i < len(lines):
        fence = re.match(r"^( *)```sh$", lines[i])
        if not fence:
            i += 1
            continue
        indent = len(fence.group(1))
        body, i = fenced(lines, i + 1, indent)
        output = None
        if i < len(lines) and lines[i].strip() == "```":
            output, i = fenced(lines, i + 1, indent)
        found.append(([line for line in body if line.strip()], output))
    return found


def main():
    root, convert_driver = sys.argv[1:3]
    failures = []
    scratch = tempfile.mkdtemp(prefix="readme-test-")
    try:
        tree = os.path.join(scratch, "morvane-converter")
        os.mkdir(tree)
        # The tree as CI copies it: no build tree, no repository.
        subprocess.run(f"tar --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C '{tree}'",
                       shell=True, cwd=root, check=True)
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("HALVORY_", "XDG_")) and k != "BUILD_DIR"}
        # Debian's own PATH, as a newcomer's machine has it: no other python3 or cmake first.
        env.update(HOME=home, CONVERT_DRIVER=convert_driver,
                   PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                   XDG_RUNTIME_DIR=os.environ.get("XDG_RUNTIME_DIR", scratch))
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")

        with open(os.path.join(tree, "README.md"), encoding="utf-8") as f:
            found = blocks(f.read())
        every_line = [line for body, _ in found for line in body]
        for table in (RUN_INSTEAD, NOT_RUN, WINDOW_STEPS):
            for line in table:
                if line not in every_line:
                    failures.append(f"README.md no longer has the line this test knows: {line}")

        for body, expected in found:
            output = ""
            for line in body:
                if line in NOT_RUN:
                    print(f"not run: {line}\n  ({NOT_RUN[line]})")
                    continue
                command = RUN_INSTEAD.get(line, line)
                for step in [WINDOW_STEPS[line]] if line in WINDOW_STEPS else []:
                    print(f"the window's steps: {step}")
                    run = subprocess.run(["bash", "-c", step], cwd=tree, env=env,
                                         capture_output=True, text=True)
                    if run.returncode != 0 or "Conversion completed." not in run.stdout:
                        failures.append(f"{step}: exit {run.returncode}\n{run.stdout}{run.stderr}")
                print(f"$ {command}", flush=True)
                run = subprocess.run(["bash", "-c", command], cwd=tree, env=env,
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True)
                output += run.stdout
                if run.returncode != 0:
                    failures.append(f"{command}: exit {run.returncode}\n{run.stdout[-2000:]}"
                                    f"{run.stderr[-4000:]}")
            # The block's output as shown, up to its "...".
            if expected:
                shown = expected[:expected.index("...")] if "..." in expected else expected
                if output.splitlines()[:len(shown)] != shown:
                    failures.append(f"{body[-1]} printed\n{output[:1000]}\nnot\n" + "\n".join(shown))

        failures += check_results(tree, env)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


def check_results(tree, env):
    """The sample once in each calendar the steps filled, and the install in place."""
    failures = []

    def items(*args, store=None):
        run_env = dict(env)
        if store:
            run_env["HALVORY_STORE"] = store
        run = subprocess.run(["build/halvory/cli/halvory", "items", "--format", "jsonl", *args],
                             cwd=tree, env=run_env, capture_output=True, text=True)
        return [json.loads(line) for line in run.stdout.splitlines()]

    # The sample's records, as the command's run into Room 4 posted them.
    with open(os.path.join(tree, "room4.jsonl"), encoding="utf-8") as report:
        posted = sum(1 for line in report if json.loads(line).get("outcome") == "posted")
    if posted == 0:
        failures.append("room4.jsonl reports nothing posted")
    for what, found in (("your calendar", items()),
                        ("the store of its own", items(store="migrated.db")),
                        ("Room 4", items("--account", "Room 4"))):
        if len(found) != posted:
            failures.append(f"{what} holds {len(found)} items, the sample is {posted}")

    prefix = os.path.join(env["HOME"], ".local")
    for path in ("bin/morvane-converter", "bin/morvane-migrate", "bin/halvory",
                 "share/man/man1/morvane-converter.1.gz", "share/man/man1/morvane-migrate.1.gz",
                 "share/man/man1/halvory.1.gz", "share/applications/morvane-converter.desktop",
                 "share/icons/hicolor/16x16/apps/morvane-converter.png",
                 "share/bash-completion/completions/morvane-migrate",
                 "share/doc/morvane-converter/copyright"):
        if not os.path.exists(os.path.join(prefix, path)):
            failures.append(f"cmake --install put no {path} in place")
    return failures


if __name__ == "__main__":
    sys.exit(main())
