# SPDX-License-Identifier: Apache-2.0
# Sourced by the scheduler tests, with build, source, cache and download set: starts a private
# scheduler (cupsd, all its folders and sockets in a temporary folder, nothing under /etc, with a
# private system bus for its D-Bus notifier where dbus-daemon is there) that
# runs the built filters, with two test devices, capture: and hangup:, and gives the helpers the
# tests share. Its policy lets anyone do anything but change queues, which needs root. Exits 77
# (skipped) without root, the lp user or the spooler's packages; stops everything at the end.
# shellcheck shell=bash disable=SC2154 # build, source, cache, download and filter: the test's
[ "$(id -u)" = 0 ] || { echo "not root, and the scheduler runs filters as lp: skipped"; exit 77; }
id lp >/dev/null 2>&1 || { echo "no lp user for the scheduler's filters: skipped"; exit 77; }
root=$("$source/tests/fetch_spooler.sh" "$cache" "$download") || { echo "$root: skipped"; exit 77; }
cache=${root%/}

work=$(mktemp -d)
cupsd_pid=
bus_pid=
printer_pids=()
stop() {
    for pid in "${printer_pids[@]}" $cupsd_pid $bus_pid; do
        if kill "$pid" 2>/dev/null; then wait "$pid" || true; fi
    done
    rm -rf "$work"
}
trap stop EXIT
chmod 755 "$work" # the filters run as lp and read their spool files below it
fail() {
    echo "FAIL: $*" >&2
    tail -n 30 "$work/log/error_log" >&2 2>/dev/null || true
    exit 1
}
# Runs a command until it succeeds: the tests wait for what the programs did, never for a time.
# The bound, ten minutes on the clock, only ends a test that would otherwise hang, so a loaded
# build machine makes a test slower, never a failure.
eventually() {
    local until=$((SECONDS + 600))
    until "$@"; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.05
    done
}

# The programs and the scheduler's folders: filters as the spooler wants them (root's, 0755);
# two test devices, which run as root since only root may run them (0700).
bin=$work/serverbin
mkdir -p "$bin/daemon" "$bin/filter" "$bin/backend" "$work/data/mime" "$work/data/banners" \
    "$work/root" "$work/spool/tmp" "$work/cache" "$work/state" "$work/log" "$work/devices"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
install -m 0755 "$cache/usr/lib/cups/daemon/cups-exec" "$bin/daemon/"
install -m 0755 "$cache/usr/lib/cups/backend-available/socket" "$bin/backend/"
install -o root -m 0755 "$work/prefix/lib/cups/filter/maintremotejet" \
    "$work/prefix/lib/cups/filter/maintbjlscript" "$bin/filter/"
