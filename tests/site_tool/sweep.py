#!/usr/bin/env python3
"""Runs every command and action of telmar-site against folders of every
wrong kind (missing, a file, empty, unreadable settings, settings that are
not text), against sites whose server is stopped or gone, and with a bad
value for each option; fails on any traceback, on the catch-all's
"unexpected failure", on an exit code other than the documented ones, or
on a command that hangs. Every command's help must describe it and list
the exit codes.

    sweep.py BUILD_DIR"""
import argparse
import concurrent.futures
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
TOOL = os.path.join(BUILD, "bin", "telmar-site")
sys.path.insert(0, os.path.join(BUILD, "share", "telmar", "python"))
from telmar_site import cli  # noqa: E402

DOCUMENTED = {0, 1, 2, 3}
FOLDER_METAVARS = {"DIR", "SERVERSITE", "SITE", "SRV", "NODE", "STATION_DIR", "FOLDER"}
# Commands that would remove, replace or run a fixture for good: run only
# against folders that are not sites.
CONSUMING = {("destroy",), ("restore",), ("serve",), ("cluster", "start")}
TIMEOUT = 120
# The office's writes ask a server that does not answer again for 30 s (a
# lost answer): one of them is run against each folder of a stopped server.
ASKED_AGAIN = {("card", action) for action in ("open", "bridge", "adjust", "block", "unblock", "close", "replace",
                                               "pin")}
STOPPED_SERVER = ("server-stopped", "station", "office", "local-station")
SECONDS = {}


def leaf_commands(parser, path=()):
    """(path, parser) of every command that runs something."""
    subparsers = [a for a in parser._actions if isinstance(a, argparse._SubParsersAction)]
    if not subparsers:
        yield path, parser
        return
    for name, sub in subparsers[0].choices.items():
        yield from leaf_commands(sub, path + (name,))


def run(argv):
    started = time.monotonic()
    try:
        result = subprocess.run([TOOL, *argv], capture_output=True, text=True, timeout=TIMEOUT,
                                stdin=subprocess.DEVNULL, cwd=tempfile.gettempdir())
    except subprocess.TimeoutExpired:
        return argv, None, "timed out"
    finally:
        SECONDS[" ".join(argv)] = time.monotonic() - started
    return argv, result.returncode, result.stdout + result.stderr


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def must(argv):
    _, code, output = run(argv)
    if code != 0:
        sys.exit(f"setting up: telmar-site {' '.join(argv)} exited {code}:\n{output}")


def folders(root):
    """Every kind of folder the commands should meet and refuse or serve."""
    made = {"missing": os.path.join(root, "missing", "site")}
    made["file"] = os.path.join(root, "a-file")
    open(made["file"], "w").close()
    made["empty"] = os.path.join(root, "empty")
    os.mkdir(made["empty"])
    made["settings-unreadable"] = os.path.join(root, "settings-unreadable")
    os.makedirs(os.path.join(made["settings-unreadable"], "site.ini"))
    made["settings-not-text"] = os.path.join(root, "settings-not-text")
    os.mkdir(made["settings-not-text"])
    with open(os.path.join(made["settings-not-text"], "site.ini"), "wb") as garbage:
        garbage.write(b"\xff\xfe[site]\ndb=\x00\x81\n")
    made["sqlite"] = os.path.join(root, "sqlite")
    must(["create", made["sqlite"]])
    made["server-stopped"] = os.path.join(root, "server")
    must(["create", made["server-stopped"], "--db", "postgresql", "--no-sample", "--listen",
          f"127.0.0.1:{free_port()}"])
    made["station"] = os.path.join(root, "station")
    must(["enrol", made["server-stopped"], made["station"], "--name", "till1"])
    made["office"] = os.path.join(root, "office")
    must(["office", "add", made["server-stopped"], made["office"], "--name", "clerk"])
    made["local-station"] = os.path.join(root, "local-station")
    must(["create", made["local-station"], "--db", "postgresql", "--server", made["server-stopped"]])
    made["server-gone"] = os.path.join(root, "server-gone")
    shutil.copytree(made["local-station"], made["server-gone"])
    settings = os.path.join(made["server-gone"], "site.ini")
    with open(settings, encoding="utf-8") as ini:
        text = ini.read().replace(f"server={made['server-stopped']}", f"server={root}/destroyed-server")
    with open(settings, "w", encoding="utf-8") as ini:
        ini.write(text)
    must(["stop", made["server-stopped"]])
    return made


def value_for(action, folder):
    if (action.metavar or "").upper() in FOLDER_METAVARS or action.dest in ("dir", "server_dir", "station_dir"):
        return folder
    if action.metavar == "FILE":
        return os.path.join(os.path.dirname(folder), "no-such-folder", "copy.db")
    if action.choices:
        return str(sorted(action.choices)[0])
    return "2001"


def arguments(parser, folder, bad_option=None):
    argv = []
    for action in parser._actions:
        if isinstance(action, (argparse._HelpAction, argparse._VersionAction)):
            continue
        if not action.option_strings:
            argv.append(value_for(action, folder))
        elif action is bad_option:
            argv += [action.option_strings[0], "not a value: -1 ../x"]
        elif action.required:
            argv += [action.option_strings[0], "x=127.0.0.1" if action.dest == "node" else value_for(action, folder)]
    return argv


def cases(made):
    for path, parser in leaf_commands(cli.parser()):
        for kind, folder in made.items():
            if path in CONSUMING and kind not in ("missing", "file", "empty", "settings-unreadable",
                                                  "settings-not-text"):
                continue
            if path in ASKED_AGAIN and kind in STOPPED_SERVER:
                continue
            yield [*path, *arguments(parser, folder)]
        for action in parser._actions:
            if action.option_strings and action.nargs != 0 and not action.choices and not isinstance(
                    action, argparse._HelpAction) and path not in CONSUMING:
                yield [*path, *arguments(parser, made["sqlite"], bad_option=action)]


def help_faults():
    faults = []
    for path, parser in leaf_commands(cli.parser()):
        text = parser.format_help()
        if not parser.description:
            faults.append(f"telmar-site {' '.join(path)} --help describes nothing")
        if "exit status:" not in text:
            faults.append(f"telmar-site {' '.join(path)} --help names no exit codes")
    return faults


def main():
    root = tempfile.mkdtemp(prefix="telmar-sweep-")
    os.chmod(root, 0o755)
    made = folders(root)
    faults = help_faults()
    try:
        all_cases = list(cases(made))
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            for argv, code, output in pool.map(run, all_cases):
                line = f"telmar-site {' '.join(argv)}"
                if code is None:
                    faults.append(f"{line}: did not end within {TIMEOUT} s")
                elif "Traceback" in output or "unexpected failure" in output:
                    faults.append(f"{line}: exited {code} with\n{output}")
                elif code not in DOCUMENTED:
                    faults.append(f"{line}: exited {code}, not a documented code:\n{output}")
        slowest = sorted(SECONDS.items(), key=lambda item: -item[1])[:5]
        print(f"{len(all_cases)} command lines run; the slowest: " +
              "; ".join(f"{line} ({seconds:.1f} s)" for line, seconds in slowest))
    finally:
        subprocess.run([TOOL, "destroy", made["server-stopped"], "--force"], capture_output=True)
        shutil.rmtree(root, ignore_errors=True)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
