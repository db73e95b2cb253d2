# Sourced by the end-to-end scripts. poll SECONDS COMMAND [ARGS...] runs
# COMMAND every tenth of a second until it succeeds, and returns at once
# then; after SECONDS of wall-clock time without success it returns 1. The
# tests wait this way for a state the program reaches and keeps, never for a
# fixed time: a passing run never waits for the deadline, so it stands far
# above what the slowest machine takes (a sanitizer build on two loaded
# cores). Not to be nested: the deadline is one variable.
poll() {
  poll_end=$(($(date +%s) + $1))
  shift
  while :; do
    "$@" && return 0
    [ "$(date +%s)" -lt "$poll_end" ] || return 1
    sleep 0.1
  done
}
