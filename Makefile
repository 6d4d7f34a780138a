# The two commands of the README, and a few for developers.
#   make run    install, build, start the local services and run the main job
#   make test   install, build, start the local services, run every test, stop them again
#   make bench  build and run the benchmarks
#   make sync-list  build and run `korvane-sync list` (flags before the command in
#               SYNC_FLAGS, e.g. SYNC_FLAGS="-env /etc/korvane/korvane.env")
#   make sanitize  build in $(SANITIZE_DIR) with AddressSanitizer and
#               UndefinedBehaviorSanitizer, and run every test there like make test

BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
SYNC_FLAGS ?=

.PHONY: run test bench sync-list sanitize build bootstrap services-start services-stop clean

bootstrap:
	@scripts/bootstrap.sh

build: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD_DIR)

test: build
	@scripts/test.sh $(BUILD_DIR) $(JOBS)

bench: build
	@scripts/bench.sh $(BUILD_DIR)

sync-list: build
	@$(BUILD_DIR)/cmd/sync/korvane-sync $(SYNC_FLAGS) list

# Benchmarks are left out: their figures mean nothing under the sanitizers.
sanitize: bootstrap
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DKORVANE_SANITIZE="address;undefined" \
		-DKORVANE_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@scripts/test.sh $(SANITIZE_DIR) $(JOBS)

services-start: bootstrap
	@scripts/services.sh start

services-stop:
	@scripts/services.sh stop

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
