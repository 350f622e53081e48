#!/bin/sh
# Installs what the build needs from Debian's packages when it is missing: the i386 and
# MinGW-w64 compilers, Wine with its 32-bit half, clang with its i386 sanitizer and fuzzer
# run-times, clang-format (make format), strace (the system-call count), Google Benchmark for
# i386 and hyperfine (the benchmarks), CMake, Ninja and Python. Run as root it installs; run
# as anyone else it prints the one command that would. Quick when all is there.
set -eu

missing=""
need() {  # need PACKAGE: note the package when dpkg does not have it installed
  if ! dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $1"
  fi
}

need g++-multilib
need g++-mingw-w64-i686
need binutils-mingw-w64-i686
need wine
need wine32:i386
need strace
need clang
need libclang-rt-14-dev
need clang-format-14
need libbenchmark-dev:i386
need hyperfine
command -v cmake >/dev/null 2>&1 || need cmake
command -v ninja >/dev/null 2>&1 || need ninja-build
command -v python3 >/dev/null 2>&1 || need python3
[ -d /usr/src/googletest ] || need googletest

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "divisione needs these Debian packages:$missing" >&2
  echo "Run as root: dpkg --add-architecture i386 && apt-get update && apt-get install -y$missing" >&2
  exit 1
fi

echo "bootstrap: installing$missing" >&2
case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
  *" i386 "*) ;;
  *) dpkg --add-architecture i386 ;;
esac
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
