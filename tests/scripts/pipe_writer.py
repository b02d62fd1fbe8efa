# Opens a sound server's pipe source for writing. PIPE_BYTES (optional, in
# the environment): the pipe's capacity. What a feeder writes while nothing
# records waits in the pipe and reaches the next recording at once, as a
# delay that lasts; a test that times recordings against the server keeps
# that to a page.
import fcntl, os, struct, termios, time

F_SETPIPE_SZ = 1031


def open_pipe(path):
    fd = os.open(path, os.O_WRONLY)
    if os.environ.get("PIPE_BYTES"):
        fcntl.fcntl(fd, F_SETPIPE_SZ, int(os.environ["PIPE_BYTES"]))
    return fd


def wait_until_below(fd, limit):
    """Waits until the pipe holds at most limit bytes: a player that reads
    only as it plays would otherwise have the pipe's whole capacity queued
    before it, as a delay."""
    while struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0] > limit:
        time.sleep(0.002)


class Pacer:
    """Keeps a feeder at real time: after each block written (of samples at
    rate), waits until the clock has caught up, never more than one 20 ms
    block ahead; creates the file ready once the first block is written."""

    def __init__(self, rate, ready):
        self.rate, self.ready = rate, ready
        self.start = time.monotonic()
        self.written = 0

    def wrote(self, samples):
        if self.written == 0:
            open(self.ready, "w").close()
        self.written += samples
        ahead = self.written / self.rate - (time.monotonic() - self.start) - 1 / 50
        if ahead > 0:
            time.sleep(ahead)
        elif ahead < -0.1:
            # Held up (the server reads only while something records): go on
            # from now rather than catch up faster than real time.
            self.start -= ahead
