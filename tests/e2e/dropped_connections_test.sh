#!/usr/bin/env bash
# 1,000 connections dropped at awkward moments, some in the middle of a large scrape's answer,
# must leave mailtally with the descriptors it had before and still serving.
# Usage: dropped_connections_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

# Enough users that a scrape's answer (about 8 MB) is far larger than the socket buffers.
e2e_start_standin stats --users 5000
e2e_start_mailtally server --dovecot.socket-path="$STANDIN_SOCKET"
check 'descriptors after dropped connections' \
  python3 "$E2E_DIR/dropped_connections.py" "$MT_PORT" "$MT_PID" --count 1000
check 'still running' kill -0 "$MT_PID"
e2e_finish
