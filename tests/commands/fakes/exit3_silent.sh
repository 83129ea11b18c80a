#!/bin/sh
# Writes nothing and fails with exit code 3.
exit 3
