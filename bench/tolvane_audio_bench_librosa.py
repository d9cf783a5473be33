#!/usr/bin/env python3
"""librosa's beat_track with its default settings on each WAV given; writes WAV.librosa.txt
(one beat time in seconds per line). Used by tolvane_audio_bench_beats --librosa."""
import sys

import librosa

for path in sys.argv[1:]:
    y, sr = librosa.load(path)
    _, beats = librosa.beat.beat_track(y=y, sr=sr, units="time")
    with open(path + ".librosa.txt", "w") as out:
        out.write("".join("%.6f\n" % t for t in beats))
