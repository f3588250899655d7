#!/bin/sh
# Runs a test program on a private virtual X display with SDL's X11 driver, for the tests
# that press real keys and buttons through XTest.
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" env SDL_VIDEODRIVER=x11 "$@"
