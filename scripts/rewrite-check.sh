#!/usr/bin/env bash
# scripts/rewrite-check.sh [--build DIR] [SECONDS] [WxH]
#
# A writer thread truncates the watched bitmap and writes it again in 32 KiB
# pieces, 30 frames a second, while the file is read: first inside one process,
# a read every millisecond (whole pictures and probe rows in turn), then by
# picture-dump runs, each a process of its own. Prints what the reads showed and
# fails on a black band between rows read or on too many reads mixing two frames.
# Default: 15 s each at 1280x720. CTest runs the same checks for 2 and 3 s.
set -euo pipefail
source "$(dirname "$0")/common.sh"
take_build_option "$@"
cd "$root"
seconds=15 size=1280x720
case "${args[0]:-}" in -h|--help) sed -n '2,10p' "$0"; exit 0 ;; esac
((${#args[@]} > 0)) && seconds=${args[0]}
((${#args[@]} > 1)) && size=${args[1]}
cmake --build "$build" --target imageio_tests picture_dump_rewrite_tests >/dev/null
export VELARO_REWRITE_SECONDS=$seconds VELARO_REWRITE_SIZE=$size
"$build/bin/imageio_tests" --gtest_filter='RewriteTest.RacingWriter*' --gtest_brief=1
"$build/bin/picture_dump_rewrite_tests" --gtest_brief=1
