#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that building Quillon and
# running its tests need, and only those that are missing.
set -euo pipefail

# What the code compiles and links against.
build_packages=(
    build-essential cmake ninja-build pkg-config
    clang libclang-rt-14-dev          # fuzzing and sanitizers with clang
    qt6-base-dev qt6-svg-dev          # the window; the build renders the logo and icons from SVG
    libasio-dev nlohmann-json3-dev
    libsecret-1-dev libavahi-client-dev
    libssl-dev                        # the set-top-box stream cipher (OpenSSL 3)
    libgtest-dev libgmock-dev libbenchmark-dev
    ffmpeg                            # the encoder benchmark's quality reference: libx264 as the ffmpeg program runs it; the video monitor test's clip
    libavcodec-dev libavutil-dev libx264-dev   # H.264 encoding; the tests decode with libavcodec
    libyuv-dev                        # colour conversion and scaling of pictures
    libopus-dev                       # Opus sound for Apple TVs; the tests decode with it
    libpulse-dev                      # sound capture through PulseAudio (or PipeWire's pulse server)
    libxcb1-dev libxcb-composite0-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev   # X11 capture
    libpipewire-0.3-dev libspa-0.2-dev libglib2.0-dev   # sharing on Wayland: PipeWire and the portal over GDBus
)

# The real services the tests talk to (see scripts/test-services.sh).
test_service_packages=(
    avahi-daemon dbus gnome-keyring libglib2.0-bin
    xvfb xauth
    pulseaudio pulseaudio-utils
    pipewire pipewire-bin pipewire-pulse wireplumber   # the second sound server the sound tests run against
    pipewire-jack jackd2              # a JACK program (jack_simple_client) on that server, run with pw-jack
    xdg-desktop-portal                # the ScreenCast portal the Wayland sharing tests talk to
    sway foot xdg-desktop-portal-wlr  # a real headless Wayland desktop for the end-to-end portal test
    iproute2
    fonts-noto-color-emoji            # the globe and the TV in the window's texts
    desktop-file-utils appstream      # the installed desktop entry and AppStream file are validated
    xdotool                           # key presses into the real program's window on Xvfb
    xjadeo                            # the video monitor Ardour drives, whose window the end-to-end test captures
)

packages=("${build_packages[@]}" "${test_service_packages[@]}")

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "setup: no dpkg/apt-get here; install these packages (or your system's equivalents) by hand:" >&2
    echo "  ${packages[*]}" >&2
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}"
as_root=()
if [[ $EUID -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "setup: these packages are missing and installing them needs root (no sudo here):" >&2
        echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi

apt_env=(env DEBIAN_FRONTEND=noninteractive)
"${as_root[@]}" "${apt_env[@]}" apt-get update -q
"${as_root[@]}" "${apt_env[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
