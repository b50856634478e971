# The README's commands. Every target does its own set-up, so each works on a
# fresh clone: `make demo` runs discovery on the simulated site, `make test`
# runs the whole suite (scripts/test-all: ASan+UBSan, TSan, the release
# binary on the hostile lab, fuzzing, clang-tidy, the package), `make check`
# the developer's quick loop (the debug build's unit, process and namespace
# tests and the site lab).
.PHONY: all setup build demo check test test-asan test-tsan test-release test-fuzz test-tidy package fuzz tidy bench clean

JOBS ?= $(shell nproc)
# `make fuzz`: every fuzz target for FUZZ_TIME seconds (or those named in
# FUZZ_TARGETS).
FUZZ_TIME ?= 60
FUZZ_TARGETS ?=

all: build

setup:
	@bash scripts/setup

build: setup
	@cmake --preset debug >/dev/null
	@cmake --build build/debug -j$(JOBS)

# The demo needs the binary only, not the test programs.
demo: setup
	@cmake --preset debug >/dev/null
	@cmake --build build/debug -j$(JOBS) --target sitekit
	@bash scripts/demo

check: build
	@ctest --preset debug -j$(JOBS) -L '^(unit|process|netns|scripts|labkit|lab-site)$$' --progress

# Strict: a lab, namespace or package test that could not run (no root)
# fails the run.
test: setup
	@bash scripts/test-all --strict

test-asan test-tsan test-release test-fuzz test-tidy: setup
	@bash scripts/test-all $(patsubst test-%,%,$@)

# Micro-benchmarks, then discovery, the test sequence and start-up measured
# on the lab beside nmap (root); figures in build/bench/*.json.
bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build build/bench -j$(JOBS) --target sitekit sitekit_bench
	@build/bench/bench/sitekit_bench --benchmark_min_time=0.5 \
		--benchmark_out=build/bench/micro.json --benchmark_out_format=json
	@python3 bench/run

fuzz: setup
	@bash scripts/fuzz --time $(FUZZ_TIME) $(FUZZ_TARGETS)

# clang-tidy over src/ with the checks of .clang-tidy, findings as errors.
tidy: setup
	@bash scripts/tidy

package: setup
	@bash scripts/package

clean:
	rm -rf build
