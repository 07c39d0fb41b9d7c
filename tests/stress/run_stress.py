#!/usr/bin/env python3
"""Stress test: concurrent plug-in calls under an address-space limit.

Starts P = max(4, nproc) octave-cli children at once, each through a shell
with `ulimit -v 2097152` (2 GiB of address space), OPENBLAS_NUM_THREADS=1,
the plug-ins' default thread count (ROBUSTFIT_NUM_THREADS removed) and
ROBUSTFIT_TEST_HARDWARE_THREADS=16, so that every call starts 16 worker
threads however few cores the machine has. Each child (stress_child.m)
makes a few hundred seeded, valid calls of robustFit_mex,
separateInliers_mex, inlierRatio_mex, bandFromRatio_mex and the estimator
functions, and prints a line before and after each call. Its first calls
are fixed: two robustFit_mex calls with covariances whose worker threads
factor small matrices, a 10^5-point plane and 2 x 10^4 matches; child 1
also fits a line to 10^6 points with robustFit_mex and fitHyperplaneRobust.

The run fails when a child makes no progress for --bound seconds (it is
killed; the call that did not return is named: routine, sizes, child,
index), when a child dies, or when a call raises an error or returns
malformed outputs. A hang inside a call is what this guards against: a
worker thread's LAPACK call that waits for memory the limit will never
grant.

The folder given is a build's mex/ folder, which holds the plug-ins and
a copy of the toolbox's .m files (the estimator functions run from there).
By hand, from the repository root, after building the plug-ins:
  tests/stress/run_stress.py build/mex
  tests/stress/run_stress.py --children 2 --calls 50 --seed 7 build/mex
  taskset -c 0,1 tests/stress/run_stress.py build/mex    # 4 children, 2 cores
  tests/stress/run_stress.py /path/to/other/tree/build/mex
CTest runs it as stress.address_limit (label stress).
"""

import argparse
import ctypes
import os
import selectors
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """Runs in the forked child: its own process group (so that a kill
    reaches the shell and octave-cli alike), and SIGKILL when the driver
    dies, so that a hung child never outlives a killed test."""
    os.setpgrp()
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


