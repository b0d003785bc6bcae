#!/usr/bin/env bash
# Times one checker run on a ~2 KB policy against a minimal C++ program that starts and joins
# one thread, and reports the checker's peak memory.
# Usage: bench/checker_startup.sh [build-dir]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
checker="$build/zib-policy-check"
[ -x "$checker" ] || { echo "no checker at $checker (build first)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/baseline.cc" <<'CC'
#include <thread>
int main() { std::thread t([] {}); t.join(); }
CC
g++ -O2 -pthread -o "$work/baseline" "$work/baseline.cc"

# A 2 KB policy: the read-only example with its statement repeated.
policy="$work/policy.json"
{
  echo '{"Version": "2012-10-17", "Statement": ['
  for i in $(seq 1 8); do
    [ "$i" -gt 1 ] && echo ','
    printf '{"Sid": "S%d", "Effect": "Allow", "Principal": {"AWS": "arn:aws:iam:::user/alice"},' "$i"
    printf ' "Action": ["s3:GetObject", "s3:List*"], "Resource": ["arn:aws:s3:::photos/%d/*"],' "$i"
    printf ' "Condition": {"IpAddress": {"aws:SourceIp": "192.0.2.0/24"}}}\n'
  done
  echo ']}'
} > "$policy"
echo "policy: $(wc -c < "$policy") bytes"

args=(-I AWS:arn:aws:iam:::user/alice -R arn:aws:s3:::photos/8/a.jpg
      -e aws:SourceIp=192.0.2.7 s3:GetObject "$policy")

if command -v hyperfine > /dev/null; then
  hyperfine -N --warmup 20 --runs 300 "$work/baseline" "$checker ${args[*]}"
else
  for cmd in "$work/baseline" "$checker"; do
    start=$(date +%s%N)
    for _ in $(seq 1 300); do
      if [ "$cmd" = "$checker" ]; then "$cmd" "${args[@]}" > /dev/null 2>&1; else "$cmd"; fi
    done
    end=$(date +%s%N)
    echo "$(basename "$cmd"): $(( (end - start) / 300000 )) us per run"
  done
fi

if [ -x /usr/bin/time ]; then
  /usr/bin/time -f "checker peak RSS: %M KiB" "$checker" "${args[@]}" > /dev/null 2> "$work/time.txt" || true
  grep 'peak RSS' "$work/time.txt"
fi
