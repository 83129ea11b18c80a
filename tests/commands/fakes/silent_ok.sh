#!/bin/sh
# Writes nothing and succeeds.
exit 0
