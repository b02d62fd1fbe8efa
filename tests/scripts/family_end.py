"""Waits until every given process has ended and prints when the last one did.

Usage: family_end.py BEGAN_MS PID... ; BEGAN_MS is the epoch time in
milliseconds the wait counts from. Prints the milliseconds from then to the
end of the last process, or "running" after 10 s. A process has ended when
it is gone, or a zombie without threads left (a zombie leader's other
threads may still be tearing down).
"""
import os
import sys
import time

began = int(sys.argv[1]) / 1000.0
pids = sys.argv[2:]


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
        return state == "Z" and len(os.listdir(f"/proc/{pid}/task")) <= 1
    except (FileNotFoundError, ProcessLookupError):
        return True


while not all(ended(pid) for pid in pids):
    if time.time() > began + 10:
        print("running")
        sys.exit(0)
    time.sleep(0.01)
print(int((time.time() - began) * 1000))
