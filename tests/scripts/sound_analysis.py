# What a recording holds, measured against what the test fed the sound server.
# Standard library only; sox converts rates.
#
#   faithful WAV FED FED_RATE [PERIODIC [END]]
#       WAV (the recording) is a stretch of FED (raw mono s16le at FED_RATE,
#       repeated over and over when PERIODIC is "periodic"): aligned within
#       +-2 samples at every second, no 20 ms run of exact zeros, the level of
#       every 100 ms of speech within 1 dB of what was fed. END: seconds at
#       the end left out (a recording the server cut short).
#   beside WAV REF REF_RATE FED FED_RATE [END [CYCLE]]
#       WAV against REF (raw mono s16le at REF_RATE: the same source recorded
#       beside the program, over a longer span) by the same three measures,
#       zero runs the reference has at the same place excepted; then, for the
#       log only, how REF itself compares with FED (periodic). END as above.
#       CYCLE: the server's graph cycle in REF's samples, by which the two
#       may come to differ (see compare).
#   gain WAV FED FED_RATE PERIODIC SELECT [VOICE]
#       the median level difference, recording minus fed, over the 100 ms
#       windows that SELECT picks, after the first 2 s: "loud" (fed above -50
#       dBFS), or "noise": where VOICE (raw like FED: the voice alone, FED
#       being the voice plus a noise) is silent in and around the window.
#   echo WAV NEAR FAR FED_RATE [PLAIN]
#       the median level difference, recording minus fed, of the 100 ms
#       windows where the far part FAR sounds (above -50 dBFS) and the near
#       part NEAR is silent in and around them, after the first 2 s; the
#       recording aligned to NEAR (what is left of FAR may be little), or,
#       given PLAIN (a recording of the same start, unprocessed, which may be
#       WAV itself), PLAIN aligned to NEAR+FAR.
#   near WAV NEAR FAR FED_RATE [PLAIN]
#       the same where NEAR sounds and FAR is silent.
# Prints its findings; exits 1 on a fault.
import array, math, os, struct, subprocess, sys, tempfile, wave


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    (riff, _, kind, fmt, _, pcm, channels, rate, _, _, bits, tag, size) = struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])
    if (riff, kind, fmt, tag, pcm, channels, bits) != (b"RIFF", b"WAVE", b"fmt ", b"data", 1, 1, 16):
        sys.exit("%s: not a mono 16-bit WAV with a 44-byte header" % path)
    body = data[44:44 + size]
    body = body[:len(body) - len(body) % 2]
    return rate, list(memoryview(body).cast("h"))


def read_raw(path, rate, to_rate):
    """Raw mono s16le at rate, converted to to_rate by sox."""
    if rate == to_rate:
        body = open(path, "rb").read()
    else:
        body = subprocess.run(["sox", "-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16", "-c", "1", path,
                               "-t", "raw", "-r", str(to_rate), "-e", "signed", "-b", "16", "-c", "1", "-",
                               "rate", "-v"], check=True, capture_output=True).stdout
    body = body[:len(body) - len(body) % 2]
    return list(memoryview(body).cast("h"))


def periodic(path, rate, to_rate, length=0, skip=0):
    """One period of a looped feed at to_rate, free of the edges a rate
    change leaves at the ends of the file, repeated to cover a period plus
    length samples; and the period's length. The conversion starts skip
    samples into the feed."""
    with open(path, "rb") as f:
        body = f.read()
    body = body[2 * skip:] + body[:2 * skip]
    with tempfile.NamedTemporaryFile(suffix=".raw") as t:
        t.write(body * 3)
        t.flush()
        thrice = read_raw(t.name, rate, to_rate)
    n = len(thrice) // 3
    one = thrice[n:2 * n]
    return one * (2 + length // max(n, 1)), n


def db(part):
    if not part:
        return -120.0
    energy = sum(s * s for s in part) / len(part)
    return 10 * math.log10(energy / 32768.0 ** 2) if energy > 0 else -120.0


def envelope(samples, block):
    return [sum(abs(s) for s in samples[i:i + block]) / block for i in range(0, len(samples) - block + 1, block)]


def correlation(a, b):
    num = sum(x * y for x, y in zip(a, b))
    den = math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))
    return num / den if den else 0.0


