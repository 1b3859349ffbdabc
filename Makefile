# Thin wrapper over CMake: `make run` and `make test` do everything on a fresh Debian 12 machine.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build run test clean

all: build

bootstrap:
	@bash tools/bootstrap

configure: bootstrap
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_RULE_MESSAGES=OFF >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory | { grep -v -E '^\[ *[0-9]+%\] Built target' || true; }

run: build
	@./$(BUILD)/main/stamp

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
