# Thin wrapper around CMake; see README.md.
BUILD ?= build
JOBS  ?= $(shell nproc)
PREFIX ?= /usr/local
# Extra CMake settings for every configure step below, e.g.
# CMAKE_FLAGS=-DTOLVEK_WERROR=ON (what .ci/run uses).
CMAKE_FLAGS ?=

.PHONY: all deps test-deps build test test-asan run clean install deb fuzz bench format format-check

all: build

deps:
	@scripts/install-deps.sh

# GoogleTest, and the tools the tests run beside the program: python3 and
# nodejs for the client examples of docs/protocol.md, wget as a real TLS
# client, dpkg-dev and lintian for the Debian package, nftables for the
# firewall example of docs/operations.md.
test-deps:
	@scripts/install-deps.sh libgtest-dev python3 nodejs wget dpkg-dev lintian nftables

# A fresh build folder starts without the tests: the binary alone needs no
# GoogleTest.  `make test` turns them on in the same folder.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEK_TESTS=OFF $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target tolvek man_page

test: deps test-deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DTOLVEK_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@scripts/run-demo.sh $(BUILD)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps test-deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVEK_SANITIZE=ON -DTOLVEK_TESTS=ON \
	  $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS from the seed corpus in fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	scripts/fuzz.sh $(FUZZ_SECONDS)

# Every benchmark in bench/, one table (see bench/RESULTS.md).
bench: build
	bench/run-all.sh $(BUILD)

# clang-format (the repository's .clang-format) over every C and C++ file that
# git knows or would add: `format` rewrites them, `format-check` only fails.
SOURCES = git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c'
format:
	@scripts/install-deps.sh clang-format
	$(SOURCES) | xargs -0 clang-format -i

format-check:
	@scripts/install-deps.sh clang-format
	$(SOURCES) | xargs -0 clang-format --dry-run -Werror

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, $(BUILD)/tolvek_<version>_<arch>.deb (see docs/operations.md).
deb: build
	@scripts/install-deps.sh dpkg-dev
	scripts/make-deb.sh $(BUILD) $(BUILD)

clean:
	rm -rf $(BUILD)
