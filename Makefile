# Two commands do all the set-up on a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
# The sanitizer build: the core, the headless driver and the unit and integration tests.
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
SHELL_UI ?= ON
AUTOMATION ?= OFF
APP := $(BUILD)/stage/bin/brontal

FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 20

.PHONY: all deps configure build build-asan run test test-asan fuzz update-package clean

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
	$(MAKE) fuzz

# Every outside parser under libFuzzer for FUZZ_SECONDS each, built with clang in FUZZ_BUILD.
fuzz: deps
	bash scripts/fuzz.sh "$(FUZZ_BUILD)" $(FUZZ_SECONDS) $(JOBS)

# An update package of the staged program and its manifest, signed with the minisign secret key
# KEY: make update-package KEY=path/to/key URL=https://host/assets/update [NOTES="..."] [UPDATE_OUT=dir]
UPDATE_OUT ?= $(BUILD)/update
update-package: build
	@if [ -z "$(KEY)" ] || [ -z "$(URL)" ]; then echo "usage: make update-package KEY=secret-key-file URL=base-url [NOTES=text] [UPDATE_OUT=dir]"; exit 2; fi
	python3 scripts/make-update-package.py $(BUILD)/stage --key "$(KEY)" --base-url "$(URL)" --out "$(UPDATE_OUT)" --notes "$(NOTES)"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
