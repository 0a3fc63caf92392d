# Front door for builders and sysops: `make` builds build/gwick,
# `make test` builds everything and runs every test, `make play` starts a
# local game.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# make test's builds (the suite, the sanitizer suite, the fuzz targets) stop
# on any warning, at the stricter level too (shadowing, conversions,
# pedantic): gcc's on every file of both suites, and clang's, which catch
# other conversions, on the door, the tools and the fuzz targets in the fuzz
# build that make test makes anyway.
STRICT_FLAGS = -DGWICK_WERROR=ON -DGWICK_STRICT_WARNINGS=ON
# make play: the node to play on and the caller's name (a second terminal
# joins with, say, make play NODE=2 NAME="Someone Else"; DOOR32=1 plays as
# on a DOOR32.SYS host, DROP=door.sys, DROP=dorinfo or DROP=chain as on a
# host that writes that drop file; a terminal whose locale is UTF-8 gets
# UTF-8, CP437=1 sends CP437 bytes to it all the same).
NODE ?= 1
NAME ?= $(or $(shell id -un 2>/dev/null),Local Caller)
PLAY_BBS ?= $(BUILD)/play-bbs
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# NODES is the short name: make stress NODES=255.
STRESS_NODES ?= $(or $(NODES),64)
STRESS_SECONDS ?= 240
STRESS_ROLLOVERS ?= 4

# What a fresh Debian machine needs: to build and play, and to run every test
# (the fuzz targets need clang and its libFuzzer runtime).
BUILD_PACKAGES = cmake g++ make pkg-config libtelnet-dev
# make deb builds the Debian package with Debian's own tools and checks it
# with lintian.
DEB_PACKAGES = $(BUILD_PACKAGES) debhelper dpkg-dev lintian
# The tests build the package too, render the manual pages and, in
# Chromium, the HTML bulletin.
TEST_PACKAGES = $(DEB_PACKAGES) libgtest-dev libbenchmark-dev clang libclang-rt-14-dev groff man-db clang-format \
	chromium
# make bench counts the door's system calls with strace.
BENCH_PACKAGES = $(TEST_PACKAGES) strace
# make test-cluster: a GlusterFS server and its clients, network namespaces
# (ip) and nsenter.
CLUSTER_PACKAGES = $(TEST_PACKAGES) glusterfs-server glusterfs-client iproute2 util-linux
CLUSTER_NODES ?= 16
CLUSTER_SECONDS ?= 40
CLUSTER_SEEDS ?= 1 2 3
# The most p99 key-to-echo may be over two mounts, in ms (0: no goal).
CLUSTER_ECHO_MS ?= 40

# make install: where to (PREFIX, and DESTDIR for a staging root), and the
# build directory that holds only what a sysop needs.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_BUILD ?= build-install
DEB_JOBS ?= 4

.PHONY: all configure test test-main asan fuzz-configure fuzz-corpus fuzz stress bench play \
	install deb deb-deps clean build-deps test-deps bench-deps test-cluster cluster-deps

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build-deps:
	@bash tools/ensure-packages.sh $(BUILD_PACKAGES)

test-deps:
	@bash tools/ensure-packages.sh $(TEST_PACKAGES)

# Every test: the suite (short stress run and the package's test included),
# the same suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and every fuzz target over its corpus. All three run even when one fails;
# the last line sums them up and the exit status is non-zero on any failure.
test: test-deps
	@rm -f $(BUILD)/test-results.xml $(ASAN_BUILD)/test-results.xml \
		$(FUZZ_BUILD)/test-results.xml
	@failed=0; \
	$(MAKE) test-main CMAKE_FLAGS="$(CMAKE_FLAGS) $(STRICT_FLAGS)" || failed=1; \
	$(MAKE) asan || failed=1; \
	$(MAKE) fuzz-corpus || failed=1; \
	bash tools/test-summary.sh suite=$(BUILD)/test-results.xml \
		asan=$(ASAN_BUILD)/test-results.xml fuzz=$(FUZZ_BUILD)/test-results.xml || failed=1; \
	exit $$failed

test-main: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600 \
		--output-junit $(abspath $(BUILD))/test-results.xml

asan:
	$(MAKE) test-main BUILD=$(ASAN_BUILD) CMAKE_FLAGS="-DGWICK_SANITIZE=ON -DGWICK_BENCH=OFF $(STRICT_FLAGS)"