class Child:
    def __init__(self, number, seed, args):
        self.number = number
        self.seed = seed
        self.calls = args.calls
        env = dict(os.environ)
        env.pop('ROBUSTFIT_NUM_THREADS', None)
        env['OPENBLAS_NUM_THREADS'] = '1'
        env['ROBUSTFIT_TEST_HARDWARE_THREADS'] = str(args.hardware_threads)
        command = ['/bin/sh', '-c', 'ulimit -v "$1" || exit 97; shift; exec "$@"', 'sh',
                   str(args.limit_kib), args.octave, '--no-gui', '--norc', '--quiet',
                   '--no-history', '--path', args.mex_dir, '--path', HERE,
                   '--eval', 'stress_child(%d, %d, %d)' % (number, seed, args.calls)]
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        preexec_fn=die_with_parent)
        self.buffers = {'stdout': b'', 'stderr': b''}
        self.stderr_tail = []
        self.open_streams = 2
        self.last_progress = time.monotonic()
        self.current = None          # (index, description) of a call begun, not ended
        self.last_done = 0           # index of the last call that returned
        self.done = False
        self.failures = []
        self.longest = (0.0, '')
        self.killed = False

    def name(self, index, description):
        return 'child %d (seed %d), call %d of %d: %s' % (
            self.number, self.seed, index, self.calls, description)

    def where(self):
        if self.current:
            return 'during ' + self.name(*self.current)
        if self.last_done:
            return 'after call %d of child %d (seed %d)' % (self.last_done, self.number, self.seed)
        return 'before the first call of child %d (seed %d)' % (self.number, self.seed)

    def line(self, text):
        self.last_progress = time.monotonic()
        words = text.split(' ', 4)
        if len(words) < 3 or words[0] != 'STRESS':
            return
        kind = words[1]
        if kind == 'done':
            self.done = True
            return
        if len(words) < 4:
            return
        index = int(words[3])
        rest = words[4] if len(words) > 4 else ''
        if kind == 'begin':
            self.current = (index, rest)
        elif self.current and self.current[0] == index:
            description = self.current[1]
            if kind == 'end':
                seconds = float(rest)
                if seconds > self.longest[0]:
                    self.longest = (seconds, self.name(index, description))
            else:
                self.failures.append('%s %s: %s' % (
                    'raised an error in' if kind == 'error' else 'returned malformed outputs in',
                    self.name(index, description), rest))
            self.current = None
            self.last_done = index

    def read(self, stream_name, data):
        if not data:
            self.open_streams -= 1
            data = b'\n' if self.buffers[stream_name] else b''
        self.buffers[stream_name] += data
        *lines, self.buffers[stream_name] = self.buffers[stream_name].split(b'\n')
        for raw in lines:
            text = raw.decode('utf-8', 'replace').rstrip('\r')
            if stream_name == 'stdout':
                self.line(text)
            else:
                self.last_progress = time.monotonic()
                self.stderr_tail = (self.stderr_tail + [text])[-15:]

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.killed = True


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('mex_dir', help='folder of the built plug-ins (e.g. build/mex)')
    parser.add_argument('--children', type=int, default=max(4, len(os.sched_getaffinity(0))),
                        help='concurrent children (default max(4, nproc))')
    parser.add_argument('--calls', type=int, default=300, help='calls per child (default 300)')
    parser.add_argument('--seed', type=int, default=1,
                        help='child c draws from seed + c (default 1)')
    parser.add_argument('--bound', type=float, default=30.0,
                        help='seconds without progress after which a child counts as hung '
                             '(default 30)')
    parser.add_argument('--limit-kib', type=int, default=2097152,
                        help='ulimit -v of each child, in KiB (default 2097152)')
    parser.add_argument('--hardware-threads', type=int, default=16,
                        help='ROBUSTFIT_TEST_HARDWARE_THREADS of each child (default 16)')
    parser.add_argument('--octave', default='octave-cli', help='the octave-cli to run')
    args = parser.parse_args()
    args.mex_dir = os.path.abspath(args.mex_dir)
    for needed in ('robustFit_mex.mex', 'fitHyperplaneRobust.m'):
        if not os.path.isfile(os.path.join(args.mex_dir, needed)):
            sys.exit('run_stress.py: no %s in %s' % (needed, args.mex_dir))

    def stop(signum, frame):
        for child in children:
            child.kill()
        sys.exit(128 + signum)

    children = []
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    started = time.monotonic()
    selector = selectors.DefaultSelector()
    for c in range(1, args.children + 1):
        child = Child(c, args.seed + c, args)
        children.append(child)
        selector.register(child.process.stdout, selectors.EVENT_READ, (child, 'stdout'))
        selector.register(child.process.stderr, selectors.EVENT_READ, (child, 'stderr'))
    print('run_stress.py: %d children x %d calls, ulimit -v %d, %d hardware threads, %s'
          % (args.children, args.calls, args.limit_kib, args.hardware_threads, args.mex_dir),
          flush=True)

    failures = []
    running = list(children)
    while running:
        for key, _ in selector.select(timeout=0.5):
            child, stream_name = key.data
            data = os.read(key.fileobj.fileno(), 65536)
            child.read(stream_name, data)
            if not data:
                selector.unregister(key.fileobj)
        now = time.monotonic()
        for child in list(running):
            if child.open_streams == 0:
                status = child.process.wait()
                running.remove(child)
                if child.killed:
                    continue
                if status == 97:
                    failures.append('child %d: ulimit -v %d refused'
                                    % (child.number, args.limit_kib))
                elif status != 0 or not child.done:
                    how = ('killed by signal %d' % -status if status < 0
                           else 'exited with status %d' % status)
                    failures.append('%s %s' % (how, child.where())
                                    + ''.join('\n    ' + t for t in child.stderr_tail))
                failures.extend(child.failures)
            elif not child.killed and now - child.last_progress > args.bound:
                child.kill()
                failures.append('no progress for %.0f s %s: the call did not return'
                                % (args.bound, child.where())
                                + ''.join('\n    ' + t for t in child.stderr_tail))
                failures.extend(child.failures)
    elapsed = time.monotonic() - started

    if failures:
        print('run_stress.py: FAILED after %.1f s' % elapsed)
        for text in failures:
            print('  ' + text)
        return 1
    longest = max(children, key=lambda c: c.longest[0]).longest
    print('run_stress.py: passed in %.1f s: %d calls returned; longest %.2f s (%s)'
          % (elapsed, args.children * args.calls, longest[0], longest[1]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
