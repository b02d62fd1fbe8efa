# Feeds a sound server's pipe source in real time: mono signed 16-bit at RATE.
# MODE "tone": a 440 Hz sine at half scale ("tone:HZ": at HZ), written in 20 ms blocks on a
# monotonic schedule. MODE "nothing": holds the pipe open and writes nothing.
# READY is created once the pipe is open and, for the tone, its first block
# written. Runs until killed.
import math, os, struct, sys, time

path, rate, mode, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
fd = os.open(path, os.O_WRONLY)
if mode == "nothing":
    open(ready, "w").close()
    while True:
        time.sleep(3600)

hz = float(mode.split(":", 1)[1]) if mode.startswith("tone:") else 440.0
block = rate // 50
start = time.monotonic()
written = 0
while True:
    samples = [int(16383 * math.sin(2 * math.pi * hz * (written + i) / rate)) for i in range(block)]
    os.write(fd, struct.pack("<%dh" % block, *samples))
    if written == 0:
        open(ready, "w").close()
    written += block
    # Never more than one block ahead of the clock.
    ahead = written / rate - (time.monotonic() - start) - 1 / 50
    if ahead > 0:
        time.sleep(ahead)
