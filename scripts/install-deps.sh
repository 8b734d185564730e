#!/usr/bin/env bash
# Installs every Debian package the project needs. On a machine that already has them all it does nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev lld iproute2
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libqt6opengl6-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libyuv-dev zlib1g-dev libasio-dev
  libvpx-dev libopus-dev libcpp-httplib-dev libsqlite3-dev libqrencode-dev libpulse-dev libv4l-dev
  linux-libc-dev libjpeg62-turbo-dev pulseaudio pulseaudio-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox microsocks procps openssl stress-ng
  ffmpeg zbar-tools qt6-image-formats-plugins
  libx11-dev libxext-dev libxrandr-dev libxcomposite-dev
  qt6-qpa-plugins libgl1-mesa-dri libglx-mesa0
  desktop-file-utils xdg-utils fonts-wqy-microhei lintian
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
