"""What the two candidate measurers share: following a run's snapshots as the trainer writes them."""
import glob
import os
import time


def follow_snapshots(runs, net, done, record, write_text, watch_minutes):
    """Measures every snapshot of <runs>/<net> not yet in `done` (record(name, text) adds it);
    keeps looking for new ones for watch_minutes. With no watch, the run's best.pt and
    checkpoint.pt are measured too."""
    until = time.time() + watch_minutes * 60
    while True:
        snaps = sorted(glob.glob(os.path.join(runs, net, "snap_*.pt")))
        if watch_minutes <= 0:
            snaps += [p for p in (os.path.join(runs, net, "best.pt"), os.path.join(runs, net, "checkpoint.pt"))
                      if os.path.exists(p)]
        fresh = [p for p in snaps if os.path.basename(p)[:-3] not in done]
        for p in fresh:
            name = os.path.basename(p)[:-3]
            record(name, write_text(runs, name, p))
        if time.time() >= until:
            break
        if not fresh:
            time.sleep(30)
