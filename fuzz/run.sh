#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a while.
#   fuzz/run.sh [SECONDS] [TARGET…]     default: 60 seconds, every target
# Seeds come from fuzz/corpus/TARGET; what the fuzzer finds and its logs go to
# fuzz/out/TARGET (crash-* files there are the failing inputs).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift

packages=(clang-19 libclang-rt-19-dev)
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}"
    break
  fi
done
./dev build >/dev/null  # the ordinary set-up: libraries and tools

if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DTOVANA_FUZZ=ON -DTOVANA_SANITIZE=address,undefined -DTOVANA_TESTS=OFF -DTOVANA_BENCH=OFF
fi
cmake --build build-fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
for t in "${targets[@]}"; do
  out=fuzz/out/$t
  mkdir -p "$out/corpus" "fuzz/corpus/$t"
  echo "== $t: $seconds s"
  build-fuzz/fuzz/fuzz_"$t" "$out/corpus" "fuzz/corpus/$t" -max_total_time="$seconds" \
    -artifact_prefix="$out/" -print_final_stats=1 >"$out/log" 2>&1 || true
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|ERROR|SUMMARY' "$out/log" || true
  ls "$out" | grep -E '^(crash|leak|timeout|oom)-' || echo "   no findings"
done
