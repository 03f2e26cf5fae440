#!/usr/bin/env bash
# Installs what this project needs on a Debian machine and builds the module
# into the current Python. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3.11}
debian_packages=(build-essential cmake ninja-build pkg-config
                 libgdal-dev gdal-bin gdal-data libspatialite-dev libsqlite3-dev
                 libsqlite3-mod-spatialite sqlite3 libgtest-dev clang locales
                 postgresql libpq-dev zlib1g-dev
                 chromium chromium-driver fonts-dejavu-core)

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# PostGIS for the server Debian installed, whichever major version that is.
postgis_missing=()
for server in /usr/lib/postgresql/*/bin/initdb; do
  version=$(basename "$(dirname "$(dirname "$server")")")
  package="postgresql-$version-postgis-3"
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || postgis_missing+=("$package")
done
if ((${#postgis_missing[@]})); then
  echo "Installing Debian packages: ${postgis_missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${postgis_missing[@]}" >/dev/null
fi

# A decimal-comma locale, for the test that number reading ignores LC_NUMERIC.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "Generating the de_DE.UTF-8 locale"
  $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

"$PYTHON" -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.10" "pybind11>=2.12" "pytest>=7" "psycopg[binary]>=3.1" \
  "waitress>=2.1" "pmtiles>=3.0,<4" "mapbox-vector-tile>=2.0" \
  "selenium>=4.10" "maplibre>=0.2" "freetype-py>=2.4"
"$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation .
