# Two commands do all the set-up on a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
SHELL_UI ?= ON
AUTOMATION ?= OFF
APP := $(BUILD)/stage/bin/brontal

.PHONY: all deps configure build run test clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DBRONTAL_BUILD_SHELL=$(SHELL_UI) -DBRONTAL_AUTOMATION=$(AUTOMATION)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x "$(APP)" ]; then exec "$(APP)"; \
	else echo "$(APP) is not built in this version; build/stage/bin/brontal-headless drives the core (see README.md)"; exit 1; fi

# The window tests drive the program through WebDriver, which a release build leaves out.
test: AUTOMATION = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
