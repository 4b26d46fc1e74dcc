#!/bin/sh
# Fails when a C or C++ file of the project differs from what clang-format
# makes of it (.clang-format at the root). Apply with:
#   git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i
cd "$(dirname "$0")/.." || exit 1
files=$(git ls-files '*.c' '*.cpp' '*.h')
count=$(echo "$files" | wc -l)
if echo "$files" | xargs clang-format --dry-run -Werror 2>&1 | grep 'error:' | sed 's/:[0-9]*:[0-9]*: error:.*//' | sort -u | grep .; then
    echo "format: the files above differ from .clang-format"
    exit 1
fi
echo "format: $count files as .clang-format wants them"
