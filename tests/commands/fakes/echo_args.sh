#!/bin/sh
# Writes each argument on a line of its own and succeeds.
for arg in "$@"; do
  printf '%s\n' "$arg"
done
