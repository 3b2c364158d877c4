#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Does nothing when every package is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkgconf clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libxlsxwriter-dev libdeflate-dev
  libhdf5-dev libblosc-dev hdf5-filter-plugin-blosc-serial hdf5-tools
  libminizip-dev zlib1g-dev
  libpugixml-dev libtomlplusplus-dev libpcre2-dev nlohmann-json3-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev xvfb xauth fonts-dejavu-core
  libreoffice-draw-nogui libreoffice-calc-nogui poppler-utils fonts-crosextra-carlito fonts-liberation2 xdg-utils
  libgoogle-perftools-dev google-perftools faketime
  python3-openpyxl python3-h5py unzip libxml2-utils locales-all
  slurmctld slurmd slurm-client munge iproute2
  gfortran make
  file lintian desktop-file-utils appstream man-db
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

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# The cluster tests start their own Slurm and munge daemons in a scratch folder:
# keep the packages from starting the system's daemons while they install.
POLICY=/usr/sbin/policy-rc.d
ADDED_POLICY=""
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" > /dev/null
  $SUDO chmod 755 "$POLICY"
  ADDED_POLICY=1
fi
status=0
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
if [ -n "$ADDED_POLICY" ]; then $SUDO rm -f "$POLICY"; fi
exit $status
