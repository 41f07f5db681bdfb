#!/usr/bin/python3
"""Runs the launcher's benchmarks and prints one table of figures beside their anchors.

Called by scripts/bench, which configures and builds <build> first. Every figure is compared
with an anchor measured in the same run; targets are printed, never enforced: the exit status
says only whether the benchmarks could run.
"""

import argparse
import hashlib
import json
import os
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import time

import anchor
import synthbuild
from session import Interrupted, Session, descendants

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
UPDATEHOST = os.path.join(SOURCE, "tests", "fixtures", "updatehost")
MIB = 1024 * 1024
GIB = 1024 * MIB

APPLICATION_VERSION = "60.0.3112.101"
FLASH_VERSION = "32.0.0.453"
SEED = 20240517
# Bumped whenever synthbuild.py changes what it writes, so cached data is made anew.
DATA_FORMAT = 1
STALL_SECONDS = 30
# Part size of the published update build in the full run, and in every run of the distance part.
UPDATE_PART_SIZE = 32 * MIB


class Profile:
    """A user's distance from the update hosts: the delay of every byte each way, the rate of
    the user's line, and the launcher's target per build as a multiple of the line's limit."""

    def __init__(self, name, delay_ms, rate_mbit, targets):
        self.name = name
        self.delay_ms = delay_ms
        self.rate_mbit = rate_mbit
        self.targets = targets


PROFILES = (Profile("far", 40, 100, {"full": 1.10, "small": 1.5}),
            Profile("cross-border", 125, 20, {"full": 1.15, "small": 1.15}))
# Requests in flight of the parallel curl.
PARALLEL = 8


class Settings:
    def __init__(self, quick):
        self.quick = quick
        # Start-up: rounds x runs timings of each case.
        self.startup_rounds = 2 if quick else 4
        self.startup_runs = 5 if quick else 10
        self.startup_warmup = 2 if quick else 3
        self.extra_processes = 1000
        self.version_folders = 40
        self.update_scale = 0.1 if quick else 1.0
        self.update_runs = 2 if quick else 5
        self.big_size = 128 * MIB if quick else GIB
        self.memory_runs = 1 if quick else 2
        self.part_size = 4 * MIB if quick else UPDATE_PART_SIZE
        # The update build at a distance: (name, scale); the quick run leaves out the full one.
        self.distance_builds = [("small", 0.1)] if quick else [("full", 1.0), ("small", 0.1)]
        self.distance_runs = 1 if quick else 2


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# The programs under test


class Programs:
    def __init__(self, build):
        self.build = build
        bin_dir = os.path.join(build, "bin")
        self.launcher = os.path.join(bin_dir, "Vanto-Launcher.exe")
        self.publisher = os.path.join(bin_dir, "vanto-publish")
        self.bare = os.path.join(bin_dir, "bare-qapplication")
        self.digest_floor = os.path.join(bin_dir, "digest-floor")
        self.fake = os.path.join(build, "tests", "fixtures", "fakeproduct", "fakeproduct")
        for program in (self.launcher, self.publisher, self.bare, self.digest_floor, self.fake):
            if not os.access(program, os.X_OK):
                sys.exit("run.py: %s is missing; build it first (scripts/bench does)" % program)


class WindowsPrograms:
    """The x86_64 Windows build's launcher (the deployed file), its bare Qt program and its fake
    product, which run under wine64."""

    WINE = "/usr/lib/wine/wine64"
    WINESERVER = "/usr/lib/wine/wineserver"

    def __init__(self, build):
        self.launcher = os.path.join(build, "deploy", "Vanto-Launcher.exe")
        self.bare = os.path.join(build, "bin", "bare-qapplication.exe")
        self.fake = os.path.join(build, "tests", "fixtures", "fakeproduct", "bin", "Vanto.exe")
        for program in (self.launcher, self.bare, self.fake, self.WINE):
            if not os.path.isfile(program):
                sys.exit("run.py: %s is missing; build it first (scripts/windows-build x86_64)" % program)


