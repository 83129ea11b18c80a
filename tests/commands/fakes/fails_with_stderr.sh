#!/bin/sh
# Writes to both streams and fails.
printf 'partial output\n'
printf 'agent failed\r\nsecond line' >&2
exit 1
