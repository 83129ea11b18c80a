#!/bin/sh
# Writes two lines ended by CR LF at once and succeeds.
printf 'A\r\nB\r\n'