class FakeProduct:
    """The knobs of the fake product program (tests/fixtures/fakeproduct): every start appends
    one JSON line naming the program to the record file."""

    RECORD_ENV = "VANTO_FAKE_RECORD"

    def __init__(self, record_file):
        self.record_file = record_file
        self._size = 0

    def browser_started(self):
        """True once the fake browser (Vanto.exe) has recorded its start."""
        try:
            size = os.stat(self.record_file).st_size
        except FileNotFoundError:
            return False
        if size == self._size:
            return False
        self._size = size
        with open(self.record_file) as f:
            return any(json.loads(line).get("program") == "Vanto.exe"
                       for line in f if line.endswith("\n"))


# Running programs under these names change what the launcher does (pre-updating copy, the wait
# for the service, Flash pruning); other people's tests on this machine may run fakes of them.
STEERING_PROCESS_NAMES = {"vanto.exe", "vantoservice.exe", "vantomaintenanceservice.exe",
                          "vanto2-last.exe"}


def foreign_product_processes():
    ours = set(descendants(os.getpid()))
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in ours:
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            continue
        if os.path.basename(exe).lower() in STEERING_PROCESS_NAMES:
            found.append("%s (%s)" % (exe, entry))
    return found


def wait_until_no_foreign_products(limit=120):
    """Waits while programs under product names that this run did not start are running."""
    deadline = time.monotonic() + limit
    found = foreign_product_processes()
    if found:
        log("  waiting for product programs that this benchmark did not start: " + ", ".join(found))
    while found and time.monotonic() < deadline:
        time.sleep(0.5)
        found = foreign_product_processes()
    if found:
        log("  they still run; the next figures may show another path of the launcher")


def private_env(folder):
    """Environment of one launcher installation: private HOME, XDG folders and TMPDIR."""
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime"),
                      ("TMPDIR", "tmp")):
        path = os.path.join(folder, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["LC_ALL"] = env["LANG"] = "C.UTF-8"
    env[FakeProduct.RECORD_ENV] = os.path.join(folder, "records.jsonl")
    return env


def install_complete(data_home, fake, versions):
    """Lays out a complete installation: the run executable, a Flash plug-in and a complete
    version folder for each of <versions>."""
    vanto = os.path.join(data_home, "Vanto")
    os.makedirs(os.path.join(vanto, "Flash"), exist_ok=True)
    shutil.copy2(fake, os.path.join(vanto, "VantoRun.exe"))
    with open(os.path.join(vanto, "Flash", FLASH_VERSION + ".dll"), "wb") as f:
        f.write(b"\0" * 4096)
    for version in versions:
        for path in synthbuild.VERSION_EXECUTABLES:
            destination = os.path.join(vanto, "Application", version, path)
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.copy2(fake, destination)


# ---------------------------------------------------------------------------------------------
# Synthetic data, kept under <build>/data and made anew only when its recipe changes


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MIB), b""):
            digest.update(chunk)
    return digest.hexdigest()


def publisher_sources_digest():
    """Stands for what the publisher writes: its own sources (a relink alone changes nothing)."""
    folder = os.path.join(SOURCE, "tools", "publish")
    digest = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        digest.update(name.encode())
        digest.update(file_digest(os.path.join(folder, name)).encode())
    return digest.hexdigest()


def cached(folder, recipe, make):
    """Runs make(folder) unless <folder> already holds what <recipe> describes."""
    stamp = os.path.join(folder, ".recipe.json")
    text = json.dumps(recipe, sort_keys=True)
    try:
        with open(stamp) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    make(folder)
    with open(stamp, "w") as f:
        f.write(text)


def publish(programs, build_dir, flash_file, tree, compress, part_size):
    argv = [programs.publisher, "publish", "--build", build_dir,
            "--build-version", APPLICATION_VERSION, "--flash", flash_file,
            "--flash-version", FLASH_VERSION, "--compress", compress]
    if part_size:
        argv += ["--part-size", str(part_size)]
    subprocess.run(argv + [tree], check=True, stdout=subprocess.DEVNULL)


