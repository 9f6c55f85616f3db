# Sourced by the window benches. bench_pin CORES sets `pin`, the taskset prefix (none when
# CORES is empty): a count pins to cores 0..CORES-1, a range or list (4-7) to those cores, so
# load can run on the others. It exports VORLA_BENCH_CORES, how many cores that is, or "all".
bench_pin() {
  pin=()
  if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    pin=(taskset -c "0-$(($1 - 1))")
  elif [ -n "${1:-}" ]; then
    pin=(taskset -c "$1")
  fi
  VORLA_BENCH_CORES=all
  [ ${#pin[@]} -eq 0 ] || VORLA_BENCH_CORES=$("${pin[@]}" nproc)
  export VORLA_BENCH_CORES
}