def coarse_offset(rec, ref, rate, span=3, within=None):
    """Where rec starts in ref (in its first `within` samples), to 10 ms,
    from the envelopes of rec's first span seconds."""
    block = rate // 100
    er = envelope(rec[:span * rate], block)
    ef = envelope(ref[:(within + span * rate) if within else len(ref)], block)
    mean_r = sum(er) / len(er)
    er = [x - mean_r for x in er]
    best, best_at = -2.0, 0
    for at in range(0, len(ef) - len(er) + 1):
        part = ef[at:at + len(er)]
        mean_f = sum(part) / len(part)
        c = correlation(er, [x - mean_f for x in part])
        if c > best:
            best, best_at = c, at
    return best_at * block, best


def local_lag(rec, ref, start, length, offset, reach):
    """The lag within +-reach around offset that lines rec[start:start+length]
    up best with ref, and how well (normalised correlation)."""
    part = rec[start:start + length]
    best, best_lag = -2.0, 0
    # correlation() by hand: the energies, of part once and of ref's window
    # sliding by a sample, are most of its cost (the samples are integers:
    # the sums are exact either way).
    own = sum(x * x for x in part)
    energy = None
    for lag in range(max(-reach, -start - offset), min(reach, len(ref) - length - start - offset) + 1):
        at = start + offset + lag
        window = ref[at:at + length]
        if energy is None:
            energy = sum(y * y for y in window)
        else:
            energy += window[-1] * window[-1] - ref[at - 1] * ref[at - 1]
        num = sum(x * y for x, y in zip(part, window))
        den = math.sqrt(own * energy)
        c = num / den if den else 0.0
        if c > best:
            best, best_lag = c, lag
    return best_lag, best


