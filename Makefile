# Front door for builders and sysops: `make` builds build/gwick,
# `make test` builds everything and runs every test, `make play` starts a
# local game.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# make play: the node to play on and the caller's name (a second terminal
# joins with, say, make play NODE=2 NAME="Someone Else").
NODE ?= 1
NAME ?= $(or $(shell id -un 2>/dev/null),Local Caller)
PLAY_BBS ?= $(BUILD)/play-bbs

.PHONY: all configure test unit e2e bench asan play install clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DGWICK_SANITIZE=ON -DGWICK_BENCH=OFF"

bench: all
	bash bench/run.sh $(BUILD)

install: all
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# Builds only the door and the host tool (not the tests), lays out a
# two-node BBS under $(PLAY_BBS) on first use, and plays in this terminal.
play: configure
	cmake --build $(BUILD) -j $(JOBS) --target gwick gwick-host
	$(BUILD)/gwick-host setup $(PLAY_BBS) --nodes 2
	$(BUILD)/gwick-host play $(PLAY_BBS) --node $(NODE) --name "$(NAME)"

clean:
	rm -rf $(BUILD) build-asan