cp "$cache/usr/share/cups/mime/mime.types" "$work/data/mime/"
cat >"$bin/backend/capture" <<'SH'
#!/bin/sh
# A device that keeps each job's bytes in a file of its own, in the folder its URI names. It
# reports nothing back: its back channel is closed at once. A job that no filter runs for comes
# as the file its sixth argument names.
[ $# -eq 0 ] && { echo 'direct capture "Unknown" "Job capture"'; exit 0; }
exec 3>&-
cat ${6:+"$6"} >"${DEVICE_URI#capture:}/job-$1"
SH
cat >"$bin/backend/hangup" <<'SH'
#!/bin/sh
# A device that hangs up at once: it closes its input before reading a byte.
[ $# -eq 0 ] && { echo 'direct hangup "Unknown" "Hangs up"'; exit 0; }
exec 0<&-
exit 0
SH
chmod 0700 "$bin/backend/capture" "$bin/backend/hangup"

# A free port on the loopback address: one that no socket listens on.
port=$((20000 + $$ % 20000))
while awk -v p="$(printf '%04X' "$port")" '$2 ~ ":"p"$" && $4 == "0A" { found = 1 } END { exit !found }' \
    /proc/net/tcp; do port=$((port + 1)); done

# A private system bus, where dbus-daemon is there: the scheduler's D-Bus notifier signals job
# events on it, for lpmaint to hear (its address reaches the notifier through PassEnv).
if command -v dbus-daemon >/dev/null; then
    mkdir -p "$bin/notifier"
    install -m 0755 "$cache/usr/lib/cups/notifier/dbus" "$bin/notifier/"
    cat >"$work/bus.conf" <<CONF
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="signal"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$work/bus.conf" --nofork --nosyslog --print-address=3 \
        3>"$work/bus.address" 2>/dev/null &
    bus_pid=$!
    eventually test -s "$work/bus.address" || true
    if [ -s "$work/bus.address" ]; then
        export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus
    else
        echo "the private bus did not start: no job events, lpmaint looks at its jobs"
    fi
fi

cat >"$work/root/cups-files.conf" <<CONF
ServerRoot $work/root
ServerBin $bin
DataDir $work/data
RequestRoot $work/spool
TempDir $work/spool/tmp
CacheDir $work/cache
StateDir $work/state
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
${DBUS_SYSTEM_BUS_ADDRESS:+PassEnv DBUS_SYSTEM_BUS_ADDRESS}
CONF
# Every request in the access log, one line each, for the benchmarks to count.
cat >"$work/root/cupsd.conf" <<CONF
AccessLogLevel all
Listen $work/cups.sock
Listen 127.0.0.1:$port
LogLevel warn
WebInterface No
Browsing Off
DefaultAuthType None
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

libs=$(dirname "$(ls "$cache"/usr/lib/*/libcups.so.2)")
export LD_LIBRARY_PATH=$libs CUPS_SERVER=$work/cups.sock
# What lpmaint keeps between runs stays in the test's folder.
export XDG_CACHE_HOME=$work/cache
"$cache/usr/sbin/cupsd" -f -c "$work/root/cupsd.conf" -s "$work/root/cups-files.conf" \
    >"$work/log/cupsd" 2>&1 &
cupsd_pid=$!
scheduler_answers() {
    kill -0 "$cupsd_pid" 2>/dev/null || fail "the scheduler did not start: $(cat "$work/log/cupsd")"
    "$cache/usr/bin/lpstat" -r 2>/dev/null | grep -q "is running"
}
eventually scheduler_answers || fail "the scheduler does not answer"

lp() { "$cache/usr/bin/lp" "$@"; }
lpadmin() { "$cache/usr/sbin/lpadmin" "$@" 2>/dev/null; } # it warns that PPD files are deprecated
ipp() { # ipptool on a queue, with CSV output: the header line, then the values
    local queue=$1
    shift
    "$cache/usr/bin/ipptool" -c "$@" "ipp://127.0.0.1:$port/printers/$queue" "$work/request.test"
}
# shellcheck disable=SC2016 # $uri, $job, $user and $filename are ipptool's own variables
request() { # writes the IPP request ipp() sends; its lines after the operation's name
    printf '{\n  OPERATION %s\n  GROUP operation-attributes-tag\n' "$1"
    printf '  ATTR charset attributes-charset utf-8\n  ATTR naturalLanguage attributes-natural-language en\n'
    printf '  ATTR uri printer-uri $uri\n'
    shift
    printf '  %s\n' "$@" "STATUS successful-ok" "}"
}
printer_attribute() { # the value of one printer attribute of a queue
    request Get-Printer-Attributes "ATTR keyword requested-attributes $2" "DISPLAY $2" >"$work/request.test"
    ipp "$1" | sed -n 2p
}
own() { "$bin/filter/$filter" 1 user title 1 "" "$1"; } # the bytes $filter writes itself
job_id() { sed -n 's/^request id is .*-\([0-9]*\) .*/\1/p'; }
# Starts a printer simulated on the loopback address, its jobs kept in $work/printer-NAME:
# start_printer NAME ANSWER|lpd [DELAY]; the test sets simulated_printer to the program.
start_printer() {
    mkdir -p "$work/printer-$1"
    "$simulated_printer" "$work/printer-$1/port" "$work/printer-$1" "${@:2}" &
    printer_pids+=($!)
}
printer_port() { # the port the printer NAME listens on, once it has said
    eventually test -s "$work/printer-$1/port" || fail "the printer $1 never said its port"
    cat "$work/printer-$1/port"
}
wait_for_job() { # prints the job's state once it has stopped or ended
    local queue=$1 job=$2 state
    # shellcheck disable=SC2016
    request Get-Job-Attributes 'ATTR integer job-id $job' "ATTR keyword requested-attributes job-state" \
        "DISPLAY job-state" >"$work/request.test"
    local until=$((SECONDS + 600))
    while [ "$SECONDS" -lt "$until" ]; do
        state=$(ipp "$queue" -d "job=$job" | sed -n 2p)
        case $state in processing-stopped | canceled | aborted | completed)
            echo "$state"
            return
            ;;
        esac
        sleep 0.1
    done
    fail "job $job on $queue did not end: $state"
}

