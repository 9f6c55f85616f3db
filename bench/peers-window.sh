# Sourced by the window benches that talk to the test peers (sshd and the keyring):
# run_with_peers BINARY HERE runs HERE/bench.mjs against BINARY in a private X display, session
# bus and unlocked throwaway keyring, with a work folder of its own (removed at the end) that
# holds the profile's home and folders. `pin` (bench_pin in cores.sh) is the taskset prefix.
run_with_peers() {
  work=$(mktemp -d /tmp/vorla-bench-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  export VORLA_E2E_BINARY="$1" VORLA_E2E_WORK="$work"
  export VORLA_E2E_BUILD=$(cd "$(dirname "$1")/../.." && pwd)
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  mkdir -p "$HOME" "$work/keyring"
  # Not exec: the trap removes the work folder (and any large file in it) once the run ends.
  "${pin[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
    printf "vorla-bench" | XDG_DATA_HOME="$VORLA_E2E_WORK/keyring" \
      gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    "$0/../../tests/fixtures/keyring-ready.sh"
    openbox >/dev/null 2>&1 &
    node "$0/bench.mjs"
    status=$?
    kill %1 2>/dev/null || true
    exit $status' "$2"
}
