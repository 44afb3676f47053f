#!/usr/bin/env bash
# The filter module must export exactly one symbol: PluginMain.
set -euo pipefail
module="$1"
symbols=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort -u)
if [ "$symbols" != "PluginMain" ]; then
    echo "the module exports more than PluginMain:" >&2
    echo "$symbols" >&2
    exit 1
fi
echo "exports: $symbols"
