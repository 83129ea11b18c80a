#!/bin/sh
# Succeeds with the byte 0xFF at index 10 of its output.
printf '0123456789\377rest\n'
