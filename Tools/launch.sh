#!/usr/bin/env bash
# Runs the sample program in its folder, passing the arguments on, on the display that answers:
#   bash Tools/launch.sh build/release/Fennowick +sandbox 1
# Says which display was chosen; without one that answers the program runs offscreen, invisible,
# until it is interrupted. Tools/run.sh builds the program and then calls this.
set -euo pipefail
folder=$1
shift
source "$(dirname "$0")/env.sh"

choice=""
if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
  socket=$WAYLAND_DISPLAY
  [[ $socket == /* ]] || socket="$XDG_RUNTIME_DIR/$socket"
  if [[ -S $socket ]]; then
    choice="the Wayland display \"$WAYLAND_DISPLAY\""
    export SDL_VIDEODRIVER=wayland
  else
    echo "The Wayland display \"$WAYLAND_DISPLAY\" does not answer." >&2
  fi
fi
if [[ -z $choice && -n "${DISPLAY:-}" ]]; then
  if xdotool getdisplaygeometry > /dev/null 2>&1; then
    choice="the X display \"$DISPLAY\""
    export SDL_VIDEODRIVER=x11
  else
    echo "The X display \"$DISPLAY\" does not answer." >&2
  fi
fi
if [[ -z $choice ]]; then
  echo "Fennowick runs offscreen, invisible, until it is interrupted (Ctrl+C)." >&2
  export SDL_VIDEODRIVER=offscreen
else
  echo "Fennowick opens its window on $choice." >&2
fi

# Not exec: the shell stays to remove the runtime folder that env.sh made.
cd "$folder"
status=0
./Fennowick "$@" || status=$?
exit "$status"