fuzz-configure:
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DGWICK_FUZZ=ON $(STRICT_FLAGS) \
		-DGWICK_TESTS=OFF -DGWICK_BENCH=OFF >/dev/null

fuzz-corpus: fuzz-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS) \
		--output-junit $(abspath $(FUZZ_BUILD))/test-results.xml

# Searches for new inputs, FUZZ_SECONDS per target; new finds go to
# $(FUZZ_BUILD)/found/<target>, crashes to $(FUZZ_BUILD)/crashes/.
fuzz: test-deps fuzz-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/crashes
	@set -e; for src in fuzz/*.cpp; do \
		t=$$(basename $$src .cpp); mkdir -p $(FUZZ_BUILD)/found/$$t; \
		echo "== $$t for $(FUZZ_SECONDS) s"; \
		$(FUZZ_BUILD)/$$t -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
			-artifact_prefix=$(abspath $(FUZZ_BUILD))/crashes/$$t- \
			$(abspath $(FUZZ_BUILD))/found/$$t $(abspath fuzz/corpus)/$$t 2>&1 | tail -n 3; \
	done

# The long form of the stress run: STRESS_NODES doors for STRESS_SECONDS,
# random doors stopped at random moments (while they hold locks too), and
# the month rolled over STRESS_ROLLOVERS times while they play; then the
# crash-point matrix with faults on reads and lasting failures besides.
stress: all
	$(BUILD)/gwick_stress --nodes $(STRESS_NODES) --seconds $(STRESS_SECONDS) --stalls \
		--rollovers $(STRESS_ROLLOVERS)
	GWICK_CRASH_MATRIX=long $(BUILD)/test_crash_matrix_e2e

bench: bench-deps all
	bash bench/run.sh $(BUILD)

bench-deps:
	@bash tools/ensure-packages.sh $(BENCH_PACKAGES)

# Two machines on one game directory, for real: the stress run over two
# GlusterFS mounts of one volume (odd nodes through one, even through the
# other), CLUSTER_NODES doors for CLUSTER_SECONDS per seed. Needs root; not
# part of make test.
test-cluster: cluster-deps all
	CLUSTER_ECHO_MS=$(CLUSTER_ECHO_MS) bash tools/cluster/test-cluster.sh $(BUILD) $(CLUSTER_NODES) \
		$(CLUSTER_SECONDS) $(CLUSTER_SEEDS)

cluster-deps:
	@bash tools/ensure-packages.sh $(CLUSTER_PACKAGES)

# Only what a sysop needs, in a build directory of its own without the
# tests, benchmarks and stress rig: the door, gwick-sysop and gwick-host, the
# sample game files, the manual pages and the documentation.
#   make install PREFIX=/opt/glimmr-wick
#   make install PREFIX=/usr DESTDIR=/tmp/stage   (a staging root)
install: build-deps
	@cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX) -DGWICK_TESTS=OFF -DGWICK_BENCH=OFF >/dev/null
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix $(PREFIX)

# The Debian package glimmr-wick_VERSION_ARCH.deb, built in a copy of the
# tree by dpkg-buildpackage (debhelper, debian/), left in $(BUILD)/ and
# checked by lintian, which fails the build on an error.
deb: deb-deps
	@deb=$$(bash tools/make-deb.sh . $(BUILD) $(DEB_JOBS) | tail -n 1) && \
	lintian --fail-on error --tag-display-limit 0 "$$deb" && \
	echo "Built $$deb"

deb-deps:
	@bash tools/ensure-packages.sh $(DEB_PACKAGES)

# Builds only the door and the two tools (not the tests), lays out a
# two-node BBS under $(PLAY_BBS) on first use, and plays in this terminal.
# The build says nothing unless it fails (then its whole output is shown),
# so the game starts on a clean screen.
PLAY_LOG = $(BUILD)/play-build.log
play: build-deps
	@mkdir -p $(BUILD)
	@{ cmake -S . -B $(BUILD) $(CMAKE_FLAGS) && \
	   cmake --build $(BUILD) -j $(JOBS) --target gwick gwick-host gwick-sysop; } \
	   >$(PLAY_LOG) 2>&1 || { cat $(PLAY_LOG); exit 1; }
	@$(BUILD)/gwick-host setup $(PLAY_BBS) --nodes 2
	@$(BUILD)/gwick-host play $(PLAY_BBS) --node $(NODE) --name "$(NAME)" $(if $(DOOR32),--door32) \
		$(if $(DROP),--drop $(DROP)) $(if $(CP437),--cp437)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(INSTALL_BUILD)
