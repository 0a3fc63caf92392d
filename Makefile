# Front door for builders and sysops: `make` builds build/gwick,
# `make test` builds everything and runs every test, `make play` starts a
# local game.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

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

clean:
	rm -rf $(BUILD) build-asan
