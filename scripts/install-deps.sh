#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Rillview need.
# Packages already present are skipped; nothing is installed when all are there.
# With the argument "fuzz" it also installs what make fuzz needs (clang and libFuzzer); with
# "package" what make package needs besides the build (lintian); with "bench" the tools the
# benchmarks time beside Rillview (goaccess).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libevtx-dev libbfio-dev
  libicu-dev
  libcurl4-openssl-dev
  # gzip logs are read in place through zlib; zstd, xz, bzip2 and zip logs are unpacked through
  # libarchive (which brings the decompressors in).
  zlib1g-dev libarchive-dev
  # The encoding hint's detector, on the first 64 KiB of a log.
  libuchardet-dev
  # The regular-expression search (PCRE2 with its JIT), linked by the core only.
  libpcre2-dev
  # JSON lines of structured logs: simdjson's on-demand parser.
  libsimdjson-dev
  # The systemd journal through sd-journal, and logs on other machines through libssh's SFTP.
  libsystemd-dev libssh-dev
  # The tests write journal files from the export format and start their own SSH server.
  systemd-journal-remote openssh-server openssh-client openssl
  python3
  # .ci/run checks the format with Debian 12's clang-format.
  clang-format-14
  # The icon's PNG sizes are rendered from its SVG; the man page is compressed for installing.
  librsvg2-bin gzip
  # The install test validates the desktop entry, the metainfo, the MIME package and the manual
  # page, and traces which files the installed program opens.
  desktop-file-utils appstream libxml2-utils shared-mime-info man-db strace
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev binutils)
fi
if [ "${1:-}" = bench ]; then
  packages+=(goaccess)
fi
if [ "${1:-}" = package ]; then
  packages+=(dpkg-dev lintian)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Rillview needs these Debian packages: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO=sudo
  else
    echo "Run as root (or with sudo) first:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
