"""Owns every process and temporary folder that one benchmark run starts.

The driver becomes a child subreaper, so programs that the launcher starts detached (the fake
browser, the run executable) stay its descendants instead of drifting to init. On leaving the
session, normally, by an exception or by SIGINT/SIGTERM/SIGHUP, the update host is stopped
with SIGTERM (its script removes its own folder), every remaining descendant is killed by id
and reaped, and the temporary folder is removed.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36


class Interrupted(Exception):
    pass


def _raise_interrupted(signum, _frame):
    raise Interrupted(signal.Signals(signum).name)


def _children_of(pid):
    children = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children += [int(child) for child in f.read().split()]
    except OSError:
        pass
    return children


def descendants(pid):
    found = []
    pending = [pid]
    while pending:
        for child in _children_of(pending.pop()):
            found.append(child)
            pending.append(child)
    return found


class Session:
    def __init__(self, parent_dir):
        os.makedirs(parent_dir, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="run.", dir=parent_dir)
        self._services = []
        self._owned = set()
        self._previous_handlers = {}

    def __enter__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER) failed")
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            self._previous_handlers[signum] = signal.signal(signum, _raise_interrupted)
        return self

    def __exit__(self, *_exc):
        for signum in self._previous_handlers:
            signal.signal(signum, signal.SIG_IGN)
        try:
            for service in list(self._services):
                self.stop(service)
            self.kill_descendants()
            shutil.rmtree(self.root, ignore_errors=True)
        finally:
            for signum, handler in self._previous_handlers.items():
                signal.signal(signum, handler)
        return False

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def remove(self, path):
        shutil.rmtree(path, ignore_errors=True)

    def spawn(self, argv, **kwargs):
        """Starts a program whose exit status the caller collects through the Popen object."""
        process = subprocess.Popen(argv, **kwargs)
        self._owned.add(process.pid)
        return process

    def start_service(self, argv, **kwargs):
        """Starts a long-running helper in its own process group; stopped with SIGTERM."""
        process = self.spawn(argv, start_new_session=True, **kwargs)
        self._services.append(process)
        return process

    def stop(self, process, grace=5.0):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                for pid in descendants(process.pid) + [process.pid]:
                    self._kill(pid)
                process.wait()
        if process in self._services:
            self._services.remove(process)

    def kill_tree(self, process):
        """Kills a spawned program and everything it started, and waits for it."""
        for pid in [process.pid] + descendants(process.pid):
            self._kill(pid)
        process.wait()
        self.reap(block_for=1.0)

    def kill_descendants(self):
        """Kills and reaps whatever this process started that still runs (or lingers as a
        zombie): launchers, detached fake products, idle processes."""
        for _ in range(3):
            pids = descendants(os.getpid())
            if not pids:
                return
            for pid in pids:
                self._kill(pid)
            self._owned.clear()
            self.reap(block_for=1.0)

    def reap(self, block_for=0.0):
        """Collects the exit status of finished children that no Popen object waits for,
        such as detached programs handed to this subreaper."""
        deadline = time.monotonic() + block_for
        while True:
            running = []
            for pid in _children_of(os.getpid()):
                if pid in self._owned:
                    continue
                try:
                    if os.waitpid(pid, os.WNOHANG)[0] == 0:
                        running.append(pid)
                except ChildProcessError:
                    pass
            if not running or time.monotonic() >= deadline:
                return
            time.sleep(0.01)

    @staticmethod
    def _kill(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
