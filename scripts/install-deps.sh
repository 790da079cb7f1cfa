#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# The one place that lists packages: every module adds what it needs here.
# Does nothing slow when everything is already installed.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  binutils                # strip: cmake --install strips the installed program
  # libraries
  libboost-dev            # Beast: HTTP/1.1 parsing in the loopback server
  nlohmann-json3-dev      # JSON values
  libssl-dev              # SHA-256, random bytes
  libbrotli-dev           # asset table: encoder at build time, decoder at run time
  libcurl4-openssl-dev    # outbound HTTPS of the proxy and the update checker; test client
  libjpeg62-turbo-dev     # decoding originals for previews (libjpeg API, DCT scaling)
  zlib1g-dev              # gzip answers decoded by the outbound agent
  libsecret-1-dev         # the proxy's cookie jar in the Secret Service
  libicu-dev              # URL host processing (IDNA), Unicode case mapping
  libfreetype-dev         # family names of installed fonts
  libfontconfig-dev       # the system's list of font folders
  libgtk-3-dev            # the window on a desktop
  libwebkit2gtk-4.1-dev   # its web view
  libpng-dev              # the window icon, decoded from its PNG at build time
  # run time
  xdg-utils               # xdg-open: links in the default browser
  zenity                  # the folder and application pickers when headless (the window has GTK's)
  libglib2.0-bin          # gdbus and gio: showing a file in the file manager, opening one with an application
  fonts-dejavu-core       # at least one font family on a bare machine
  ca-certificates         # the system's trusted roots for outbound HTTPS
  bubblewrap              # WebKit's web-process sandbox
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  libtiff-dev             # independent reader of the exported TIFF files in tests
  libtiff-tools           # tiffcp: the TIFF LZW peer of the export benchmark
  libjpeg-turbo-progs     # cjpeg, djpeg: JPEG peers of the export and preview benchmarks
  liblcms2-dev            # LittleCMS: independent oracle of the preview colour conversion in tests
  argyll-ref              # public-domain sRGB.icm and DisplayP3.icm profiles for the colour tests
  colord-data             # AdobeRGB1998.icc and other matrix/TRC profiles for the colour tests
  imagemagick             # identify, convert: looking into preview fixtures by hand
  xvfb xauth              # the window under a virtual X server (xauth: for xvfb-run)
  libxtst-dev             # key presses sent to it
  desktop-file-utils      # desktop-file-validate: the installed desktop entry
  python3                 # the layering check of src/ (scripts/check_layers.py)
  openssl                 # a throw-away certificate authority for the HTTPS test upstream
  dbus gnome-keyring libsecret-tools  # a private Secret Service for the cookie jar test
  curl                    # the peer of the proxy benchmark
  clang-14 libclang-rt-14-dev  # libFuzzer, AddressSanitizer and UBSan runtimes of the fuzz targets (fuzz/)
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
