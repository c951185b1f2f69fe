# shellcheck shell=bash disable=SC2154 # state, in_ns and quillon_tests_dir are test-services.sh's
# Sourced by scripts/test-services.sh: a real headless Wayland desktop for the end-to-end sharing
# test, beside (and apart from) the portal with the tests' own backend. sway draws four coloured
# foot windows on a 1280x720 headless output; xdg-desktop-portal with xdg-desktop-portal-wlr (its
# chooser set to take that output without asking), PipeWire and WirePlumber share it, on a bus and
# in a runtime directory of their own. Only unix sockets, all under $state/wayland.
#
# sway refuses to run as root, so as root it and its windows run as the unprivileged user
# quillon-wayland (made here when missing). The rest runs as the test run's own user: the program
# under test does, and xdg-desktop-portal looks its callers up in /proc, which it may not do for
# another user's processes.
#
# start_wayland_desktop sets QUILLON_TEST_WAYLAND_PORTAL_BUS, or QUILLON_TEST_WAYLAND_SKIP to why
# the desktop could not start; it never fails the test run.

readonly wayland_user=quillon-wayland

# The prefix that runs a command as sway's user, in a clean environment of its own.
sway_user_prefix() {
    local wl=$state/wayland user
    user=$(id -un)
    as_sway_user=("${in_ns[@]}")
    if [[ $EUID -eq 0 ]]; then
        user=$wayland_user
        # setpriv execs the command itself, so ending the recorded pid ends sway.
        as_sway_user+=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
    fi
    as_sway_user+=(env -i HOME="$wl/home" USER="$user" PATH=/usr/bin:/bin LANG=C.UTF-8
        XDG_RUNTIME_DIR="$wl/rt" XDG_CONFIG_HOME="$wl/home/.config" XDG_CURRENT_DESKTOP=sway
        XDG_SESSION_TYPE=wayland WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
        SWAYSOCK="$wl/rt/sway-ipc.sock" WAYLAND_DISPLAY=wayland-1)
}

swaymsg_as_user() {
    "${as_sway_user[@]}" swaymsg "$@"
}

wayland_skip() {
    QUILLON_TEST_WAYLAND_SKIP="$1 (see $state/log/$2.log)"
    echo "test-services: no Wayland desktop for the end-to-end sharing test: $QUILLON_TEST_WAYLAND_SKIP" >&2
}

sway_has_window() {
    swaymsg_as_user -t get_tree | grep -q "\"app_id\": \"$1\""
}

# open_window <name> <rrggbb> [sway command first]: a foot window of one colour, right of or below
# the focused one; waits until sway shows it. The white one rewrites its top row four times a second,
# so the desktop keeps sending pictures.
open_window() {
    local name=$1 colour=$2 first=${3:-} content='sleep infinity'
    [[ $name != white ]] || content="bash $state/wayland/home/ticker.sh"
    [[ -z $first ]] || swaymsg_as_user "$first" >>"$state/log/sway.log" 2>&1
    swaymsg_as_user exec "foot --app-id=quillon-$name -o colors.background=$colour \
-o colors.foreground=000000 -- $content" >>"$state/log/sway.log" 2>&1
    wait_for 15 sway_has_window "quillon-$name"
}