def loudest(samples, start, end, length):
    """The start of the loudest stretch of length in samples[start:end]."""
    best, best_at = -1, start
    for at in range(start, max(start + 1, end - length), length // 2):
        e = sum(s * s for s in samples[at:at + length])
        if e > best:
            best, best_at = e, at
    return best_at


def align(rec, ref, rate, span=3, within=None):
    """The offset of rec in ref, to the sample."""
    offset, _ = coarse_offset(rec, ref, rate, span, within)
    at = loudest(rec, 0, min(len(rec), span * rate), rate // 10)
    lag, quality = local_lag(rec, ref, at, rate // 10, offset, rate // 50)
    return offset + lag, quality


def zero_runs(samples, shortest):
    runs, run_start = [], None
    for i, s in enumerate(samples + [1]):
        if s == 0 and run_start is None:
            run_start = i
        elif s != 0 and run_start is not None:
            if i - run_start >= shortest:
                runs.append((run_start, i - run_start))
            run_start = None
    return runs


def faithful(wav, fed, fed_rate, kind, end=0.0):
    rate, rec = read_wav(wav)
    rec = rec[:max(0, len(rec) - int(end * rate))]
    within = None
    if kind == "periodic":
        # A looped feed may come round on any of its samples: converted from
        # the one the program's conversion started on (see best_phase).
        _, _, (ref, within) = best_phase(rec, rate, [periodic(fed, fed_rate, rate, len(rec), skip)
                                                     for skip in range(max(1, fed_rate // rate))])
    else:
        ref = read_raw(fed, fed_rate, rate)
    return compare(rec, ref, rate, within)


def best_phase(rec, rate, candidates):
    """Of references converted from neighbouring source samples (each a
    list, or a (list, within) pair), the one that fits rec's first seconds
    best: a third of a sample apart, quiet hiss correlates below 0.9 though
    nothing was lost. Its fit, index and the candidate."""
    best = None
    for index, candidate in enumerate(candidates):
        ref, within = candidate if isinstance(candidate, tuple) else (candidate, None)
        offset, _ = align(rec, ref, rate, 3, within)
        fit = correlation(rec[:3 * rate], ref[offset:offset + 3 * rate])
        if best is None or fit > best[0]:
            best = (fit, index, candidate)
    return best


# The most cycles a server was seen to drop or repeat at once, for one of
# its clients and not another (five); well short of the first step that is
# also a whole number of the 10 ms a recording is taken in (15 cycles).
MOST_CYCLES = 8


def pieced(rec, views, start, length, piece):
    """rec[start:start+length] and the reference under it, each piece lined
    up with whichever of views (reference, offset) it matches best, the
    first being the alignment in force; the pieces that line up poorly and
    best elsewhere are left out of both. Also whether the cycle stepped in
    it: pieces that line up well with different views."""
    pieces = []
    for at in range(start, start + length, piece):
        n = min(piece, start + length - at)
        fits = [(local_lag(rec, there, at, n, o, 1), i) for i, (there, o) in enumerate(views)]
        (lag, q), i = max(fits, key=lambda f: f[0][1])
        there, o = views[i]
        pieces.append((q >= 0.9, i, rec[at:at + n], there[at + o + lag:at + o + lag + n]))
    kept = [p for p in pieces if p[0] or p[1] == 0]
    stepped = len({p[1] for p in pieces if p[0]}) > 1
    return [x for p in kept for x in p[2]], [x for p in kept for x in p[3]], stepped


def compare(rec, ref, rate, within=None, ref_zeros=None, cycle=None, phases=None):
    """rec against ref: what was fed or, given ref_zeros (its runs of exact
    zeros, found before a conversion dithered them), a recording of the same
    source over a longer span. Given cycle (the server's graph cycle, in the
    source's samples) and phases (the reference converted from each of the
    source samples one of rec's spans, ref among them), the alignment may
    step by whole cycles (at most MOST_CYCLES at once): a server that drops
    or repeats cycles for one of its clients and not another. A cycle need
    not be a whole number of rec's samples: past a step rec lines up with
    another phase. Its problems and a summary."""
    recorded = ref_zeros is not None
    was = "was recorded beside it" if recorded else "was fed"
    seconds = len(rec) / rate
    problems = []
    if seconds < 1:
        problems.append("only %.2f s recorded" % seconds)
        return problems, "%.2f s" % seconds
    offset, quality = align(rec, ref, rate, 3, within)
    if quality < 0.9:
        problems.append("the recording does not match what %s (correlation %.3f)" % (was, quality))
    if recorded and offset + len(rec) > len(ref):
        problems.append("the reference ends %.2f s before the recording" % ((offset + len(rec) - len(ref)) / rate))
    # Where rec lines up, in the source's samples: rec[i] is the source's
    # sample n * i + position, found in phases[position % n] at i + position // n.
    phases = phases if cycle and phases else [ref]
    n = len(phases)
    start_position = n * offset + next(i for i, p in enumerate(phases) if p is ref)

    def view(position):
        return phases[position % n], position // n

    def fit(start, position):
        """How far (in the source's samples) rec's 100 ms at start lies from
        position: within 10 ms or (given the cycle) by whole cycles; and how
        well it lines up."""
        there, at = view(position)
        lag, q = local_lag(rec, there, start, rate // 10, at, rate // 100)
        best = (n * lag, q)
        # Whole cycles away are tried even where a lag nearby lines up: in
        # voiced speech a lag of a pitch period or two still correlates about
        # 0.9, while the step itself lines up at 1.
        for k in range(-MOST_CYCLES, MOST_CYCLES + 1) if cycle else ():
            there, at = view(position + k * cycle)
            lag, q = local_lag(rec, there, start, rate // 10, at, 2)
            if q > best[1]:
                best = (k * cycle + n * lag, q)
        return best

    def whole_cycles(shift):
        k = round(shift / cycle)
        return 1 <= abs(k) <= MOST_CYCLES and abs(shift - k * cycle) <= 2 * n

    # Every second: where its loudest 100 ms lines up; the alignment in
    # force for each second, moved only by whole cycles.
    lags, steps, positions = [], [], []
    position = start_position
    for second in range(0, int(seconds)):
        begin, end = second * rate, min(len(rec), (second + 1) * rate)
        shift, q = fit(loudest(rec, begin, end, rate // 10), position)
        if cycle and q < 0.9:
            # Its loudest 100 ms may hold the step itself: the loudest of
            # each half, the later one that lines up deciding.
            for half in (begin, (begin + end) // 2):
                other = fit(loudest(rec, half, half + (end - begin) // 2, rate // 10), position)
                if other[1] >= 0.9:
                    shift, q = other
        if cycle and q >= 0.9 and whole_cycles(shift):
            steps.append("%d s %+d" % (second, round(shift / n)))
            position += round(shift / cycle) * cycle
            shift -= round(shift / cycle) * cycle
        positions.append(position)
        lag = round(shift / n)
        lags.append((second, round((position - start_position) / n) + lag, q))
        if q < 0.9 or abs(lag) > 2:
            problems.append("second %d: %+d samples off what %s (correlation %.3f)" % (second, lag, was, q))
    positions = positions or [start_position]
    # Zeros the reference has too are the source's: only those 2 ms (the
    # two resamplers' reach) away from its own runs count.
    margin = rate // 500
    excused = [(at - p // n - margin, at - p // n + length + margin)
               for at, length in ref_zeros or [] for p in set(positions)]
    for start, length in zero_runs(rec, rate // 50):
        alone = length - sum(max(0, min(start + length, b) - max(start, a)) for a, b in excused)
        if alone >= rate // 50:
            problems.append("%.1f ms of exact zeros at %.3f s" % (1000.0 * length / rate, start / rate) +
                            (" (%.1f ms of them not in the reference)" % (1000.0 * alone / rate) if excused else ""))
    window = rate // 10
    worst = 0.0
    # Windows the cycle stepped in: what is left of them after the step may
    # still be off by the cycle's share of a loud sound; not held to a level.
    stepped_windows = 0
    for at in range(0, len(rec) - window + 1, window):
        here = positions[min(at // rate, len(positions) - 1)]
        there, o = view(here)
        mine, part = rec[at:at + window], there[at + o:at + o + window]
        if cycle and (abs(db(mine) - db(part)) > 1 or correlation(mine, part) < 0.9):
            views = [view(here + k * cycle) for k in sorted(range(-MOST_CYCLES, MOST_CYCLES + 1), key=abs)]
            mine, part, stepped = pieced(rec, views, at, window, rate // 100)
            if stepped:
                stepped_windows += 1
                continue
        fed_db = db(part)
        if fed_db <= -50:
            continue
        got = db(mine)
        worst = max(worst, abs(got - fed_db))
        if abs(got - fed_db) > 1:
            problems.append("%.1f s: %.1f dBFS where %.1f dBFS %s" % (at / rate, got, fed_db, was))
    summary = "%.2f s at %d Hz, offset %d, lags %s, worst level difference %.2f dB" % (
        seconds, rate, offset, ",".join("%+d" % lag for _, lag, _ in lags), worst)
    if steps or stepped_windows:
        summary += "; the server's cycle stepped at %s (%d windows of 100 ms held to no level)" % (
            ", ".join(steps) or "no second's alignment", stepped_windows)
    return problems, summary


def beside(wav, reference, ref_rate, fed, fed_rate, end=0.0, cycle=0):
    """WAV against the reference; and, for the log, the reference against
    the feed, both at the WAV's rate."""
    rate, rec = read_wav(wav)
    rec = rec[:max(0, len(rec) - int(end * rate))]
    # Recorded at the source's rate, as the program takes it, the reference
    # holds the source's own samples; sox converts it as it converts the feed,
    # so +-2 samples and 1 dB mean what they mean against the feed (at 16 kHz
    # the server's resampler, its delay and filter, would sit on its side only).
    # The conversion starts on the source sample the program's did (see best_phase).
    native = read_raw(reference, ref_rate, ref_rate)
    candidates = []
    for skip in range(max(1, ref_rate // rate)):
        with tempfile.NamedTemporaryFile(suffix=".raw") as t:
            t.write(memoryview(array.array("h", native[skip:])).cast("B"))
            t.flush()
            candidates.append(read_raw(t.name, ref_rate, rate))
    _, skip, ref = best_phase(rec, rate, candidates)
    # Its zeros (sox dithers them away), at the WAV's rate.
    scale = rate / ref_rate
    ref_zeros = [(int((at - skip) * scale), math.ceil(length * scale))
                 for at, length in zero_runs(native, ref_rate // 200)]
    problems, summary = compare(rec, ref, rate, ref_zeros=ref_zeros, cycle=cycle or None, phases=candidates)
    fed_ref, within = periodic(fed, fed_rate, rate, len(ref))
    source_problems, source_summary = compare(ref, fed_ref, rate, within)
    source_problems += ["%.1f ms of exact zeros at %.3f s" % (1000.0 * length / rate, at / rate)
                        for at, length in ref_zeros if length >= rate // 50]
    return problems, summary, source_problems, source_summary


def gain(wav, fed, fed_rate, kind, select, voice_path=None):
    rate, rec = read_wav(wav)
    within = None
    if kind == "periodic":
        ref, within = periodic(fed, fed_rate, rate, len(rec))
    else:
        ref = read_raw(fed, fed_rate, rate)
    if voice_path:
        voice = periodic(voice_path, fed_rate, rate, len(rec))[0] if kind == "periodic" else read_raw(voice_path, fed_rate, rate)
    # A level change keeps the shape: align on it.
    offset, quality = align(rec, ref, rate, 3, within)
    window = rate // 10
    diffs = []
    for at in range(2 * rate, len(rec) - window + 1, window):
        fed_db = db(ref[at + offset:at + offset + window])
        if select == "loud":
            picked = fed_db > -50
        else:
            picked = db(voice[max(0, at + offset - window):at + offset + 2 * window]) < -70
        if picked:
            diffs.append(db(rec[at:at + window]) - fed_db)
    if not diffs:
        sys.exit("no %s windows in %s" % (select, wav))
    diffs.sort()
    return diffs[len(diffs) // 2], "%d %s windows, alignment %.3f" % (len(diffs), select, quality)


def echo(wav, near_path, far_path, fed_rate, aligned_with=None, alone="far"):
    rate, rec = read_wav(wav)
    near = read_raw(near_path, fed_rate, rate)
    far = read_raw(far_path, fed_rate, rate)
    n = min(len(near), len(far))
    if aligned_with:
        # A recording of the same start, unprocessed: its offset is this one's.
        _, plain = read_wav(aligned_with)
        offset, quality = align(plain, [a + b for a, b in zip(near[:n], far[:n])], rate, 30)
    else:
        # What is left of the far part may be little: the near part places it.
        offset, quality = align(rec, near[:n], rate, 30)
    sounding, silent = (far, near) if alone == "far" else (near, far)
    window = rate // 10
    levels = []
    for at in range(2 * rate, len(rec) - window + 1, window):
        a, b = at + offset, at + offset + window
        # One part alone: it sounds, the other is silent in and around the window.
        if db(sounding[a:b]) > -50 and db(silent[max(0, a - window):b + window]) < -70:
            levels.append(db(rec[at:at + window]) - db(sounding[a:b]))
    if not levels:
        sys.exit("no %s-only windows in %s" % (alone, wav))
    levels.sort()
    return levels[len(levels) // 2], "%d %s-only windows, alignment %.3f" % (len(levels), alone, quality)


def main():
    what = sys.argv[1]
    if what == "faithful":
        problems, summary = faithful(sys.argv[2], sys.argv[3], int(sys.argv[4]),
                                     sys.argv[5] if len(sys.argv) > 5 else "",
                                     float(sys.argv[6]) if len(sys.argv) > 6 else 0.0)
        print(summary)
        for p in problems[:20]:
            print("  -", p)
        sys.exit(1 if problems else 0)
    if what == "beside":
        problems, summary, source_problems, source_summary = beside(sys.argv[2], sys.argv[3], int(sys.argv[4]),
                                                                    sys.argv[5], int(sys.argv[6]),
                                                                    float(sys.argv[7]) if len(sys.argv) > 7 else 0.0,
                                                                    int(sys.argv[8]) if len(sys.argv) > 8 else 0)
        print(summary)
        for p in problems[:20]:
            print("  -", p)
        print("  the reference against the feed (not a fault of the recording): " + source_summary)
        for p in source_problems[:20]:
            print("    -", p)
        sys.exit(1 if problems else 0)
    if what == "gain":
        value, summary = gain(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6],
                              sys.argv[7] if len(sys.argv) > 7 else None)
        print("%.2f" % value)
        print(summary, file=sys.stderr)
        return
    if what in ("echo", "near"):
        value, summary = echo(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]),
                              sys.argv[6] if len(sys.argv) > 6 else None, "far" if what == "echo" else "near")
        print("%.2f" % value)
        print(summary, file=sys.stderr)
        return
    sys.exit("unknown analysis " + what)


if __name__ == "__main__":
    main()
