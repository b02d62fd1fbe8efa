# A loudspeaker's echo into a microphone: reads what the default output plays
# (raw mono s16le at RATE on stdin, e.g. parec of its monitor), and writes it
# DELAY_MS later and 6 dB down, plus the near-end voice NEAR (raw mono s16le
# at RATE, ending in its noise floor), to PIPE, read by a player into the sink
# the microphone hears. It goes in 5 ms blocks, paced in real time, each
# written once PIPE holds no more than 5 ms (a player reads only as it plays:
# what waits in the pipe would lengthen the echo). The delay is a buffer that
# rides out the reader's bursts, up to two blocks past it; should it run dry,
# silence stands in for the far end, and what it gains past that is dropped.
# The two take turns as in a call: NEAR starts once each time the far end has
# sounded and then kept quiet for 600 ms (wherever the far end's loop stands
# when a recording starts, both then speak alone); between turns the near end
# is NEAR's last block, its floor, over and over. The two parts written go to
# LOG.far and LOG.near as well, sample for sample, for the analysis. READY is
# created once the first block is written. Each time the delay changes (ran
# dry, or a burst dropped) it says so on stderr. Runs until killed.
import array, os, sys, threading
from pipe_writer import Pacer, open_pipe, wait_until_below

pipe, rate, delay_ms, near_path, log, ready = sys.argv[1:7]
rate = int(rate)
block = rate // 200
slack = 2 * block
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


def note(what):
    """A change of the echo's delay, on stderr: a room's never changes, so
    a recording made across one measures the rig, not the canceller."""
    sys.stderr.write("echo path: %s at %.2f s\n" % (what, pace.written / rate))
    sys.stderr.flush()


threading.Thread(target=listen, daemon=True).start()
fd = open_pipe(pipe)
far_log, near_log = open(log + ".far", "wb", buffering=0), open(log + ".near", "wb", buffering=0)
pace = Pacer(rate, ready)
# Where the near end is in NEAR; None while it waits for its turn.
at = None
idle = near[-block:]
far_spoke, quiet = False, 0
while True:
    with lock:
        # A burst of what the reader had queued would lengthen the echo's
        # delay for good: the oldest goes.
        if len(heard) > 2 * (delay + slack):
            note("dropped %d samples" % (len(heard) // 2 - delay))
            del heard[:len(heard) - 2 * delay]
        take = bytes(heard[:2 * block])
        del heard[:len(take) // 2 * 2]
    if len(take) < 2 * block:
        note("ran dry by %d samples" % (block - len(take) // 2))
    take = take[:len(take) // 2 * 2] + bytes(2 * block - len(take) // 2 * 2)
    far_part = array.array("h", (s >> 1 for s in memoryview(take).cast("h")))
    if max(map(abs, far_part)) > 64:
        far_spoke, quiet = True, 0
    else:
        quiet += block
    if at is None and far_spoke and quiet >= rate * 6 // 10:
        at, far_spoke = 0, False
    if at is None:
        near_part = idle
    else:
        near_part = near[at:at + block]
        near_part.extend(idle[:block - len(near_part)])
        at += block
        if at >= len(near):
            at = None
    mixed = array.array("h", (max(-32768, min(32767, a + b)) for a, b in zip(far_part, near_part)))
    wait_until_below(fd, 2 * block)
    os.write(fd, mixed.tobytes())
    far_log.write(far_part.tobytes())
    near_log.write(near_part.tobytes())
    pace.wrote(block)
