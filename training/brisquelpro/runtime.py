"""Start-up settings of the training scripts; import before numpy and torch.

PyTorch on Debian calls the system BLAS. Where OpenBLAS is installed (scripts/deps.sh
installs it) the scripts run on it even if the system default is the much slower
reference BLAS, by re-executing themselves with OpenBLAS first on the library path.
OpenMP threads wait passively, so a training run shares the machine with builds
without spinning.
"""
import os
import sys

OPENBLAS = "/usr/lib/x86_64-linux-gnu/openblas-openmp"


def prepare():
    os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
    path = os.environ.get("LD_LIBRARY_PATH", "")
    script = sys.argv[0] if sys.argv else ""
    if (os.path.isdir(OPENBLAS) and OPENBLAS not in path.split(":") and not os.environ.get("QV_NO_REEXEC")
            and script not in ("", "-c") and os.path.exists(script)):
        os.environ["LD_LIBRARY_PATH"] = OPENBLAS + (":" + path if path else "")
        os.environ["QV_NO_REEXEC"] = "1"
        os.execv(sys.executable, [sys.executable] + sys.argv)
