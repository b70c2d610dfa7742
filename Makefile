# make run   builds everything and starts the app against the local development service
# make test  builds everything and runs every test
# make install  installs the program, its desktop entry and icons (PREFIX=... for another place than ~/.local)
# make bench builds everything and prints the benchmarks (measurements, not part of make test)
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
HEADLESS = xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session --

.PHONY: all deps web configure build install bindings test test-native test-web test-devservice bench run clean

all: build

deps:
	@scripts/install-deps

web: deps
	cd web && npm run --silent build

configure: web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# Writes web/src/bindings.ts anew from the native command table (a test fails when it is stale).
bindings: configure
	cmake --build $(BUILD) --target bindings

test: build
	$(MAKE) --no-print-directory -k test-native test-web test-devservice

test-native:
	cd $(BUILD) && $(HEADLESS) ctest --output-on-failure -j $(JOBS) --timeout 600

test-web:
	cd web && npm test --silent

test-devservice:
	@if [ -f devservice/package.json ]; then cd devservice && npm test --silent; fi

# make run FRESH=1 starts the development service from its seed again.
run: build
	scripts/run-dev $(if $(FRESH),--fresh) $(BUILD)

# Prints the benchmarks' figures: the media cache (hits through the scheme into a page, the prune),
# then start-up, memory, events, sealing and quit against references measured in the same run (on
# the test display and bus). The benchmark programs are built only here.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target media_bench bench_programs
	$(BUILD)/bench/media_bench
	$(HEADLESS) node bench/run.mjs --build $(BUILD)

clean:
	rm -rf $(BUILD) dist
