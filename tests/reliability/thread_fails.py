#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The pass's worker threads cannot all be started: pthread_create made to
fail by a library preloaded into a dynamically linked copy of the tool,
before the first thread, or after one or two have started.  The threads
that did start must leave without touching the file, and the run goes on
with one worker: status 0, "Done" with the full count, every byte
exchanged.  A run where every thread starts is the control.

The workers are no more than the processors the run may use: bound to
one, a run asks for no thread; bound to two, for one.
"""
import os
import shutil
import sys
import tempfile

from common import BANNER, build_preload, done, options, report, run, skip, translation

TABLE = b"ab\x00\xff"
SIZE = 9 * (64 << 10) + 321  # more chunks than workers
WORKERS = 4  # the most the pass runs, the calling thread among them


def main():
    opts = options()
    work = tempfile.mkdtemp(prefix="quorvex-threads-")
    try:
        library = build_preload(work, "thread_fails.cpp")
        original = bytes((i * 7 + i // 300) % 256 for i in range(SIZE))
        to, hit = translation(TABLE)
        want = original.translate(to)
        count = sum(b in hit for b in original)
        path, table, mark = (os.path.join(work, n) for n in ("in.dat", "t.cxm", "refused"))
        with open(table, "wb") as f:
            f.write(TABLE)
        problems = []
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2:
            skip("one processor: the pass starts no thread here")
        cases = [(None, None), (0, None), (1, None), (2, None)]
        cases += [(0, allowed[:1])] + ([(1, allowed[:2])] if len(allowed) >= 2 else [])
        for after, processors in cases:
            name = "every thread starts" if after is None else "threads fail after %d" % after
            if processors is not None:
                name = "bound to %d processor(s)" % len(processors)
            with open(path, "wb") as f:
                f.write(original)
            if os.path.exists(mark):
                os.remove(mark)
            env = dict(os.environ, LD_PRELOAD=library, THREAD_FAILS_MARK=mark)
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                         "verify_asan_link_order=0"]))
            if after is not None:
                env["THREAD_FAILS_AFTER"] = str(after)
            bind = None if processors is None else (lambda: os.sched_setaffinity(0, processors))
            status, out = run(opts.exe, [path, table], env=env, preexec_fn=bind)
            if status != 0 or out != BANNER + done(count):
                problems.append("%s: status %r, printed %r" % (name, status, out))
            with open(path, "rb") as f:
                if f.read() != want:
                    problems.append("%s: the file is not exchanged exactly" % name)
            # A refusal comes where the run asks for more threads than
            # `after`: one fewer than its workers.
            threads = min(WORKERS, len(processors or allowed)) - 1
            refused = after is not None and after < threads
            if os.path.exists(mark) != refused:
                problems.append("%s: a thread was %srefused" % (name, "not " if refused else ""))
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
