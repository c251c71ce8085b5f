#!/usr/bin/python3
"""Material for Brisquel's room networks.

Training uses BrisquelPro's training streams (same recipe and folder,
training/data/brisquelpro/train; each network reads the streams of its size class).
Brisquel adds two clip sets of its own, stored as 48 kHz wav files:
  training/data/brisquel/eval   held-out test clips: voices, vocabulary and rooms training never saw
  training/data/brisquel/val    validation clips for choosing checkpoints: training voices and
                                vocabulary, new sentences and rooms (never the test clips)

    training/brisquel/dataset.py [--streams 16] [--workers 3]
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from brisquelpro import dataset as pro  # noqa: E402

OUT = os.path.join(os.path.dirname(HERE), "data", "brisquel")


def build_clip_sets(workers, n_eval=10, n_val=5):
    pro.build_eval(n_eval, workers, os.path.join(OUT, "eval"), spec_seed=2026, room_seed=6161, held_out=True)
    pro.build_eval(n_val, workers, os.path.join(OUT, "val"), spec_seed=3131, room_seed=7373, held_out=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--streams", type=int, default=16, help="training streams per room class")
    ap.add_argument("--seconds", type=float, default=150.0)
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--clips-only", action="store_true")
    args = ap.parse_args()
    build_clip_sets(args.workers)
    if not args.clips_only:
        pro.build_training(args.streams, args.seconds, 3000, args.workers, os.path.join(pro.OUT, "train"))


if __name__ == "__main__":
    main()
