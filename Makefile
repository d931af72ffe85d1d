# The two set-up commands: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test build deps configure clean bench web-types

deps:
	@bash scripts/deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/src/vexarin $(ARGS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The page's generated command, record and event types (checked in; the
# web_types_check test says when they are stale).
web-types: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vexarin_web_types
	@mkdir -p web/src/generated
	./$(BUILD_DIR)/vexarin_web_types > $(BUILD_DIR)/native.ts.new
	@mv $(BUILD_DIR)/native.ts.new web/src/generated/native.ts

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR)
