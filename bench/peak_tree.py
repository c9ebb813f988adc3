#!/usr/bin/env python3
"""Runs a command and prints its time and the peak of the resident memory of its whole process tree
(the sum over the command and every process under it, sampled every 20 ms), in KiB:

    peak_tree.py COMMAND...        prints "<seconds> <peak KiB>" on stderr's last line; stdout is the command's
"""
import os
import subprocess
import sys
import time


def tree_rss(root):
    children = {}
    rss = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(pid))
            rss[int(pid)] = int(fields[21]) * os.sysconf("SC_PAGE_SIZE") // 1024
        except (OSError, IndexError, ValueError):
            continue
    total, pending = 0, [root]
    while pending:
        pid = pending.pop()
        total += rss.get(pid, 0)
        pending += children.get(pid, [])
    return total


start = time.monotonic()
process = subprocess.Popen(sys.argv[1:])
peak = 0
while process.poll() is None:
    peak = max(peak, tree_rss(process.pid))
    time.sleep(0.02)
print("%.3f %d" % (time.monotonic() - start, peak), file=sys.stderr)
sys.exit(process.returncode)
