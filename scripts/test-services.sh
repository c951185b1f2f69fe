#!/usr/bin/env bash
# Starts the real services the tests talk to, and stops them again.
#
#   test-services.sh start <statedir>   then: source <statedir>/env
#   test-services.sh stop  <statedir>
#   test-services.sh avahi-stop|avahi-start <statedir>   (tests of a daemon restart,
#       through the $QUILLON_TEST_AVAHI_CONTROL script that start writes)
#
# Started: a private D-Bus system bus with avahi-daemon on it, a D-Bus session
# bus with gnome-keyring unlocked, Xvfb, PulseAudio with a null sink and a
# null source, and PipeWire with WirePlumber and its pulse server (the same
# null sink and source) for a second run of the sound tests, and on its bus the
# ScreenCast portal with the tests' own backend; apart from them, a headless sway
# desktop with its own portal, PipeWire and bus (scripts/lib/wayland-desktop.sh). As root, all of them run inside the network namespace
# quillon-test, whose only interface is loopback with multicast on, so no
# announcement ever reaches a real network. Without root there is no namespace
# and no avahi-daemon; the rest runs the same.
#
# Every process is recorded in <statedir>/pids, and stop ends exactly those
# (plus whatever the test run left inside the namespace).
set -euo pipefail

# QUILLON_TEST_NETNS_NAME lets separate checkouts run their tests side by side.
readonly netns=${QUILLON_TEST_NETNS_NAME:-quillon-test}

die() {
    echo "test-services: $*" >&2
    exit 1
}

