#!/usr/bin/env bash
# Starts the sample program of the given folder, passing the arguments on, on the display that answers:
#   bash Tools/launch.sh build/release/Fennowick +sandbox 1
# Says which display was chosen; without one that answers the program runs offscreen, invisible,
# until it is interrupted. The program starts in the folder this ran in, so that a relative path
# among the arguments (+game FILE) is found from there, as when it is started directly; the program
# itself then goes on in its own folder. Tools/run.sh builds the program and then calls this.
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
  echo "Fennowick starts on $choice." >&2
fi

# Not exec: the shell stays to remove the runtime folder that env.sh made.
status=0
"$folder/Fennowick" "$@" || status=$?
exit "$status"