start_wayland_desktop() {
    QUILLON_TEST_WAYLAND_PORTAL_BUS='' QUILLON_TEST_WAYLAND_SKIP=''
    local xdpw=/usr/libexec/xdg-desktop-portal-wlr frontend=/usr/libexec/xdg-desktop-portal
    local store=/usr/libexec/xdg-permission-store cc tool
    for tool in sway swaymsg foot pw-cli "$xdpw" "$frontend" "$store"; do
        command -v "$tool" >/dev/null || { wayland_skip "$tool is not installed" sway; return 0; }
    done
    cc=$(command -v cc || command -v clang) || { wayland_skip "no C compiler for the portal's shim" sway; return 0; }
    if [[ $EUID -eq 0 ]] && ! id -u "$wayland_user" >/dev/null 2>&1; then
        useradd --system --no-create-home --shell /usr/sbin/nologin "$wayland_user" 2>>"$state/log/sway.log" ||
            id -u "$wayland_user" >/dev/null 2>&1 || { wayland_skip "could not make the user $wayland_user" sway; return 0; }
    fi

    local wl=$state/wayland
    mkdir -p "$wl/rt" "$wl/home/.config/sway" "$wl/pw" "$wl/config/xdg-desktop-portal-wlr" "$wl/data"
    chmod 700 "$wl/rt" "$wl/pw"
    printf '%s\n' 'output HEADLESS-1 mode 1280x720 position 0,0' 'default_border none' \
        'xwayland disable' >"$wl/home/.config/sway/config"
    # shellcheck disable=SC2016 # the ticker's own script
    # Its pauses are reads from the terminal, which nobody types into: no process a tick.
    printf '%s\n' 'i=0; while :; do printf "\r%d" $((i += 1)); read -rt 0.25 _; done' >"$wl/home/ticker.sh"
    printf '%s\n' '[screencast]' 'chooser_type=none' 'output_name=HEADLESS-1' 'max_fps=30' \
        >"$wl/config/xdg-desktop-portal-wlr/config"
    "$cc" -shared -fPIC -O2 -o "$wl/xdpw-shm-shim.so" "$quillon_tests_dir/sources/wayland/xdpw_shm_shim.c" -ldl \
        2>"$state/log/shim.log" || { wayland_skip "the portal's shim did not build" shim; return 0; }
    if [[ $EUID -eq 0 ]]; then
        # sway's user reaches its own folders only.
        chmod 711 "$state" "$wl"
        chown -R "$wayland_user:" "$wl/rt" "$wl/home"
    fi

    sway_user_prefix
    "${as_sway_user[@]}" sway </dev/null >"$state/log/sway.log" 2>&1 &
    record $! sway
    wait_for 15 swaymsg_as_user -t get_version || { wayland_skip "sway did not start" sway; return 0; }
    # Red and green side by side, then blue below red and white below green: four quadrants.
    if ! { open_window red ff0000 && open_window green 00ff00 &&
        open_window blue 0000ff '[app_id=quillon-red] focus; splitv' &&
        open_window white ffffff '[app_id=quillon-green] focus; splitv'; }; then
        wayland_skip "foot's windows did not open in sway" sway
        return 0
    fi

    write_bus_config "$wl/bus.conf" session "$wl/bus"
    local bus_pid
    bus_pid=$("${in_ns[@]}" dbus-daemon --config-file="$wl/bus.conf" --fork --print-pid \
        2>"$state/log/wayland_bus.log") || { wayland_skip "its bus did not start" wayland_bus; return 0; }
    record "$bus_pid" wayland_bus
    local env=(env HOME="$wl/data" XDG_RUNTIME_DIR="$wl/pw" XDG_CONFIG_HOME="$wl/config" XDG_DATA_HOME="$wl/data"
        XDG_STATE_HOME="$wl/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$wl/bus" PIPEWIRE_RUNTIME_DIR="$wl/pw"
        XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY="$wl/rt/wayland-1" DISPLAY= PULSE_SERVER=)
    "${in_ns[@]}" "${env[@]}" pipewire </dev/null >"$state/log/wayland-pipewire.log" 2>&1 &
    record $! wayland-pipewire
    wait_for 15 test -S "$wl/pw/pipewire-0" || { wayland_skip "PipeWire did not start" wayland-pipewire; return 0; }
    "${in_ns[@]}" "${env[@]}" wireplumber </dev/null >"$state/log/wayland-wireplumber.log" 2>&1 &
    record $! wayland-wireplumber
    wait_for 15 sh -c "PIPEWIRE_RUNTIME_DIR='$wl/pw' pw-cli ls Client | grep -q WirePlumber" ||
        { wayland_skip "WirePlumber did not start" wayland-wireplumber; return 0; }
    "${in_ns[@]}" "${env[@]}" "$store" --replace </dev/null >"$state/log/wayland-permission-store.log" 2>&1 &
    record $! wayland-permission-store
    wait_for 15 name_owned "$wl/bus" org.freedesktop.impl.portal.PermissionStore ||
        { wayland_skip "xdg-permission-store did not start" wayland-permission-store; return 0; }
    "${in_ns[@]}" "${env[@]}" LD_PRELOAD="$wl/xdpw-shm-shim.so" "$xdpw" -l DEBUG </dev/null \
        >"$state/log/xdpw.log" 2>&1 &
    record $! xdpw
    wait_for 15 name_owned "$wl/bus" org.freedesktop.impl.portal.desktop.wlr ||
        { wayland_skip "xdg-desktop-portal-wlr did not start" xdpw; return 0; }
    "${in_ns[@]}" "${env[@]}" "$frontend" --verbose </dev/null >"$state/log/wayland-portal.log" 2>&1 &
    record $! wayland-portal
    wait_for 15 name_owned "$wl/bus" org.freedesktop.portal.Desktop ||
        { wayland_skip "xdg-desktop-portal did not start" wayland-portal; return 0; }
    QUILLON_TEST_WAYLAND_PORTAL_BUS="unix:path=$wl/bus"
}
