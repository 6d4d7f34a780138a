# The two commands of the README, and a few for developers.
#   make run    install, build, start the local services and run the main job
#   make test   install, build, start the local services, run every test, stop them again
#   make bench  build and run the benchmarks

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test bench build bootstrap services-start services-stop clean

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

services-start: bootstrap
	@scripts/services.sh start

services-stop:
	@scripts/services.sh stop

clean:
	rm -rf $(BUILD_DIR)
