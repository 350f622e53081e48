# Thin wrappers over the CMake presets; each target first makes sure the packages are there.
.PHONY: all run run-windows test linux linux-clang windows host bootstrap clean

all: linux

bootstrap:
	@sh tools/bootstrap.sh

linux: bootstrap
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux

linux-clang: bootstrap
	@cmake --preset linux-clang >/dev/null
	@cmake --build --preset linux-clang

windows: bootstrap
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows

host: bootstrap
	@cmake --preset host >/dev/null
	@cmake --build --preset host

# The dialogue on this terminal: only the program is built first.
run: bootstrap
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux --target divisione
	@./build/linux/divisione

run-windows: bootstrap
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows --target divisione
	@sh tools/wine-run.sh ./build/windows/divisione.exe

# Both programs (the Linux one from GCC and from clang) and the unit tests, and every test
# through CTest.
test: linux linux-clang windows host
	@ctest --preset host
	@ctest --preset linux
	@ctest --preset linux-clang
	@ctest --preset windows

clean:
	rm -rf build
