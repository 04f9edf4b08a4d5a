# Two commands do all the set-up on a fresh Debian 12 machine: `make run` and `make test`.
# Each build tree has one purpose, so neither command reconfigures or rebuilds another's:
#   build/       the program as shipped (make run, make build), no tests
#   build-test/  the program with WebDriver automation and every test (make test)
#   build-asan/  clang with the address, undefined-behaviour and leak sanitizers: the core, the
#                headless driver, the tests and the fuzz targets (make test, test-asan, fuzz)
BUILD ?= build
TEST_BUILD ?= build-test
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
SHELL_UI ?= ON
APP := $(BUILD)/stage/bin/brontal
FUZZ_SECONDS ?= 20

.PHONY: all deps configure build build-test build-asan run test test-asan fuzz update-package clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DBRONTAL_BUILD_SHELL=$(SHELL_UI) -DBRONTAL_AUTOMATION=OFF -DBRONTAL_BUILD_TESTS=OFF

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The backend stand-in runs beside the app and stops when it does.
run: build
	@bash scripts/run-with-backend.sh "$(APP)" "$(BUILD)/standins/backend"

# The window tests drive the program through WebDriver, which a release build leaves out.
build-test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DBRONTAL_BUILD_SHELL=$(SHELL_UI) -DBRONTAL_AUTOMATION=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)

# No window: the window tests run in build-test.
build-asan: deps
	bash scripts/build-sanitized.sh $(ASAN_BUILD) $(JOBS)

# The normal suite, then (while it runs) the sanitizer build, its suite and the fuzz runs.
test: build-test
	bash scripts/test-all.sh $(TEST_BUILD) $(ASAN_BUILD) $(JOBS) $(FUZZ_SECONDS)

test-asan: build-asan
	bash scripts/test-sanitized.sh $(ASAN_BUILD) $(JOBS)

# Every outside parser under libFuzzer for FUZZ_SECONDS each, JOBS at a time.
fuzz: build-asan
	bash scripts/fuzz.sh $(ASAN_BUILD) $(FUZZ_SECONDS) $(JOBS)

# An update package of the staged program and its manifest, signed with the minisign secret key
# KEY: make update-package KEY=path/to/key URL=https://host/assets/update [NOTES="..."] [UPDATE_OUT=dir]
UPDATE_OUT ?= $(BUILD)/update
update-package: build
	@if [ -z "$(KEY)" ] || [ -z "$(URL)" ]; then echo "usage: make update-package KEY=secret-key-file URL=base-url [NOTES=text] [UPDATE_OUT=dir]"; exit 2; fi
	python3 scripts/make-update-package.py $(BUILD)/stage --key "$(KEY)" --base-url "$(URL)" --out "$(UPDATE_OUT)" --notes "$(NOTES)"

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(ASAN_BUILD)
