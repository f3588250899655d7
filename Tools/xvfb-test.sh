#!/bin/sh
# Runs a test program on a private virtual X display with SDL's X11 driver, for the tests
# that press real keys and buttons through XTest.
# xvfb-run -a takes the first number without a lock file, so two started at once could pick the same
# one and the later fail to start: each search begins at a number of its own, from the process id.
exec xvfb-run -a -n $((100 + $$ % 5000)) -s "-screen 0 1024x768x24 -nolisten tcp" env SDL_VIDEODRIVER=x11 "$@"
