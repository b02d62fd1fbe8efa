# The recording check against a reference recorded beside the program: a
# step of whole server cycles is the server's and passes only when the
# cycle is given; anything else lost or inserted fails either way.
# Needs sox; the cases of real speech espeak-ng. Exits 1 on a case that came out wrong.
import array, os, random, struct, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sound_analysis

SOURCE, RATE, CYCLE = 48000, 16000, 256


def speech_like(seconds, seed):
    """Noise in syllable-sized bursts over a faint floor, smoothed to
    speech's band (a cycle is a third of a sample off at 16 kHz, which
    broadband noise would not survive): lines up sharply and has quiet
    gaps, as speech does."""
    rng = random.Random(seed)
    noise = []
    while len(noise) < seconds * SOURCE + 8:
        level = rng.choice([0.0, 0.05, 0.2, 0.4])
        noise += [rng.gauss(0, 16000 * level + 60) for _ in range(rng.randint(SOURCE // 20, SOURCE // 5))]
    return array.array("h", (int(max(-32767, min(32767, sum(noise[i:i + 8]) / 8))) for i in range(seconds * SOURCE)))


def spoken(work):
    """The dictation tests' speech, as they feed it (at SOURCE, over a faint
    floor), three times over; None without espeak-ng."""
    words = ("Please send the quarterly report to the finance team before Friday. "
             "The quick brown fox jumps over the lazy dog while seven wizards quietly box the jukebox.")
    said, floor = os.path.join(work, "said.wav"), os.path.join(work, "floor.wav")
    try:
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "170", "-w", said, words], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    subprocess.run(["sox", said, "-r", str(SOURCE), "-c", "1", "-b", "16", "-e", "signed", said + ".48k.wav", "vol",
                    "-3dB", "pad", "0", "0.5"], check=True)
    seconds = subprocess.run(["soxi", "-D", said + ".48k.wav"], check=True, capture_output=True, text=True).stdout
    subprocess.run(["sox", "-n", "-r", str(SOURCE), "-c", "1", "-b", "16", "-e", "signed", floor, "synth",
                    seconds.strip(), "whitenoise", "vol", "0.0001"], check=True)
    body = subprocess.run(["sox", "-m", "-v", "1", said + ".48k.wav", "-v", "1", floor, "-t", "raw", "-"],
                          check=True, capture_output=True).stdout
    return array.array("h", body[:len(body) - len(body) % 2]) * 3


def wav_of(samples, path):
    """samples (at SOURCE) as the program's WAV at RATE, converted by sox."""
    with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
        raw.write(samples.tobytes())
        raw.flush()
        body = subprocess.run(["sox", "-t", "raw", "-r", str(SOURCE), "-e", "signed", "-b", "16", "-c", "1", raw.name,
                               "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", "-", "rate", "-v"],
                              check=True, capture_output=True).stdout
    with open(path, "wb") as f:
        f.write(struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, 1, 1, RATE, RATE * 2, 2,
                            16, b"data", len(body)))
        f.write(body)


def main():
    work = tempfile.mkdtemp()
    reference = speech_like(9, 7)
    ref_path = os.path.join(work, "reference.raw")
    with open(ref_path, "wb") as f:
        f.write(reference.tobytes())
    start, length = SOURCE, 6 * SOURCE
    at = start + 2 * SOURCE + SOURCE // 3  # where each fault goes, inside the speech
    recording = reference[start:start + length]
    cases = [
        # (what, the recording, passes without the cycle (None: not tried), passes with it)
        ("whole", recording, True, True),
        ("one cycle dropped", reference[start:at] + reference[at + CYCLE:start + length], False, True),
        ("one cycle repeated", reference[start:at] + reference[at - CYCLE:start + length], None, True),
        ("a cycle dropped and later repeated",
         reference[start:at] + reference[at + CYCLE:at + SOURCE] + reference[at + SOURCE - CYCLE:start + length],
         None, True),
        ("10 ms dropped", reference[start:at] + reference[at + SOURCE // 100:start + length], None, False),
        ("three cycles dropped at once", reference[start:at] + reference[at + 3 * CYCLE:start + length], None, True),
        ("two cycles dropped within 100 ms",
         reference[start:at] + reference[at + CYCLE:at + SOURCE // 10] + reference[at + SOURCE // 10 + CYCLE:start + length],
         None, True),
        ("20 ms dropped", reference[start:at] + reference[at + SOURCE // 50:start + length], None, False),
        ("half a cycle dropped", reference[start:at] + reference[at + CYCLE // 2:start + length], None, False),
        ("3 dB quieter throughout", array.array("h", (int(x * 0.708) for x in recording)), None, False),
        ("20 ms of zeros inserted",
         reference[start:at] + array.array("h", bytes(2 * SOURCE // 50)) + reference[at:start + length], None, False),
    ]
    # Speech: voiced sounds line up at about 0.9 a pitch period or two off,
    # within reach of the lag that a second is searched at, so that a step of
    # whole cycles must still be told from them; cuts must still fail.
    speech = spoken(work)
    if speech is None:
        print("no espeak-ng: the cases of speech are left out")
    else:
        speech_path = os.path.join(work, "speech.raw")
        with open(speech_path, "wb") as f:
            f.write(speech.tobytes())
        start, length = int(3.1 * SOURCE), 5 * SOURCE
        at, later = start + int(0.9 * SOURCE), start + int(3.6 * SOURCE)
        for what, samples, stepped in (
                ("speech, three cycles dropped before its loudest 100 ms, one more later",
                 speech[start:at] + speech[at + 3 * CYCLE:later] + speech[later + 4 * CYCLE:start + length], True),
                ("speech, 100 ms dropped", speech[start:at] + speech[at + SOURCE // 10:start + length], False),
                ("speech, 20 ms dropped", speech[start:later] + speech[later + SOURCE // 50:start + length], False)):
            cases.append((what, samples, None, stepped, speech_path))
    wrong = []
    for what, samples, plain, stepped, *source in cases:
        ref = source[0] if source else ref_path
        wav = os.path.join(work, "recording.wav")
        wav_of(samples, wav)
        for cycle, expected in ((0, plain), (CYCLE, stepped)):
            if expected is None:
                continue
            problems, summary, _, _ = sound_analysis.beside(wav, ref, SOURCE, ref, SOURCE, 0.0, cycle)
            verdict = "passes" if not problems else "fails"
            print("%s, cycle %d: %s (%s)%s" % (what, cycle, verdict, summary,
                                                "".join("\n    - " + p for p in problems[:3])))
            if (not problems) != expected:
                wrong.append("%s with cycle %d should %s" % (what, cycle, "pass" if expected else "fail"))
    for w in wrong:
        print("WRONG:", w)
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
