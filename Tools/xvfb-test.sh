#!/bin/sh
# Runs a test program on a private virtual X display with SDL's X11 driver, for the tests
# that press real keys and buttons through XTest.
# xvfb-run -a takes the first number without a lock file, so two started at once could pick the same
# one and the later fail to start: each search begins at a number of its own, from the process id.
# The server does not reset when its last client leaves (-noreset): after each reset it signals
# xvfb-run (SIGUSR1), and a signal that arrives while xvfb-run cleans up, once the program has ended
# with a failure, has dash give the program's exit status for that of the clean-up's `rm`: xvfb-run
# then fails with 5 and leaves the server running. Under load the reset after a short-lived client
# (the launcher's xdotool) often came that late.
exec xvfb-run -a -n $((100 + $$ % 5000)) -s "-screen 0 1024x768x24 -nolisten tcp -noreset" env SDL_VIDEODRIVER=x11 "$@"
