#!/usr/bin/env bash
# Installs what this project needs on a Debian 12 machine and builds the package into a virtual
# environment: .venv in the clone (VENV=DIR names another), made from python3.11 (PYTHON=... names
# another 3.11 interpreter). When PYTHON is itself a virtual environment's interpreter, the package goes
# there instead. Safe to run again: it installs only what is missing and rebuilds what changed.
#
# Debian 12 (bookworm) ships Python 3.11. Debian 13 (trixie) does not: there, give the script a
# Python 3.11 of your own with PYTHON=/path/to/python3.11 (the script stops and says so otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3.11}
VENV=${VENV:-.venv}
debian_packages=(build-essential cmake ninja-build pkg-config
                 libgdal-dev gdal-bin gdal-data libgeos-dev libspatialite-dev libsqlite3-dev
                 libsqlite3-mod-spatialite sqlite3 libgtest-dev clang locales
                 postgresql libpq-dev zlib1g-dev libssl-dev
                 chromium chromium-driver fonts-dejavu-core)

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# Debian's own Python 3.11 when no other is at hand (or the one named is Debian's): with venv (ensurepip)
# and the headers the extension modules are built against.
python_path=$(command -v "$PYTHON" || true)
if [ -z "$python_path" ] || [[ "$(readlink -f "$python_path")" == /usr/bin/* ]]; then
  if [ -z "$python_path" ] && [ "$PYTHON" != python3.11 ]; then
    echo "install-deps: $PYTHON not found" >&2
    exit 1
  fi
  debian_packages+=(python3.11 python3.11-venv python3.11-dev)
fi

apt_updated=""
missing=()
for package in "${debian_packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  apt_updated=yes
  for package in "${missing[@]}"; do
    if [[ "$package" == python3.11* ]] && ! apt-cache show "$package" >/dev/null 2>&1; then
      . /etc/os-release
      echo "install-deps: $PRETTY_NAME has no $package. keelson needs Python 3.11: on Debian 12 it is" \
           "Debian's own; elsewhere run again with PYTHON=/path/to/python3.11." >&2
      exit 1
    fi
  done
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# OpenSSL 3's legacy provider holds Blowfish (S-63 decryption): part of libssl3 on Debian 12, a package
# of its own from Debian 13 on.
if apt-cache show openssl-provider-legacy >/dev/null 2>&1 && ! installed openssl-provider-legacy; then
  echo "Installing Debian packages: openssl-provider-legacy"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq openssl-provider-legacy >/dev/null
fi

# PostGIS for the server Debian installed, whichever major version that is.
postgis_missing=()
for server in /usr/lib/postgresql/*/bin/initdb; do
  version=$(basename "$(dirname "$(dirname "$server")")")
  package="postgresql-$version-postgis-3"
  installed "$package" || postgis_missing+=("$package")
done
if ((${#postgis_missing[@]})); then
  echo "Installing Debian packages: ${postgis_missing[*]}"
  [ -n "$apt_updated" ] || $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${postgis_missing[@]}" >/dev/null
fi

# A decimal-comma locale, for the test that number reading ignores LC_NUMERIC.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "Generating the de_DE.UTF-8 locale"
  $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
if [ "$version" != 3.11 ]; then
  echo "install-deps: $PYTHON is Python $version; keelson is built for Python 3.11 (PYTHON=/path/to/python3.11)" >&2
  exit 1
fi

# The virtual environment: PYTHON's own when it is one, else VENV, made once.
if "$PYTHON" -c 'import sys; sys.exit(sys.prefix == sys.base_prefix)'; then
  venv_python=$PYTHON
else
  if [ ! -x "$VENV/bin/python" ]; then
    echo "Making the virtual environment $VENV"
    "$PYTHON" -m venv "$VENV"
  fi
  venv_python=$VENV/bin/python
fi

"$venv_python" -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.10" "pybind11>=2.12" "pytest>=7" "psycopg[binary]>=3.1" \
  "waitress>=2.1" "pmtiles>=3.0,<4" "mapbox-vector-tile>=2.0" "shapely>=2.0" \
  "selenium>=4.10" "maplibre==0.3.6" "freetype-py>=2.4" "cryptography>=43" "dask[distributed]>=2024.1"
"$venv_python" -m pip install -q --disable-pip-version-check --no-build-isolation .

venv_bin=$(cd "$(dirname "$venv_python")" && pwd)
echo "keelson is installed in the virtual environment $(dirname "$venv_bin"):"
echo "  source $venv_bin/activate    # then: keelson --help"
echo "  or run $venv_bin/keelson directly"
