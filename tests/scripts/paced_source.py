# Feeds a sound server's pipe source in real time: mono signed 16-bit at RATE.
# MODE "tone": a 440 Hz sine at half scale ("tone:HZ": at HZ). MODE "file"
# FILE: the raw samples of FILE (mono s16le at RATE), over and over. Both are
# written in 20 ms blocks on a monotonic schedule (a write held up by a full
# pipe moves the schedule on). MODE "nothing": holds the pipe open and writes
# nothing. READY is created once the pipe is open and, for the tone and the
# file, its first block written. PIPE_BYTES: see pipe_writer.py. Runs until
# killed.
import math, os, struct, sys, time
from pipe_writer import Pacer, open_pipe

path, rate, mode, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
fd = open_pipe(path)
if mode == "nothing":
    open(ready, "w").close()
    while True:
        time.sleep(3600)

block = rate // 50
if mode == "file":
    with open(sys.argv[5], "rb") as f:
        period = f.read()
    period = period[:len(period) - len(period) % 2]
    # Room for a block across the end of the file.
    looped = period * (2 + 2 * block // max(len(period), 1))

    def samples_at(written):
        at = 2 * written % len(period)
        return looped[at:at + 2 * block]
else:
    hz = float(mode.split(":", 1)[1]) if mode.startswith("tone:") else 440.0

    def samples_at(written):
        return struct.pack("<%dh" % block, *(int(16383 * math.sin(2 * math.pi * hz * (written + i) / rate))
                                             for i in range(block)))

pace = Pacer(rate, ready)
while True:
    os.write(fd, samples_at(pace.written))
    pace.wrote(block)
