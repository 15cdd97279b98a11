# Sourced by the scripts: installs the Debian packages a step needs when they
# are missing (a fresh machine has the compilers, not every -dev package).
need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ -z "${UPNPAV_APT_UPDATED:-}" ]; then
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq >&2 || true
    export UPNPAV_APT_UPDATED=1
  fi
  # Another install may hold the lock (an unattended upgrade on a fresh
  # machine): wait for it rather than fail.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The packages every build of the library and its tests needs.
BASE_PACKAGES=(cmake g++ pkg-config libgtest-dev libxml2-dev)
# What the tests need beyond that: a real control-point stack to read our
# answers (tests/interop), valgrind for the test that the library leaves
# nothing behind at exit, ffmpeg (with ffprobe) to make and read the stream
# fixtures of the probe tests, and abidiff for the check of the ABI against
# its baseline (tests/abi).
TEST_PACKAGES=(libgupnp-av-1.0-dev valgrind ffmpeg abigail-tools)
# What the upnpav-browse tool needs (tools/): the library itself has no
# dependencies, the tool reads tags, picture sizes and video durations.
TOOL_PACKAGES=(libtag1-dev libstb-dev libavformat-dev libswscale-dev libjpeg-dev)
# What upnpav-server needs beyond the tool's: the HTTP front and the SOAP
# reader, the index, an HTTP client (GENA's NOTIFY, and its tests), and
# ip(8) for the test that builds networks of its own in a namespace.
SERVER_PACKAGES=(libmicrohttpd-dev libexpat1-dev libsqlite3-dev libcurl4-openssl-dev iproute2)

# The Debian packages' test (tests/package): what builds them, lintian,
# hardening-check, systemd-analyze and the man(1) it reads the unit's
# documentation with.  The build dependencies are the lists above.
PACKAGE_PACKAGES=(dpkg-dev debhelper devscripts lintian systemd man-db binutils)

# The clients the server is tested with end to end (tools/upnpav-server/e2e):
# GUPnP's SSDP and eventing tools, a GUPnP control point built by the tests,
# VLC, Kodi on Xvfb, ffprobe and curl, xmllint and jq to read their answers,
# and Chromium for the status page.
E2E_PACKAGES=(gupnp-tools libgupnp-1.6-dev libgupnp-av-1.0-dev vlc-bin vlc-plugin-base ffmpeg curl libxml2-utils
              kodi xvfb jq chromium)

# UPNPAV_JOBS caps the build and test jobs (default: every core).
njobs() { echo "${UPNPAV_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# The fuzz targets need clang and its libFuzzer and sanitizer runtimes, and
# expat, which SOAP's reader is linked with.
FUZZ_PACKAGES=(clang libclang-rt-14-dev libexpat1-dev)

# The cross builds (scripts/test-targets), beside each target's g++-TRIPLE:
# the emulator, GoogleTest's source, and what fetches, unpacks and builds
# Debian's libxml2 source.
TARGET_PACKAGES=(cmake make xz-utils dpkg-dev qemu-user googletest)

# The benchmarks (bench/run) and the peer they are measured against.
BENCH_PACKAGES=(cmake g++ pkg-config libbenchmark-dev libgupnp-av-1.0-dev)
# What bench/server/chart draws the server table with.
CHART_PACKAGES=(gnuplot-nox)

# The media servers bench/server measures ours against, and what they need to
# run there: Rygel's session bus and the GStreamer parts it reads tags with,
# ffmpeg and mutagen for the generated folder.
PEER_SERVER_PACKAGES=(minidlna gerbera rygel dbus gstreamer1.0-plugins-good gstreamer1.0-libav ffmpeg
                      python3-mutagen)
