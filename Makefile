# Front door of the build: every target installs what is missing first.
PREFIX      ?= /usr/local
DESTDIR     ?=
BUILD       ?= build
TEST_BUILD  ?= build-test
BENCH_BUILD ?= build-bench
FUZZ_BUILD  ?= build-fuzz
FUZZ_SECONDS ?= 60
ARCH        ?= mipsel
CROSS_BUILD ?= build-$(ARCH)
DEB_BUILD   ?= build-deb
JOBS        ?= $(shell nproc)
DEMO_SECONDS ?=
DEMO_OUT    ?= $(CURDIR)/$(BUILD)/demo

.PHONY: all deps build test bench fuzz demo gallery install clean cross test-cross deb test-deb

all: build

deps:
	@./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABLOTRON_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTABLOTRON_SANITIZE=ON -DTABLOTRON_TESTS=ON \
		-DTABLOTRON_TEST_SEAMS=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABLOTRON_TESTS=OFF -DTABLOTRON_BENCH=ON \
		-DTABLOTRON_TEST_SEAMS=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	./scripts/run-bench $(BENCH_BUILD)

# libFuzzer targets of tests/fuzz, built with clang, each run for FUZZ_SECONDS.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DTABLOTRON_FUZZ=ON -DTABLOTRON_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	./scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: build
	./scripts/demo $(BUILD)/tablotron "$(DEMO_OUT)" "$(DEMO_SECONDS)"

# The README's pictures of the examples, into doc/gallery/ (committed).
gallery: build
	./scripts/gallery $(BUILD)/tablotron

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Cross build for a small target (ARCH=mipsel, or s390x for a big-endian check), tests under qemu.
cross:
	./scripts/cross-build $(ARCH) $(CROSS_BUILD) $(JOBS)

test-cross: cross
	./scripts/cross-test $(ARCH) $(CROSS_BUILD) $(JOBS)

# The Debian package (debian/): dpkg-buildpackage -us -uc -b on a copy of the tree, the .deb
# files left in DEB_BUILD; test-deb also lints it and installs it in a throw-away Debian 12
# root (needs root).
deb:
	@./scripts/install-deps deb
	./scripts/build-deb $(DEB_BUILD) $(JOBS)

test-deb:
	@./scripts/install-deps deb
	./scripts/test-deb $(DEB_BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) build-mipsel build-s390x
