# The two set-up commands: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test build deps configure clean bench web-types sanitize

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

# The C++ suites under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build of their own (SANITIZE_DIR, no benchmarks); any report fails its test.
# Not part of `make test`: a full build keeps 8 cores busy for about 40
# minutes, so it is run by hand before a branch is merged (`nice -n 19 make
# sanitize JOBS=3` on a shared machine). Left out (SANITIZE_SKIP): the browser
# groups and the front end's own tests, which test the page; the C++ they
# reach is the agent the suites already run.
SANITIZE_DIR ?= build-asan
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer
SANITIZE_SKIP = ^(browser_.*|web_unit_tests.*)$$
sanitize: deps
	@if [ ! -f $(SANITIZE_DIR)/build.ninja ]; then \
	  cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARIN_BUILD_BENCH=OFF \
	    "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" >/dev/null; \
	fi
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -E '$(SANITIZE_SKIP)'

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR)
