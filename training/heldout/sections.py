"""The independent validation set's section in a product's RESULTS.md (written by
heldout/independent.py), and its survival when the product's own evaluation rewrites the file."""
import os

BEGIN, END = "<!-- independent: begin -->", "<!-- independent: end -->"


def section_of(text):
    if BEGIN in text and END in text:
        return text[text.index(BEGIN):text.index(END) + len(END)]
    return ""


def write_section(path, section):
    old = open(path).read() if os.path.exists(path) else ""
    if section_of(old):
        new = old.replace(section_of(old), section)
    else:
        head, _, rest = old.partition("\n")
        new = head + "\n\n" + section + "\n" + rest
    with open(path, "w") as f:
        f.write(new)


def carry_section(old, new):
    """`new` (a results file about to replace `old`) with the independent section of `old` kept
    after its title line."""
    sec = section_of(old)
    if not sec or BEGIN in new:
        return new
    head, _, rest = new.partition("\n")
    return head + "\n\n" + sec + "\n" + rest