def published_tree(programs, data_dir, name, files, flash_size, compress, part_size):
    """Makes (or reuses) a synthetic build and its published update-host tree; returns the
    tree's folder."""
    source = os.path.join(data_dir, name, "source")
    source_recipe = {"format": DATA_FORMAT, "seed": SEED, "files": files,
                     "flash": flash_size, "fake": file_digest(programs.fake)}

    def make_source(folder):
        log("  writing synthetic build %s (%.0f MiB)" % (
            name, (sum(size for _, size, _ in files) + flash_size) / MIB))
        synthbuild.make_build(os.path.join(folder, "build"), files, SEED, programs.fake)
        synthbuild.make_flash(os.path.join(folder, "flash.dll"), flash_size, SEED)

    cached(source, source_recipe, make_source)
    tree_name = "tree-%s-%s" % (compress, part_size or "whole")
    tree = os.path.join(data_dir, name, tree_name)
    tree_recipe = {"source": source_recipe, "publisher": publisher_sources_digest(),
                   "compress": compress, "part_size": part_size}

    def make_tree(folder):
        log("  publishing %s as %s" % (name, tree_name))
        publish(programs, os.path.join(source, "build"), os.path.join(source, "flash.dll"),
                os.path.join(folder, "root"), compress, part_size)

    cached(tree, tree_recipe, make_tree)
    return os.path.join(tree, "root")


def update_tree(programs, data_dir, scale, part_size):
    """The update benchmark's synthetic build at <scale>, published in parts of <part_size>;
    returns the tree's folder and the folder of the build it was published from."""
    name = "update-%g" % scale
    root = published_tree(programs, data_dir, name, synthbuild.update_build_files(scale),
                          int(16 * MIB * scale), "auto", part_size)
    return root, os.path.join(data_dir, name, "source")


def served_plan(root, base, cacert):
    """What the anchor needs to fetch and check, read from the tree's meta information."""
    meta = ["/Flash/flash.meta.info", "/Vanto/latest.meta.info"]
    with open(root + meta[0]) as f:
        flash = json.load(f)
    with open(root + meta[1]) as f:
        application = json.load(f)
    entries = [dict(flash, Path="/Flash/%s.dll" % flash["Version"], server="/Flash/%s.dll" % flash["Version"])]
    for entry in application["Files"]:
        entries.append(dict(entry, server="/Vanto/%s%s" % (application["Version"], entry["Path"])))
    files = []
    for entry in entries:
        name = entry["server"] + ("_z" if entry.get("CompressedHash") else "")
        count = entry.get("Count", 0)
        served = ["%s.part%d" % (name, n) for n in range(1, count + 1)] if count else [name]
        files.append({"path": entry["Path"], "served": served,
                      "compressed": bool(entry.get("CompressedHash")),
                      "hash": entry["Hash"], "compressedHash": entry.get("CompressedHash", "")})
    return {"base": base, "cacert": cacert, "meta": meta, "files": files}


def digested_files(plan, root, source):
    """Every file whose bytes an update digests: each served stream, and the expanded file of
    each compressed one (the synthetic build it was published from)."""
    paths = []
    for entry in plan["files"]:
        paths += [root + name for name in entry["served"]]
        if entry["compressed"]:
            if entry["path"].startswith("/Flash/"):
                paths.append(os.path.join(source, "flash.dll"))
            else:
                paths.append(os.path.join(source, "build", entry["path"].lstrip("/")))
    return paths


def tree_size(root):
    """Bytes below root. A file that moves away while it is counted (a download put in place)
    is left out: it is counted where it lands the next time."""
    size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            try:
                size += os.path.getsize(os.path.join(folder, name))
            except FileNotFoundError:
                pass
    return size


# ---------------------------------------------------------------------------------------------
# Measurements


class Sample:
    def __init__(self, name, unit, values):
        self.name = name
        self.unit = unit
        self.values = list(values)

    @property
    def median(self):
        return statistics.median(self.values)


