# Sourced by the build scripts: the job count and the environment the engine's programs run in.

# JOBS caps the build and test parallelism; all cores by default.
jobs=${JOBS:-$(nproc)}

# SDL complains on every start when there is no per-user runtime folder (as under CI or sudo):
# give the programs a private one.
if [[ -z "${XDG_RUNTIME_DIR:-}" || ! -d "${XDG_RUNTIME_DIR}" || ! -O "${XDG_RUNTIME_DIR}" ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tandrevel-runtime-XXXXXX")
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
