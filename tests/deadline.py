"""How long an end-to-end test waits for what the program is sure to do.

Every such wait returns as soon as the program has done it, so a generous
bound costs nothing when the program is right: it only has to hold on a
slow machine shared with other work, and more so under an emulator. What
must not happen early is checked exactly where it matters; how fast the
program is belongs to the benchmark."""

from emulator import EMULATOR

# What a quiet machine does within a few hundredths of a second (start the
# program, show its counter, take a key, put the terminal back, end): on a
# 2-core machine with ten times its own work beside the tests, well within
# this; qemu-user runs the program several times slower again.
SOON_S = 10.0 * (4 if EMULATOR else 1)