def hyperfine(session, command, env, settings):
    """Times <command> (a program and its arguments) with hyperfine; returns the run times in
    milliseconds."""
    export = os.path.join(session.root, "hyperfine.json")
    argv = ["hyperfine", "--shell=none", "--style", "basic",
            "--warmup", str(settings.startup_warmup), "--runs", str(settings.startup_runs),
            "--export-json", export, shlex.join(command)]
    process = session.spawn(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = process.communicate()[0]
    session.reap()
    if process.returncode != 0:
        raise RuntimeError("hyperfine failed on %s:\n%s" % (shlex.join(command), output.decode(errors="replace")))
    with open(export) as f:
        result = json.load(f)["results"][0]
    os.remove(export)
    return [t * 1000 for t in result["times"]]


class IdleProcesses:
    def __init__(self, session, count):
        self.session = session
        self.count = count
        self.processes = []

    def __enter__(self):
        for _ in range(self.count):
            self.processes.append(self.session.spawn(["sleep", "infinity"]))
        return self

    def __exit__(self, *_exc):
        for process in self.processes:
            process.kill()
        for process in self.processes:
            process.wait()
        return False


def bench_startup(session, programs, settings, rows):
    """Rounds of hyperfine runs, each round measuring every case once, so that a change in the
    machine's load during the benchmark spreads over all cases instead of biasing one."""
    log("start-up: installed browser, mode 1")
    plain_env = private_env(session.folder("startup-plain"))
    install_complete(plain_env["XDG_DATA_HOME"], programs.fake, [APPLICATION_VERSION])
    many_env = private_env(session.folder("startup-folders"))
    versions = [APPLICATION_VERSION] + ["59.0.%d.%d" % (3000 + n, n)
                                        for n in range(settings.version_folders - 1)]
    install_complete(many_env["XDG_DATA_HOME"], programs.fake, versions)

    busy = "+%d processes" % settings.extra_processes
    cases = {"bare": [], "launcher": [], "folders": [], "bare busy": [], "launcher busy": []}
    for round_number in range(settings.startup_rounds):
        log("  round %d/%d" % (round_number + 1, settings.startup_rounds))
        wait_until_no_foreign_products()
        cases["bare"] += hyperfine(session, [programs.bare], plain_env, settings)
        cases["launcher"] += hyperfine(session, [programs.launcher], plain_env, settings)
        cases["folders"] += hyperfine(session, [programs.launcher], many_env, settings)
        with IdleProcesses(session, settings.extra_processes):
            cases["bare busy"] += hyperfine(session, [programs.bare], plain_env, settings)
            cases["launcher busy"] += hyperfine(session, [programs.launcher], plain_env, settings)
    bare = Sample("bare QApplication", "ms", cases["bare"])
    launcher = Sample("launcher, mode 1", "ms", cases["launcher"])
    rows += [
        Row(bare, note="anchor"),
        Row(launcher, anchor=bare, ratio_target=1.0),
        Row(Sample("launcher, " + busy, "ms", cases["launcher busy"]), anchor=launcher,
            difference_target=10.0),
        Row(Sample("bare QApplication, " + busy, "ms", cases["bare busy"]), anchor=bare,
            note="what the system adds"),
        Row(Sample("launcher, %d version folders" % settings.version_folders, "ms",
                   cases["folders"]), anchor=launcher, difference_target=2.0),
    ]


def bench_startup_wine(session, windows, settings, rows):
    """Mode 1 of the Windows launcher against the bare Qt program of the same toolchain, both
    under wine64 with one wineserver kept running, as a logged-in user's session has it. Wine's
    own start-up dominates both, so their ratio has no target."""
    log("start-up under Wine: installed browser, mode 1")
    folder = session.folder("startup-wine")
    env = dict(os.environ, WINEPREFIX=os.path.join(folder, "prefix"), WINEDEBUG="-all")
    env.pop("WINEPATH", None)
    subprocess.run([os.path.join(SOURCE, "tests", "wine-prefix"), env["WINEPREFIX"]], env=env, check=True)
    # The user's %LOCALAPPDATA%, where the launcher finds the installation.
    data_home = os.path.join(folder, "data")
    subprocess.run([windows.WINE, "reg", "add",
                    r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders",
                    "/v", "Local AppData", "/d", "Z:" + data_home.replace("/", "\\"), "/f"],
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    install_complete(data_home, windows.fake, [APPLICATION_VERSION])
    env[FakeProduct.RECORD_ENV] = "Z:" + os.path.join(folder, "records.jsonl").replace("/", "\\")
    server = session.start_service([windows.WINESERVER, "--persistent", "--foreground"], env=env)
    try:
        bare, launcher = [], []
        for round_number in range(settings.startup_rounds):
            log("  round %d/%d" % (round_number + 1, settings.startup_rounds))
            bare += hyperfine(session, [windows.WINE, windows.bare], env, settings)
            launcher += hyperfine(session, [windows.WINE, windows.launcher], env, settings)
    finally:
        subprocess.run([windows.WINESERVER, "-k"], env=env)
        session.stop(server)
    if not os.path.exists(os.path.join(folder, "records.jsonl")):
        raise RuntimeError("the Windows launcher under Wine started no browser")
    bare = Sample("Wine: bare QApplication", "ms", bare)
    rows += [Row(bare, note="anchor, same toolchain"),
             Row(Sample("Wine: launcher, mode 1", "ms", launcher), anchor=bare, ratio=True,
                 note="no target: Wine's start-up dominates")]


def launcher_update_run(session, programs, settings, label):
    """One fresh launcher run against the served tree: seconds from start until the fake
    browser started, and the launcher's peak resident memory in MiB."""
    root = session.folder("update-%d" % time.monotonic_ns())
    env = private_env(root)
    fake = FakeProduct(env[FakeProduct.RECORD_ENV])
    wait_until_no_foreign_products()
    usage = os.path.join(root, "time.txt")
    started = time.monotonic()
    process = session.spawn(["/usr/bin/time", "-v", "-o", usage, programs.launcher], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The browser starts about a second before the launcher exits; polling the record file
    # every 2 ms costs the two cores next to nothing. A launcher that writes nothing for
    # STALL_SECONDS is stuck (a failed update keeps its window open).
    browser = None
    written, changed, checked = -1, started, started
    while process.poll() is None:
        now = time.monotonic()
        if browser is None and fake.browser_started():
            browser = now
        if now - checked >= 1.0:
            checked = now
            size = tree_size(root)
            if size != written:
                written, changed = size, now
            elif now - changed > STALL_SECONDS:
                session.kill_tree(process)
                raise RuntimeError("%s: the launcher wrote nothing for %d s and was stopped%s" % (
                    label, STALL_SECONDS, launcher_log(env)))
        time.sleep(0.002)
    session.reap()
    if browser is None and fake.browser_started():
        browser = time.monotonic()
    if process.returncode != 0 or browser is None:
        raise RuntimeError("%s: the launcher exited with %d without starting the browser%s" % (
            label, process.returncode, launcher_log(env)))
    with open(usage) as f:
        rss = next(int(line.split(":")[1]) for line in f if "Maximum resident set size" in line)
    session.remove(root)
    return browser - started, rss / 1024


def launcher_log(env):
    folder = os.path.join(env["XDG_DATA_HOME"], "Vanto", "log")
    lines = []
    for path, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(path, name), errors="replace") as f:
                lines += f.read().splitlines()
    return "; its log says:\n  " + "\n  ".join(lines[-20:]) if lines else ""


def digest_floor_run(session, programs, list_file):
    started = time.monotonic()
    process = session.spawn([programs.digest_floor, list_file])
    process.wait()
    elapsed = time.monotonic() - started
    if process.returncode != 0:
        raise RuntimeError("the digest floor failed (exit %d)" % process.returncode)
    return elapsed


def anchor_run(session, plan_file):
    out = session.folder("anchor-%d" % time.monotonic_ns())
    started = time.monotonic()
    process = session.spawn(["/usr/bin/python3", os.path.join(HERE, "anchor.py"), plan_file, out])
    process.wait()
    elapsed = time.monotonic() - started
    session.remove(out)
    if process.returncode != 0:
        raise RuntimeError("the standard-tool pipeline failed (exit %d)" % process.returncode)
    return elapsed


class UpdateHost:
    """nginx over TLS on 127.0.0.1 serving one tree (tests/fixtures/updatehost/serve)."""

    def __init__(self, session, root, port, pki):
        self.session = session
        self.root = root
        self.port = port
        self.pki = pki
        self.process = None

    def __enter__(self):
        env = dict(os.environ, TMPDIR=self.session.root)
        self.process = self.session.start_service(
            [os.path.join(UPDATEHOST, "serve"), self.root, str(self.port), self.pki], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 15
        url = "https://127.0.0.1:%d/Vanto/latest.meta.info" % self.port
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("the update host on port %d did not start:\n%s" % (
                    self.port, self.process.stderr.read().decode(errors="replace")))
            probe = subprocess.run(["curl", "--silent", "--fail", "--output", "/dev/null",
                                    "--cacert", os.path.join(self.pki, "ca.pem"), url])
            if probe.returncode == 0:
                return self
            if time.monotonic() > deadline:
                raise RuntimeError("the update host on port %d does not answer" % self.port)
            time.sleep(0.1)

    def __exit__(self, *_exc):
        self.session.stop(self.process)
        return False


def bench_update(session, programs, settings, args, rows):
    log("update: synthetic build, published and served")
    root, source = update_tree(programs, args.data, settings.update_scale, settings.part_size)
    size = tree_size(root) / MIB
    plan = served_plan(root, "https://127.0.0.1:%d" % args.ports[0], os.path.join(args.pki, "ca.pem"))
    plan_file = os.path.join(session.root, "plan.json")
    with open(plan_file, "w") as f:
        json.dump(plan, f)
    digested = digested_files(plan, root, source)
    digested_size = sum(os.path.getsize(path) for path in digested) / MIB
    digest_list = os.path.join(session.root, "digested.txt")
    with open(digest_list, "w") as f:
        f.write("".join(path + "\n" for path in digested))
    launcher_times, anchor_times, floor_times, rss = [], [], [], []
    with UpdateHost(session, root, args.ports[0], args.pki):
        for run in range(settings.update_runs):
            log("  run %d/%d (%.0f MiB served)" % (run + 1, settings.update_runs, size))
            anchor_times.append(anchor_run(session, plan_file))
            floor_times.append(digest_floor_run(session, programs, digest_list))
            seconds, peak = launcher_update_run(session, programs, settings, "update")
            launcher_times.append(seconds)
            rss.append(peak)
    anchor = Sample("standard tools: curl, zlib, Keccak-512", "s", anchor_times)
    floor = Sample("physical limit: Keccak-512 of every served and expanded byte", "s", floor_times)
    launcher = Sample("launcher update, start to browser", "s", launcher_times)
    rows += [Row(anchor, note="anchor, %.0f MiB served" % size),
             Row(floor, note="anchor, %.0f MiB digested" % digested_size),
             Row(launcher, anchor=anchor, ratio_target=0.8),
             Row(Sample("launcher update, against the physical limit", "s", launcher_times),
                 anchor=floor, ratio_target=1.5),
             Row(Sample("peak RSS, update above", "MiB", rss), limit=45.0)]


class Relay:
    """bench/relay.py on 127.0.0.1:<port> in front of the update host on <target>: a user's
    distance and line (a rate of 0 leaves the line unlimited)."""

    def __init__(self, session, port, target, delay_ms, rate_mbit):
        self.session = session
        self.port = port
        self.argv = ["/usr/bin/python3", os.path.join(HERE, "relay.py"), "--delay-ms", str(delay_ms),
                     "--rate-mbit", str(rate_mbit), "--route", "%d:%d" % (port, target)]
        self.process = None

    def __enter__(self):
        self.process = self.session.start_service(self.argv, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 15
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("the relay on port %d did not start:\n%s" % (
                    self.port, self.process.stderr.read().decode(errors="replace")))
            try:
                socket.create_connection(("127.0.0.1", self.port)).close()
                return self
            except ConnectionRefusedError:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("the relay on port %d does not accept connections" % self.port)
            time.sleep(0.1)

    def __exit__(self, *_exc):
        self.session.stop(self.process)
        return False


def fetch_run(session, plan, parallel):
    """Seconds that curl needs to fetch every served stream of <plan> (see anchor.fetch)."""
    out = session.folder("fetch-%d" % time.monotonic_ns())
    started = time.monotonic()
    connections = anchor.fetch(plan, out, parallel)
    elapsed = time.monotonic() - started
    session.remove(out)
    if not 1 <= connections <= max(parallel, 1):
        raise RuntimeError("curl with %d requests in flight opened %d connections" % (
            parallel or 1, connections))
    return elapsed


def bench_distance(session, programs, settings, args, rows):
    """The update at a user's distance. The relay takes the primary update host's port, so the
    launcher and both curl figures reach the update host through it. Each is compared with the
    line's limit (the served bytes over the line's rate) and with the parallel curl."""
    relay_port, host_port = args.ports[0], args.backend_port
    ceiling_measured = False
    for build, scale in settings.distance_builds:
        log("distance: the %s update build" % build)
        root, _ = update_tree(programs, args.data, scale, UPDATE_PART_SIZE)
        plan = served_plan(root, "https://127.0.0.1:%d" % relay_port, os.path.join(args.pki, "ca.pem"))
        served = sum(os.path.getsize(root + path) for path in anchor.served_streams(plan))
        with UpdateHost(session, root, host_port, args.pki):
            if not ceiling_measured:
                ceiling_measured = True
                log("  the relay's own ceiling: no delay, no line")
                with Relay(session, relay_port, host_port, 0, 0):
                    rates = [served * 8 / 1e6 / fetch_run(session, plan, PARALLEL)
                             for _ in range(settings.distance_runs)]
                rows.append(Row(Sample("relay alone: curl --parallel through it, no delay, no line",
                                       "Mbit/s", rates),
                                note="must stay well above the fastest line, %g Mbit/s" % max(
                                    profile.rate_mbit for profile in PROFILES)))
            for profile in PROFILES:
                place = "at %s, %s build" % (profile.name, build)
                sequential, parallel, launcher, rss = [], [], [], []
                with Relay(session, relay_port, host_port, profile.delay_ms, profile.rate_mbit):
                    for run in range(settings.distance_runs):
                        log("  %s: %d ms each way, %g Mbit/s, %.0f MiB served, run %d/%d" % (
                            profile.name, profile.delay_ms, profile.rate_mbit, served / MIB,
                            run + 1, settings.distance_runs))
                        sequential.append(fetch_run(session, plan, 0))
                        parallel.append(fetch_run(session, plan, PARALLEL))
                        seconds, peak = launcher_update_run(session, programs, settings,
                                                            "update " + place)
                        launcher.append(seconds)
                        rss.append(peak)
                line = Sample("line's limit " + place, "s", [served * 8 / (profile.rate_mbit * 1e6)])
                parallel = Sample("curl --parallel --parallel-max %d --http2 %s" % (PARALLEL, place),
                                  "s", parallel)
                sequential = Sample("curl, one request at a time, " + place, "s", sequential)
                rows += [
                    Row(line, note="anchor, %.0f MiB served" % (served / MIB)),
                    Row(parallel, anchor=line, ratio=True, note="fetch only"),
                    Row(sequential, anchor=line, ratio=True, note="fetch only; x%.2f the parallel curl" % (
                        sequential.median / parallel.median)),
                    Row(Sample("launcher update %s, start to browser" % place, "s", launcher),
                        anchor=line, ratio_target=profile.targets[build]),
                    Row(Sample("launcher update %s, against the parallel curl" % place, "s", launcher),
                        anchor=parallel, ratio_target=1.0),
                    Row(Sample("peak RSS, launcher update " + place, "MiB", rss), limit=45.0),
                ]


def bench_memory(session, programs, settings, args, rows):
    log("memory: one %d MiB file" % (settings.big_size // MIB))
    need = 6 * settings.big_size
    free = shutil.disk_usage(args.data).free
    if free < need:
        log("  skipped: %.1f GiB free under %s, %.1f GiB needed" % (free / GIB, args.data, need / GIB))
        return
    files = [("browser/vanto.dll", settings.big_size, "binary")]
    name = "big-%d" % (settings.big_size // MIB)
    for compress, part_size, label in (("none", 0, "whole, uncompressed"),
                                       ("all", settings.part_size, "compressed, in parts")):
        root = published_tree(programs, args.data, name, files, MIB, compress, part_size)
        peaks, times = [], []
        with UpdateHost(session, root, args.ports[0], args.pki):
            for run in range(settings.memory_runs):
                log("  %s, run %d/%d" % (label, run + 1, settings.memory_runs))
                seconds, peak = launcher_update_run(session, programs, settings, label)
                peaks.append(peak)
                times.append(seconds)
        size = settings.big_size // MIB
        rows += [Row(Sample("peak RSS, %d MiB file %s" % (size, label), "MiB", peaks), limit=45.0),
                 Row(Sample("  its update time", "s", times), note="for reference")]


# ---------------------------------------------------------------------------------------------
# The table


class Row:
    def __init__(self, sample, anchor=None, ratio_target=None, ratio=False, difference_target=None,
                 limit=None, note=""):
        self.sample = sample
        self.anchor = anchor
        self.ratio_target = ratio_target
        # Compared with the anchor as a ratio, without a target.
        self.ratio = ratio
        self.difference_target = difference_target
        self.limit = limit
        self.note = note

    def comparison(self):
        """(comparison text, target text, verdict)"""
        median = self.sample.median
        if self.ratio:
            return ("x%.3f" % (median / self.anchor.median), "", self.note)
        if self.ratio_target is not None:
            ratio = median / self.anchor.median
            return ("x%.3f" % ratio, "<= x%.2f" % self.ratio_target,
                    "met" if ratio <= self.ratio_target else "MISSED")
        if self.difference_target is not None:
            difference = median - self.anchor.median
            return ("%+.2f %s" % (difference, self.sample.unit),
                    "<= +%g %s" % (self.difference_target, self.sample.unit),
                    "met" if difference <= self.difference_target else "MISSED")
        if self.limit is not None:
            worst = max(self.sample.values)
            return ("max %.1f" % worst, "<= %g %s" % (self.limit, self.sample.unit),
                    "met" if worst <= self.limit else "MISSED")
        if self.anchor is not None:
            return ("%+.2f %s" % (median - self.anchor.median, self.sample.unit), "", self.note)
        return ("", "", self.note)


def print_table(rows, settings):
    header = ("figure", "unit", "runs", "median", "min", "max", "anchor", "vs anchor", "target", "")
    lines = [header]
    for row in rows:
        sample = row.sample
        digits = 3 if sample.unit == "s" else 1 if sample.unit == "MiB" else 2
        number = "%%.%df" % digits
        anchor = number % row.anchor.median if row.anchor else ""
        lines.append((sample.name, sample.unit, str(len(sample.values)), number % sample.median,
                      number % min(sample.values), number % max(sample.values), anchor)
                     + row.comparison())
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    print("Vanto launcher benchmarks (%s run)" % ("quick" if settings.quick else "full"))
    for index, line in enumerate(lines):
        cells = [cell.ljust(width) if column == 0 else cell.rjust(width) if column < 8 else cell.ljust(width)
                 for column, (cell, width) in enumerate(zip(line, widths))]
        print("  ".join(cells).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))


def save_results(rows, settings, path):
    results = {"quick": settings.quick, "figures": [
        {"figure": row.sample.name, "unit": row.sample.unit, "values": row.sample.values,
         "median": row.sample.median, "anchor": row.anchor.name if row.anchor else None,
         "comparison": row.comparison()} for row in rows]}
    with open(path, "w") as f:
        json.dump(results, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the benchmark build folder")
    parser.add_argument("--pki", required=True, help="folder of the test PKI the build trusts")
    parser.add_argument("--ports", type=int, nargs=2, required=True,
                        help="the primary and secondary update-host ports the build uses")
    parser.add_argument("--backend-port", type=int, required=True,
                        help="where the update host listens behind the relay of the distance part")
    parser.add_argument("--windows-build",
                        help="an x86_64 Windows build whose launcher's start-up is measured under Wine too")
    parser.add_argument("--quick", action="store_true", help="fewer runs and smaller data")
    parser.add_argument("--only", choices=("startup", "update", "distance", "memory"), action="append",
                        help="run only these parts (repeatable)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.pki = os.path.abspath(args.pki)
    args.data = os.path.join(args.build, "data")
    os.makedirs(args.data, exist_ok=True)
    settings = Settings(args.quick)
    programs = Programs(args.build)
    windows = WindowsPrograms(os.path.abspath(args.windows_build)) if args.windows_build else None
    parts = args.only or ["startup", "update", "distance", "memory"]
    rows = []
    started = time.monotonic()
    try:
        with Session(args.build) as session:
            if "startup" in parts:
                bench_startup(session, programs, settings, rows)
                if windows:
                    bench_startup_wine(session, windows, settings, rows)
            if "update" in parts:
                bench_update(session, programs, settings, args, rows)
            if "distance" in parts:
                bench_distance(session, programs, settings, args, rows)
            if "memory" in parts:
                bench_memory(session, programs, settings, args, rows)
    except Interrupted as signal_name:
        log("interrupted (%s); everything started was stopped and removed" % signal_name)
        return 130
    except KeyboardInterrupt:
        log("interrupted; everything started was stopped and removed")
        return 130
    except (RuntimeError, subprocess.CalledProcessError) as error:
        log("run.py: %s" % error)
        if rows:
            print_table(rows, settings)
        return 1
    print_table(rows, settings)
    save_results(rows, settings, os.path.join(args.build, "results.json"))
    log("total time %.0f s; every figure in %s" % (time.monotonic() - started,
                                                   os.path.join(args.build, "results.json")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