[[ $# -eq 2 && ($1 == start || $1 == stop || $1 == avahi-stop || $1 == avahi-start) ]] ||
    die "usage: $0 start|stop|avahi-stop|avahi-start <statedir>"
command=${1//-/_}
mkdir -p "$2"
state=$(cd "$2" && pwd)
quillon_tests_dir=$(cd "$(dirname "$0")/../tests" && pwd)
# shellcheck source=scripts/lib/wayland-desktop.sh
source "$(dirname "$0")/lib/wayland-desktop.sh"

# Start time of a process in clock ticks, so a recycled pid is never taken for ours.
start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    local fields
    read -r -a fields <<<"$stat"
    [[ ${fields[0]} != Z ]] || return 1
    echo "${fields[19]}"
}

# A process that is already gone is not recorded; the readiness check that
# follows reports it with its log.
record() {
    local pid=$1 name=$2 started
    started=$(start_time "$pid") || return 0
    echo "$pid $started $name" >>"$state/pids"
}

is_ours() {
    local started
    started=$(start_time "$1") && [[ $started == "$2" ]]
}

# wait_for <seconds> <command...>: polls until the command succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

fail_with_log() {
    local name=$1
    echo "test-services: $name did not come up; its log:" >&2
    tail -n 30 "$state/log/$name.log" >&2 2>/dev/null || true
    exit 1
}

write_bus_config() {
    local file=$1 type=$2 socket=$3
    # Only our own processes use these buses, so the policy lets everyone own and
    # call everything; nothing is D-Bus activated, so nothing starts behind our back.
    cat >"$file" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$type</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

start_bus() {
    local type=$1 socket="$state/${1}_bus"
    write_bus_config "$state/${type}_bus.conf" "$type" "$socket"
    local pid
    pid=$("${in_ns[@]}" dbus-daemon --config-file="$state/${type}_bus.conf" --fork --print-pid \
        2>"$state/log/${type}_bus.log") || fail_with_log "${type}_bus"
    record "$pid" "${type}_bus"
    echo "unix:path=$socket"
}

avahi_running() {
    dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState | grep -q 'int32 2'
}

start_avahi() {
    cat >"$state/avahi-daemon.conf" <<EOF
[server]
host-name=quillon-test
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no

[reflector]
enable-reflector=no
EOF
    # avahi-daemon keeps its pid file and socket in /run/avahi-daemon and reads
    # static services from /etc/avahi/services; inside the namespace's own mount
    # namespace both are replaced by directories of ours, so a desktop's
    # avahi-daemon and its services stay out of the test run.
    mkdir -p "$state/avahi-run" "$state/avahi-services"
    [[ -d /run/avahi-daemon ]] || mkdir -p /run/avahi-daemon
    local services_mount='true'
    # shellcheck disable=SC2016 # expanded by the sh below
    [[ -d /etc/avahi/services ]] && services_mount='mount --bind "$2" /etc/avahi/services'
    "${in_ns[@]}" sh -c "mount --bind \"\$1\" /run/avahi-daemon && $services_mount &&
        exec avahi-daemon -f \"\$3\" --no-drop-root --no-chroot --no-proc-title" \
        sh "$state/avahi-run" "$state/avahi-services" "$state/avahi-daemon.conf" \
        </dev/null >"$state/log/avahi.log" 2>&1 &
    record $! avahi
    wait_for 15 avahi_running || fail_with_log avahi
}

keyring_ready() {
    # The "default" alias must name the unlocked login collection, or libsecret
    # would prompt when storing.
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default |
        grep -q '/org/freedesktop/secrets/collection/login'
}

start_keyring() {
    printf '%s' test | "${in_ns[@]}" gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$state/log/gnome-keyring.log" 2>&1 &
    record $! gnome-keyring
    wait_for 15 keyring_ready || fail_with_log gnome-keyring
}

xvfb_ready() {
    [[ -s $state/xvfb.display ]]
}

start_xvfb() {
    local display pid
    for display in $(seq 99 199); do
        [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]] && continue
        rm -f "$state/xvfb.display"
        # -displayfd writes the display number once the server accepts clients.
        "${in_ns[@]}" Xvfb ":$display" -displayfd 3 -nolisten tcp -noreset \
            +extension Composite +extension RANDR -screen 0 1920x1080x24 \
            </dev/null 3>"$state/xvfb.display" >"$state/log/xvfb.log" 2>&1 &
        pid=$!
        record "$pid" xvfb
        if wait_for 15 xvfb_ready; then
            echo ":$display"
            return
        fi
        # Another server took this display between the check and the start.
        kill -0 "$pid" 2>/dev/null && fail_with_log xvfb
    done
    fail_with_log xvfb
}

start_pulseaudio() {
    mkdir -p "$state/pulse"
    # Clients must never spawn a daemon of their own when ours is gone.
    echo 'autospawn = no' >"$state/pulse/client.conf"
    export PULSE_CLIENTCONFIG="$state/pulse/client.conf"
    export PULSE_SERVER="unix:$state/pulse/native"
    "${in_ns[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --use-pid-file=no --system=no --realtime=no --high-priority=no --log-target=stderr \
        -L "module-native-protocol-unix socket=$state/pulse/native auth-anonymous=1" \
        -L "module-null-sink sink_name=quillon_null" \
        -L "module-null-source source_name=quillon_null_source" \
        </dev/null >"$state/log/pulseaudio.log" 2>&1 &
    record $! pulseaudio
    wait_for 15 pactl info || fail_with_log pulseaudio
}

# PipeWire with WirePlumber and its pulse server: the sound server most desktops
# run now, a second one for the sound tests (QUILLON_TEST_PIPEWIRE_SERVER). It
# gets its own runtime directory and its own session bus, so it never meets the
# PulseAudio daemon above or a desktop's PipeWire.
pipewire_pulse_ready() {
    PULSE_SERVER="unix:$state/pipewire/runtime/pulse/native" pactl info
}

pipewire_null_sink_ready() {
    PULSE_SERVER="unix:$state/pipewire/runtime/pulse/native" pactl list short sinks | grep -q quillon_null
}

start_pipewire() {
    local pw=$state/pipewire
    mkdir -p "$pw/runtime" "$pw/config" "$pw/state" "$pw/home"
    chmod 700 "$pw/runtime"
    write_bus_config "$pw/session_bus.conf" session "$pw/session_bus"
    local bus_pid
    bus_pid=$("${in_ns[@]}" dbus-daemon --config-file="$pw/session_bus.conf" --fork --print-pid \
        2>"$state/log/pipewire_bus.log") || fail_with_log pipewire_bus
    record "$bus_pid" pipewire_bus
    local env=(env HOME="$pw/home" XDG_RUNTIME_DIR="$pw/runtime" XDG_CONFIG_HOME="$pw/config"
        XDG_STATE_HOME="$pw/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$pw/session_bus"
        PULSE_SERVER= PIPEWIRE_RUNTIME_DIR="$pw/runtime" DISPLAY=)
    local daemon
    for daemon in pipewire wireplumber pipewire-pulse; do
        "${in_ns[@]}" "${env[@]}" "$daemon" </dev/null >"$state/log/$daemon.log" 2>&1 &
        record $! "$daemon"
        # WirePlumber and the pulse server connect to the PipeWire daemon's socket.
        [[ $daemon != pipewire ]] || wait_for 15 test -S "$pw/runtime/pipewire-0" || fail_with_log pipewire
    done
    wait_for 15 pipewire_pulse_ready || fail_with_log pipewire-pulse
    # The same null sink as the PulseAudio daemon has, as the default sink; the
    # module lives as long as the pulse server.
    PULSE_SERVER="unix:$pw/runtime/pulse/native" pactl load-module module-null-sink \
        sink_name=quillon_null rate=48000 channels=2 >/dev/null
    PULSE_SERVER="unix:$pw/runtime/pulse/native" pactl load-module module-null-sink \
        sink_name=quillon_null_source media.class=Audio/Source/Virtual rate=48000 channels=2 \
        channel_map=front-left,front-right >/dev/null
    wait_for 15 pipewire_null_sink_ready || fail_with_log pipewire-pulse
    PULSE_SERVER="unix:$pw/runtime/pulse/native" pactl set-default-sink quillon_null
    QUILLON_TEST_PIPEWIRE_SERVER="unix:$pw/runtime/pulse/native"
    # The daemon's own socket, for JACK programs (pw-jack) and what Quillon asks PipeWire itself.
    QUILLON_TEST_PIPEWIRE_REMOTE="$pw/runtime/pipewire-0"
}

# The desktop's ScreenCast portal on PipeWire's bus: the real xdg-desktop-portal
# with the test backend (quillon-test-portal, from the build directory) as the
# desktop's implementation, and xdg-permission-store for the restore tokens.
# Nothing is D-Bus activated; each is started here, in this order.
portal_ready() {
    dbus-send --bus="unix:path=$state/pipewire/session_bus" --print-reply --dest=org.freedesktop.portal.Desktop \
        /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.portal.ScreenCast string:version | grep -q 'uint32'
}

# name_owned <bus socket> <name>
name_owned() {
    dbus-send --bus="unix:path=$1" --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$2" | grep -q 'boolean true'
}

start_portal() {
    local backend=${QUILLON_TEST_BUILD_DIR:-}/tests/sources/wayland/quillon-test-portal
    local frontend=/usr/libexec/xdg-desktop-portal store=/usr/libexec/xdg-permission-store
    [[ -n ${QUILLON_TEST_BUILD_DIR:-} && -x $backend && -x $frontend && -x $store ]] || return 0
    local pw=$state/pipewire
    mkdir -p "$pw/portals" "$pw/data"
    printf '%s\n' '[portal]' 'DBusName=org.freedesktop.impl.portal.desktop.quillontest' \
        'Interfaces=org.freedesktop.impl.portal.ScreenCast;' 'UseIn=quillontest' >"$pw/portals/quillontest.portal"
    local env=(env HOME="$pw/home" XDG_RUNTIME_DIR="$pw/runtime" XDG_CONFIG_HOME="$pw/config"
        XDG_STATE_HOME="$pw/state" XDG_DATA_HOME="$pw/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$pw/session_bus"
        PIPEWIRE_RUNTIME_DIR="$pw/runtime" XDG_CURRENT_DESKTOP=quillontest XDG_DESKTOP_PORTAL_DIR="$pw/portals"
        DISPLAY= WAYLAND_DISPLAY=)
    "${in_ns[@]}" "${env[@]}" "$store" --replace </dev/null >"$state/log/permission-store.log" 2>&1 &
    record $! permission-store
    wait_for 15 name_owned "$pw/session_bus" org.freedesktop.impl.portal.PermissionStore || fail_with_log permission-store
    "${in_ns[@]}" "${env[@]}" "$backend" </dev/null >"$state/log/test-portal.log" 2>&1 &
    record $! test-portal
    wait_for 15 name_owned "$pw/session_bus" org.freedesktop.impl.portal.desktop.quillontest || fail_with_log test-portal
    "${in_ns[@]}" "${env[@]}" "$frontend" --verbose </dev/null >"$state/log/xdg-desktop-portal.log" 2>&1 &
    record $! xdg-desktop-portal
    wait_for 15 portal_ready || fail_with_log xdg-desktop-portal
    QUILLON_TEST_PORTAL_BUS="unix:path=$pw/session_bus"
}

# Fails, leaving nothing behind, where root may not make namespaces (an
# unprivileged container).
make_namespace() {
    ip netns del "$netns" 2>/dev/null || true # a stale one from an earlier run
    ip netns add "$netns" 2>"$state/log/netns.log" || return 1
    touch "$state/netns"
    ip netns exec "$netns" ip link set lo up || return 1
    ip netns exec "$netns" ip link set lo multicast on || return 1
}

start() {
    [[ ! -s $state/pids ]] || die "$state already holds running services; stop them first"
    : >"$state/pids"
    mkdir -p "$state/log" "$state/home" "$state/config" "$state/data" "$state/cache" "$state/runtime"
    chmod 700 "$state/runtime"

    # The services see the same private directories as the tests.
    export HOME="$state/home" XDG_CONFIG_HOME="$state/config" XDG_DATA_HOME="$state/data"
    export XDG_CACHE_HOME="$state/cache" XDG_RUNTIME_DIR="$state/runtime"
    unset WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER GNOME_KEYRING_CONTROL \
        DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE

    in_ns=()
    local with_namespace=no
    if [[ $EUID -eq 0 ]] && command -v ip >/dev/null && make_namespace; then
        in_ns=(ip netns exec "$netns")
        with_namespace=yes
    fi

    # A bus of our own rather than the machine's: with the machine's system bus,
    # the tests could reach a desktop's avahi-daemon and announce on its network.
    DBUS_SYSTEM_BUS_ADDRESS=$(start_bus system)
    export DBUS_SYSTEM_BUS_ADDRESS
    if [[ $with_namespace == yes ]]; then
        start_avahi
        # "avahi-control stop" and "avahi-control start", for the tests of a daemon restart.
        printf 'exec bash %q "avahi-$1" %q\n' "$(cd "$(dirname "$0")" && pwd)/test-services.sh" \
            "$state" >"$state/avahi-control"
    fi

    DBUS_SESSION_BUS_ADDRESS=$(start_bus session)
    export DBUS_SESSION_BUS_ADDRESS
    start_keyring

    DISPLAY=$(start_xvfb)
    export DISPLAY
    start_pulseaudio
    QUILLON_TEST_PIPEWIRE_SERVER=
    QUILLON_TEST_PIPEWIRE_REMOTE=
    QUILLON_TEST_PORTAL_BUS=
    if command -v pipewire-pulse >/dev/null && command -v wireplumber >/dev/null; then
        start_pipewire
        start_portal
        start_wayland_desktop
    else
        QUILLON_TEST_WAYLAND_PORTAL_BUS='' QUILLON_TEST_WAYLAND_SKIP="PipeWire or WirePlumber is not installed"
    fi

    {
        echo "# Written by scripts/test-services.sh; source it before running the tests."
        local name
        for name in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR \
            DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS DISPLAY PULSE_SERVER PULSE_CLIENTCONFIG \
            QUILLON_TEST_PIPEWIRE_SERVER QUILLON_TEST_PIPEWIRE_REMOTE QUILLON_TEST_PORTAL_BUS QUILLON_TEST_WAYLAND_PORTAL_BUS \
            QUILLON_TEST_WAYLAND_SKIP; do
            printf 'export %s=%q\n' "$name" "${!name}"
        done
        echo "unset WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER GNOME_KEYRING_CONTROL DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE"
        if [[ $with_namespace == yes ]]; then
            echo "export QUILLON_TEST_NETNS=$netns"
            echo "export QUILLON_TEST_AVAHI=1"
            printf 'export QUILLON_TEST_AVAHI_CONTROL=%q\n' "$state/avahi-control"
        else
            echo "unset QUILLON_TEST_NETNS QUILLON_TEST_AVAHI"
        fi
    } >"$state/env"

    if [[ $with_namespace == yes ]]; then
        echo "test services: Xvfb $DISPLAY, PulseAudio, D-Bus with gnome-keyring and avahi-daemon, in network namespace $netns"
    else
        echo "test services: Xvfb $DISPLAY, PulseAudio, D-Bus with gnome-keyring; no network namespace (that needs root), so no avahi-daemon and the DNS-SD tests skip"
    fi
}

# signal_all <signal> <pid>...: sends to those still running; succeeds if any was.
signal_all() {
    local signal=$1 pid any=1
    shift
    for pid in "$@"; do
        kill "-$signal" "$pid" 2>/dev/null && any=0
    done
    return $any
}

# Ends the given pids: TERM, then KILL for those still there after a few seconds.
end_processes() {
    (($# > 0)) || return 0
    signal_all TERM "$@" || return 0
    local deadline=$((SECONDS + 5)) pid alive=()
    while ((SECONDS < deadline)); do
        alive=()
        for pid in "$@"; do
            start_time "$pid" >/dev/null && alive+=("$pid")
        done
        ((${#alive[@]} > 0)) || return 0
        sleep 0.1
    done
    signal_all KILL "${alive[@]}" || true
}

stop() {
    local pids=() pid started name
    if [[ -f $state/pids ]]; then
        while read -r pid started name; do
            is_ours "$pid" "$started" && pids+=("$pid")
        done <"$state/pids"
    fi
    end_processes "${pids[@]}"
    : >"$state/pids"

    if [[ -f $state/netns ]]; then
        # Whatever a test left running in the namespace belongs to this run too.
        local left
        read -r -a left <<<"$(ip netns pids "$netns" 2>/dev/null | tr '\n' ' ')"
        end_processes "${left[@]}"
        ip netns del "$netns" 2>/dev/null || true
        rm -f "$state/netns"
    fi
}

# Ends the recorded avahi-daemon only, as a desktop's daemon may go away.
avahi_stop() {
    local pid started name kept=() ours=()
    while read -r pid started name; do
        if [[ $name == avahi ]]; then
            is_ours "$pid" "$started" && ours+=("$pid")
        else
            kept+=("$pid $started $name")
        fi
    done <"$state/pids"
    end_processes "${ours[@]}"
    printf '%s\n' "${kept[@]}" >"$state/pids"
}

avahi_start() {
    [[ -f $state/netns ]] || die "no test namespace, so no avahi-daemon to start"
    in_ns=(ip netns exec "$netns")
    start_avahi
}

"$command"
