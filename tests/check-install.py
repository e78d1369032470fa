#!/usr/bin/env python3
"""Installs Rillview into a temporary folder, as a user or the package would, and checks it.

1. `cmake --install --prefix /usr --strip` with DESTDIR: the installed file list, the PNG sizes.
2. The validators: desktop-file-validate, appstreamcli validate --no-net, xmllint against the
   MIME package schema, update-mime-database over the installed package, man's warnings.
3. The installed program: --help and --version with no display, then started offscreen under
   strace on a plain log and on an event log whose names begin with a dash (after `--`),
   with HOME, XDG folders, the working folder and the library path all in the temporary folder.
   The log must be opened; the event log must be converted into the XDG data folder, not beside
   the program, even as root; and no path under the build or the source folder may be touched.
"""

import argparse
import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

APP_ID = "com.orbenta.Rillview"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# The event log and what its conversion holds: one line per event, the event IDs in order.
EVENT_LOG = "tests/fixtures/evtx/omer__new-user-security.evtx"
EVENT_IDS = ["4728", "4720", "4732", "4732"]
START_TIMEOUT = 60

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def expected_files():
    files = [
        "usr/bin/rillview",
        f"usr/share/applications/{APP_ID}.desktop",
        "usr/share/doc/rillview/changelog.gz",
        "usr/share/doc/rillview/copyright",
        "usr/share/doc/rillview/license.txt",
        f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        "usr/share/man/man1/rillview.1.gz",
        f"usr/share/metainfo/{APP_ID}.metainfo.xml",
        f"usr/share/mime/packages/{APP_ID}.xml",
    ]
    files += [f"usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES]
    return sorted(files)


def installed_files(stage):
    found = []
    for folder, _, names in os.walk(stage):
        found += [os.path.relpath(os.path.join(folder, n), stage) for n in names]
    return sorted(found)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check_file_list(stage, source):
    want = expected_files()
    have = installed_files(stage)
    if have != want:
        fail("installed files differ:\n  missing: %s\n  unexpected: %s"
             % (sorted(set(want) - set(have)), sorted(set(have) - set(want))))
    program = os.path.join(stage, "usr/bin/rillview")
    if not os.access(program, os.X_OK):
        fail("usr/bin/rillview is not executable")
    for size in ICON_SIZES:
        path = os.path.join(stage, f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
        if os.path.exists(path) and png_size(path) != (size, size):
            fail(f"{path} is not a {size}x{size} PNG (it is {png_size(path)})")
    licence = os.path.join(stage, "usr/share/doc/rillview/license.txt")
    with open(licence, "rb") as a, open(os.path.join(source, "LICENSE"), "rb") as b:
        if a.read() != b.read():
            fail("the installed license.txt is not LICENSE")
    dynamic = run(["readelf", "-d", program]).stdout
    if re.search(r"\((RPATH|RUNPATH)\)", dynamic):
        fail("the installed program carries a library search path:\n" + dynamic)


def check_validators(stage, source):
    share = os.path.join(stage, "usr/share")
    desktop = os.path.join(share, "applications", APP_ID + ".desktop")
    result = run(["desktop-file-validate", desktop])
    if result.returncode != 0 or result.stdout.strip() or result.stderr.strip():
        fail("desktop-file-validate: " + result.stdout + result.stderr)

    metainfo = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")
    result = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
    # Pedantic notes are shown but pass; a reverse-DNS ID with capitals is the given ID.
    if result.returncode != 0 or re.search(r"^[EWI]: ", result.stdout, re.M):
        fail("appstreamcli validate: " + result.stdout + result.stderr)

    package = os.path.join(share, "mime", "packages", APP_ID + ".xml")
    schema = os.path.join(source, "tests", "mime-package.xsd")
    result = run(["xmllint", "--noout", "--nonet", "--schema", schema, package])
    if result.returncode != 0:
        fail("xmllint: " + result.stdout + result.stderr)

    # The database built from the package alone must know the type by glob and by magic.
    mime = os.path.join(share, "mime")
    result = run(["update-mime-database", "-V", mime])
    if result.returncode != 0 or "warning" in result.stderr.lower():
        fail("update-mime-database: " + result.stdout + result.stderr)
    else:
        with open(os.path.join(mime, "globs2")) as f:
            if not re.search(r"^\d+:application/x-ms-evtx:\*\.evtx$", f.read(), re.M):
                fail("the MIME database has no *.evtx glob")
        with open(os.path.join(mime, "magic"), "rb") as f:
            magic = f.read()
        if b"[50:application/x-ms-evtx]" not in magic or b"ElfFile\x00" not in magic:
            fail("the MIME database has no ElfFile magic for application/x-ms-evtx")
        if not os.path.isfile(os.path.join(mime, "application", "x-ms-evtx.xml")):
            fail("the MIME database has no application/x-ms-evtx entry")
        # The build folder must not be polluted: these are the installed tree's caches.
        shutil.rmtree(mime)

    page = os.path.join(share, "man", "man1", "rillview.1.gz")
    result = run(["man", "--warnings", "-l", page],
                 env={"PATH": os.environ["PATH"], "MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
    if result.returncode != 0 or result.stderr.strip():
        fail("man --warnings: " + result.stderr)
    elif "rillview -- file" not in result.stdout:
        fail("the manual page has no synopsis of --")
    with gzip.open(os.path.join(share, "doc", "rillview", "changelog.gz"), "rt") as f:
        if not f.readline().startswith("rillview ("):
            fail("changelog.gz is not a Debian changelog")


def clean_environment(home, display=False):
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        # The update check must not reach beyond this machine.
        "RILLVIEW_SERVICE_HOST": "127.0.0.1:9",
    }
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[name], mode=0o700, exist_ok=True)
    if display:
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def check_options(program, home, version):
    env = clean_environment(home)  # no display: these must not need one
    result = run([program, "--version"], env=env, cwd=home)
    if result.returncode != 0 or result.stdout != f"Rillview {version}\n":
        fail(f"--version gave status {result.returncode} and {result.stdout!r}{result.stderr!r}")
    result = run([program, "--help"], env=env, cwd=home)
    if result.returncode != 0 or not result.stdout.startswith("Usage: rillview [FILE]\n"):
        fail(f"--help gave status {result.returncode} and {result.stdout!r}{result.stderr!r}")


def wait_for(predicate, process, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        if process.poll() is not None:
            return predicate()
        time.sleep(0.2)
    return False


def traced_opens(log, name):
    """Successful opens of a path ending in name, with their flags, from strace's log."""
    try:
        with open(log, errors="replace") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    pattern = re.compile(r'open(?:at)?\((?:AT_FDCWD|\d+), "([^"]*)", ([A-Z_|]+)[^)]*\) = (\d+)')
    return [(path, flags) for path, flags, _ in pattern.findall(text) if path.endswith(name)]


def start_installed(program, work, home, file_name, ready, strace_log):
    """Starts the installed program under strace on file_name and waits until ready() holds."""
    env = clean_environment(home, display=True)
    command = ["strace", "-f", "-qq", "-e", "trace=%file", "-o", strace_log,
               program, "--", file_name]
    process = subprocess.Popen(command, cwd=work, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        opened = wait_for(ready, process, START_TIMEOUT)
        alive = process.poll() is None
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
        output, _ = process.communicate(timeout=30)
    return opened, alive, output


def check_untouched(strace_log, forbidden):
    with open(strace_log, errors="replace") as f:
        text = f.read()
    for folder in forbidden:
        touched = sorted(set(re.findall(r'"(%s(?:/[^"]*)?)"' % re.escape(folder), text)))
        if touched:
            fail("the installed program touched %s: %s" % (folder, touched[:10]))


def check_program(stage, work_root, source, build, version):
    program = os.path.join(stage, "usr/bin/rillview")
    home = os.path.join(work_root, "home")
    work = os.path.join(work_root, "work")
    os.makedirs(work)
    check_options(program, home, version)
    forbidden = sorted({os.path.realpath(source), os.path.realpath(build)})

    # A plain log named like one of the toolkit's own options: only after "--" is it a file.
    log_name = "-style=sample.log"
    with open(os.path.join(work, log_name), "w") as f:
        f.write("".join(f"line {i}\n" for i in range(1, 1001)))
    trace = os.path.join(work_root, "log.strace")
    opened, alive, output = start_installed(
        program, work, home, log_name,
        lambda: any("O_RDONLY" in flags for _, flags in traced_opens(trace, log_name)),
        trace)
    if not opened:
        fail("the installed program did not open %s; it said:\n%s" % (log_name, output))
    if not alive:
        fail("the installed program ended on its own after opening a log:\n" + output)
    check_untouched(trace, forbidden)

    # An event log: converted into the XDG data folder, then that file is opened for reading.
    event_name = "-events.evtx"
    shutil.copyfile(os.path.join(source, EVENT_LOG), os.path.join(work, event_name))
    data_folder = os.path.join(home, "data", "ORBENTA", "Rillview")
    csv = os.path.join(data_folder, "temp.csv")
    trace = os.path.join(work_root, "evtx.strace")
    opened, alive, output = start_installed(
        program, work, home, event_name,
        lambda: any(path == csv and "O_RDONLY" in flags and "O_CREAT" not in flags
                    for path, flags in traced_opens(trace, "temp.csv")),
        trace)
    if not opened:
        fail("the installed program did not convert and open %s; it said:\n%s"
             % (event_name, output))
    if not alive:
        fail("the installed program ended on its own after opening an event log:\n" + output)
    if os.path.isfile(csv):
        with open(csv, "rb") as f:
            lines = f.read().decode("utf-8-sig").split("\r\n")
        if lines[-1] != "":
            fail("temp.csv does not end with CR LF")
        rows = [re.findall(r'"((?:[^"]|"")*)"', line) for line in lines[:-1]]
        if [len(r) for r in rows] != [8] * len(EVENT_IDS) or \
                [r[3] for r in rows] != EVENT_IDS:
            fail("temp.csv holds %r, not the %d events %r" % (lines, len(EVENT_IDS), EVENT_IDS))
    bin_folder = os.path.dirname(program)
    if sorted(os.listdir(bin_folder)) != ["rillview"]:
        fail("the installed program wrote beside itself: %s" % os.listdir(bin_folder))
    check_untouched(trace, forbidden)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    work_root = tempfile.mkdtemp(prefix="rillview-install-")
    try:
        stage = os.path.join(work_root, "stage")
        env = dict(os.environ, DESTDIR=stage)
        result = run(["cmake", "--install", args.build, "--prefix", "/usr", "--strip"], env=env)
        if result.returncode != 0:
            fail("cmake --install: " + result.stdout + result.stderr)
            return 1
        print("installed into " + stage, flush=True)
        check_file_list(stage, args.source)
        check_validators(stage, args.source)
        check_program(stage, work_root, args.source, args.build, args.version)
    finally:
        shutil.rmtree(work_root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all install checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
