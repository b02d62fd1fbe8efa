# A loudspeaker's echo into a microphone: reads what the default output plays
# (raw mono s16le at RATE on stdin, e.g. parec of its monitor), and writes it
# DELAY_MS later and 6 dB down, plus the near-end voice NEAR (raw mono s16le
# at RATE, over and over), to the pipe source PIPE, paced in real time in 20 ms
# blocks (a pipe source fed in bursts inserts and drops audio on some
# servers). The delay is a buffer that rides out the reader's bursts; should
# it run dry, silence stands in for the far end, and what it gains past the
# delay is dropped. The two parts written go to
# LOG.far and LOG.near as well, sample for sample, for the analysis. READY is
# created once the first block is written. Runs until killed.
import array, os, sys, threading, time

pipe, rate, delay_ms, near_path, log, ready = sys.argv[1:7]
rate = int(rate)
block = rate // 50
near = array.array("h")
near.frombytes(open(near_path, "rb").read()[:os.path.getsize(near_path) // 2 * 2])

delay = rate * int(delay_ms) // 1000
heard = bytearray(2 * delay)
lock = threading.Lock()


def listen():
    source = sys.stdin.buffer
    while True:
        chunk = source.read1(4096)
        if not chunk:
            return
        with lock:
            heard.extend(chunk)


threading.Thread(target=listen, daemon=True).start()
fd = os.open(pipe, os.O_WRONLY)
far_log, near_log = open(log + ".far", "wb", buffering=0), open(log + ".near", "wb", buffering=0)
start = time.monotonic()
written = 0
at = 0
while True:
    with lock:
        # A burst of what the reader had queued would lengthen the echo's
        # delay for good: the oldest goes.
        if len(heard) > 2 * (delay + 3 * block):
            del heard[:len(heard) - 2 * delay]
        take = bytes(heard[:2 * block])
        del heard[:len(take) // 2 * 2]
    take = take[:len(take) // 2 * 2] + bytes(2 * block - len(take) // 2 * 2)
    far_part = array.array("h", (s >> 1 for s in memoryview(take).cast("h")))
    near_part = array.array("h")
    while len(near_part) < block:
        n = min(block - len(near_part), len(near) - at)
        near_part.extend(near[at:at + n])
        at = (at + n) % len(near)
    mixed = array.array("h", (max(-32768, min(32767, a + b)) for a, b in zip(far_part, near_part)))
    os.write(fd, mixed.tobytes())
    far_log.write(far_part.tobytes())
    near_log.write(near_part.tobytes())
    if written == 0:
        open(ready, "w").close()
    written += block
    ahead = written / rate - (time.monotonic() - start) - 1 / 50
    if ahead > 0:
        time.sleep(ahead)
    elif ahead < -0.1:
        # Held up (the server reads only while something records): go on
        # from now rather than catch up faster than real time.
        start -= ahead
