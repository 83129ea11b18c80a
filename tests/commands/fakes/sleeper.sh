#!/bin/sh
# Outlives any deadline. Records its process id in $FAKE_AGENT_PID_FILE first, so that the test
# can see it still running and end it.
printf 'started\n'
echo $$ > "$FAKE_AGENT_PID_FILE"
exec sleep 60
