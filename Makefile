# Two commands do all the set-up on a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
# The sanitizer build: the core, the headless driver and the unit and integration tests.
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
SHELL_UI ?= ON
AUTOMATION ?= OFF
APP := $(BUILD)/stage/bin/brontal

.PHONY: all deps configure build build-asan run test test-asan clean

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

# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer; no window (the window tests
# run on the normal build).
build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DBRONTAL_BUILD_SHELL=OFF -DBRONTAL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	bash scripts/test-sanitized.sh $(ASAN_BUILD) $(JOBS)

# The window tests drive the program through WebDriver, which a release build leaves out.
test: AUTOMATION = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
