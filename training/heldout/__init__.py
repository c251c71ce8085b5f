"""Independent validation material: real voices, recorded noises and rooms of other making than the
training generators (build.py), and the near-clean diagnosis of every speech network (diagnose.py)."""
