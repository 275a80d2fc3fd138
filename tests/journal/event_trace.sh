#!/usr/bin/env bash
# event_trace.sh WINE_RUN TEST_EXE
#
# The event log's real calls under Wine: Wine's RegisterEventSourceW, ReportEventW and
# DeregisterEventSource are stubs that trace what they are handed. Runs the journal tests' case
# EventLog.TheSystemsCallsTakeAnEvent with those traces on and checks them: the source
# "Tolvarin", a warning (0x0002) with event id 1 and one string, that string with its umlaut as
# UTF-16 (\00fc) and its lines, and the same handle let go. Exit code 0 when all are there, 77 when
# this Wine traces none of the calls (skipped), 1 otherwise.
set -u

if [ $# -ne 2 ]; then
  echo "usage: event_trace.sh WINE_RUN TEST_EXE" >&2
  exit 2
fi
trace=$(WINEDEBUG=-all,fixme+advapi,warn+eventlog "$1" "$2" --gtest_filter=EventLog.TheSystemsCallsTakeAnEvent 2>&1) ||
  { echo "$trace"; echo "event_trace: the test program failed"; exit 1; }
trace=$(tr -d '\r' <<<"$trace")
if ! grep -q ':RegisterEventSourceW ' <<<"$trace"; then
  echo "event_trace: this Wine traces no event log call; skipped"
  exit 77
fi

problems=0
expect() {
  grep -qE "$1" <<<"$trace" || { echo "event_trace: no trace of $2"; problems=$((problems + 1)); }
}
expect ':RegisterEventSourceW \(\(null\),L"Tolvarin"\)' 'the source "Tolvarin" registered on this machine'
expect ':ReportEventW \([0-9A-F]+,0x0002,0x0000,0x00000001,0+,0x0001,0x00000000,[0-9A-F]+,0+\)' \
  'a warning, category 0, event 1, no user, one string and no data'
expect ':ReportEventW L"Tolvarin download on COM7: not complete, Gr\\00fcnwald\\r\\n\\r\\noutcome: not complete"$' \
  'the one string with its umlaut and its lines'
handle=$(sed -nE 's/.*:ReportEventW \(([0-9A-F]+),.*/\1/p' <<<"$trace" | head -n 1)
expect ":DeregisterEventSource \\(${handle:-none}\\)" 'the reported source let go'

if [ "$problems" -eq 0 ]; then
  echo "event_trace: passed"
else
  echo "$trace"
  exit 1
fi
