#!/usr/bin/env bash
# Starts a demonstration: the switch simulator on a local port and Corvane
# with a demo configuration on the claim-file source. Stop with Ctrl-C.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/demo"
bin="$top/$build/bin"
switch_port=6191
inbound_port=6190

mkdir -p "$demo/claims" "$demo/responses" "$demo/archive"
# The logs hold claims: their folder is the owner's only.
mkdir -p -m 0700 "$demo/logs"
settings="$demo/Corvane.reg"
cat > "$settings" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Demo]
"DataSourceType"="File"
"ClaimFileMask"="$demo/claims/*.clm"
"ResponseFileFolder"="$demo/responses"
"ClaimFileArchiveFolder"="$demo/archive"
"EnableDebugMessages"="1"
"DebugFileName"="$demo/logs/TuqLog.txt"
"EnableNetworkDebugMessages"="1"
"NetworkDebugFileName"="$demo/logs/TuqNetLog.txt"
"SystemID"="DEMO"
"InboundHostName"="127.0.0.1"
"InboundPort"=dword:$(printf '%08x' $inbound_port)
"InboundSocketFormat"=dword:00000001
"EnableNetwork1"="1"
"OutboundHostName1"="127.0.0.1"
"OutboundPort1A"=dword:$(printf '%08x' $switch_port)
"OutboundPort1B"=dword:00000000
"EnableOutboundTwofishSecurity"="1"
REG
chmod 600 "$settings"

# Sample claims to copy into the claim folder: NCPDP 5.1, D.0 and F6, the
# same but for the version/release and the 12-digit prescription number of
# D.0 and F6.
fs=$'\x1c'; gs=$'\x1d'; rs=$'\x1e'
sample_claim() {  # version/release, prescription number
  printf '%s' "610020""$1""B1""TUQDEMO   ""1""01""1234567893     ""20261209""CORVANEDEM" \
    "${rs}${fs}AM04${fs}C2987654321${fs}CCJOHN${fs}CDSMITH" \
    "${rs}${fs}AM01${fs}C419800101${fs}C51" \
    "${gs}${rs}${fs}AM07${fs}EM1${fs}D2$2${fs}E103${fs}D700093101001${fs}E730000"
}
sample_claim 51 0000001 > "$demo/sample-claim.txt"
sample_claim D0 000000000001 > "$demo/sample-claim-d0.txt"
sample_claim F6 000000000001 > "$demo/sample-claim-f6.txt"

"$bin/tuq-switch-sim" --host 127.0.0.1 --port $switch_port --twofish &
sim=$!
corvane=""
trap 'kill $sim 2>/dev/null; [ -n "$corvane" ] && kill $corvane 2>/dev/null; wait 2>/dev/null' EXIT INT TERM

mode=""
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  mode="-headless"
  echo "No display: Corvane runs headless."
fi
CORVANE_SETTINGS="$settings" "$bin/corvane" $mode /config Demo &
corvane=$!

cat <<TEXT

Corvane is running with the demo configuration ($settings).
Drop a claim file into the claim folder, for example:

    cp "$demo/sample-claim.txt" "$demo/claims/one.clm"

Its response appears as $demo/responses/one.rsp within about a second,
and the claim moves to $demo/archive/. D.0 and F6 claims go the same way:

    cp "$demo/sample-claim-d0.txt" "$demo/claims/two.clm"
    cp "$demo/sample-claim-f6.txt" "$demo/claims/three.clm"

Logs: $demo/logs/TuqLog.txt and $demo/logs/TuqNetLog.txt
Press Ctrl-C to stop.
TEXT
wait $corvane
