# Opens a sound server's pipe source for writing. PIPE_BYTES (optional, in
# the environment): the pipe's capacity. What a feeder writes while nothing
# records waits in the pipe and reaches the next recording at once, as a
# delay that lasts; a test that times recordings against the server keeps
# that to a page.
import fcntl, os

F_SETPIPE_SZ = 1031


def open_pipe(path):
    fd = os.open(path, os.O_WRONLY)
    if os.environ.get("PIPE_BYTES"):
        fcntl.fcntl(fd, F_SETPIPE_SZ, int(os.environ["PIPE_BYTES"]))
    return fd
