# make run   builds the program (only what changed) and starts it against the local development service
# make test  builds everything, the test programs too, and runs every test
# make install  installs the program, its desktop entry and icons (PREFIX=... for another place than ~/.local)
# make bench builds the benchmarks and prints them (measurements, not part of make test)
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
# The native tests' display (each real-app suite starts one of its own) never resets: by default the X
# server starts over each time its last client goes, and a program connecting in that moment is refused.
HEADLESS = xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session --

.PHONY: all deps web configure program build install bindings test test-native test-web test-devservice bench run clean

# The pages are built again only when something under web/ (other than its packages) is newer than
# the last build's stamp; the stamp lives in dist/, so a removed dist/ is built again too. The bridge's
# page script is checked with the pages' types there, so it counts too.
WEB_STAMP = dist/.built
WEB_INPUTS := $(shell find web -path web/node_modules -prune -o -type f -print 2>/dev/null) src/shell/bridge_page.js src/shell/bridge_page.d.ts

all: build

deps:
	@scripts/install-deps

web: deps
	@$(MAKE) --no-print-directory $(WEB_STAMP)

$(WEB_STAMP): $(WEB_INPUTS) $(wildcard web/node_modules/.package-lock.json)
	cd web && npm run --silent build
	@touch $@

# CMake is run once for a build folder; after that the build itself runs it again whenever a
# CMakeLists.txt changes. Remove the folder (make clean) to configure from scratch.
configure: web
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE); fi

# The program alone, without the test programs.
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target vorn-messenger

build: configure
	cmake --build $(BUILD) -j $(JOBS)

install: program
	cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# Writes web/src/native/bindings.ts anew from the native command table (a test fails when it is stale).
bindings: configure
	cmake --build $(BUILD) --target bindings

# The three parts run alongside each other (each real-app suite has a display of its own, see
# tests/e2e/support/own-display.sh); each part's output is printed whole once it ends.
test: build
	$(MAKE) --no-print-directory -k -j 3 --output-sync=target test-native test-web test-devservice

test-native:
	cd $(BUILD) && $(HEADLESS) ctest --output-on-failure -j $(JOBS) --timeout 600

test-web:
	cd web && npm test --silent

test-devservice:
	@if [ -f devservice/package.json ]; then cd devservice && npm test --silent; fi

# make run FRESH=1 (or yes, true) starts the development service from its seed again; FRESH=0 (no,
# false) keeps its state. scripts/run-dev reads FRESH: make hands on what its command line sets.
run: program
	scripts/run-dev $(BUILD)

# Prints the benchmarks' figures: the media cache (hits through the scheme into a page, the prune),
# then start-up, memory, events, sealing, quit, the idle program and a minute of chatting against
# references measured in the same run (on the test display and bus), a conversation of 2,000 lines paged to
# its first line (bench/history.mjs), then the buddy list at 10 to 3000 contacts (bench/scale.mjs).
# The benchmark programs are built only here.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target media_bench bench_programs
	$(BUILD)/bench/media_bench
	$(HEADLESS) node bench/run.mjs --build $(BUILD)

clean:
	rm -rf $(BUILD) dist
