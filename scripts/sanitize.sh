#!/usr/bin/env bash
# The test suite built with sanitizers, each in a build folder of its own.
#   sanitize.sh address  AddressSanitizer and UndefinedBehaviorSanitizer
#                        (build-sanitize/), every test
#   sanitize.sh thread   ThreadSanitizer (build-tsan/), the floors with threads
#                        and no child programs
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
labels=""
unlabels=""
case "${1:-}" in
address)
  build=build-sanitize
  # GCC's maybe-uninitialized misfires in the standard headers under ASan.
  flags="-fsanitize=address,undefined -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS"
  flags+=" -Wno-maybe-uninitialized"
  ;;
thread)
  build=build-tsan
  flags="-fsanitize=thread"
  # The relay thread, the journal's writer and checkpoint threads, and what
  # the main thread shares with them: the app's relay handle, the roads that
  # note claims (sources, transports, ports), the log writers (base) and the
  # settings cache (config). reject has no threads.
  labels="^(relay|journal|app|sources|transports|ports|base|config)$"
  # QProcess (Qt 6.4) starts programs with clone(CLONE_VM|CLONE_VFORK); GCC
  # 12's ThreadSanitizer then ends its fork handling twice, in the child and
  # in the parent that share its thread state, and stops watching the
  # starting thread's locks for good: its reports after that are not to be
  # trusted (a set read under its mutex was reported as a race).
  unlabels="process"
  ;;
*)
  echo "usage: $0 address|thread" >&2
  exit 2
  ;;
esac

bash scripts/install-deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
# Paths in the options are quoted: the checkout's path may hold spaces.
export LSAN_OPTIONS="suppressions=\"$PWD/scripts/lsan.supp\":print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Thread leaks are left out: the relay handle is freed by a deferred delete
# that the end of a test never runs.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0:suppressions=\"$PWD/scripts/tsan.supp\""
cd "$build"
ctest --output-on-failure -j "$jobs" ${labels:+-L "$labels"} ${unlabels:+-LE "$unlabels"}
