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

# The backend stand-in runs beside the app and stops when it does.
run: build
	@bash scripts/run-with-backend.sh "$(APP)" "$(BUILD)/standins/backend"

# The window tests drive the program through WebDriver, which a release build leaves out.
test: AUTOMATION = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
