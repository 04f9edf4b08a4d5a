# Two commands do all the set-up on a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test clean

all: build

deps:
	bash scripts/install-deps.sh

# A release build has no automation; the test build compiles it in for the window tests.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DBRONTAL_BUILD_SHELL=ON -DBRONTAL_AUTOMATION=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/stage/bin/brontal

test: deps
	cmake -S . -B $(BUILD) -G Ninja -DBRONTAL_BUILD_SHELL=ON -DBRONTAL_AUTOMATION=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
