# Velkor: set-up, build, run, test and benchmarks. Every target installs what is missing first.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build run test bench fuzz fuzz-replay install-desktop tool-lock clean

setup:
	VELKOR_BUILD=$(BUILD) bash scripts/setup-deps.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/velkor

# The fuzz corpora replay first, so the test runner's summary is the last thing printed.
test: build fuzz-replay
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B $(BUILD) -G Ninja -DVELKOR_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target velkor_bench velkor_assets_bench velkor_pty_bench velkor_terminal_bench velkor_git_bench velkor_ssh_bench velkor_ssh_listener_bench velkor_ssh_listener_flood_bench \
		velkor_sftp_bench velkor_lanes_bench velkor_files_bench velkor_search_engine_bench velkor_filename_bench \
		velkor_tunnel_bench velkor_agy_bench velkor_db_manager_bench velkor_cli_tools_bench velkor_tool_registry_bench velkor_git_remote_bench velkor_history_bench \
		velkor_codex_list_bench velkor_dev_utils_bench velkor_cli_parse_bench velkor_cp_ipc_bench velkor_history_read_bench velkor_live_turn_bench velkor_agent_runs_bench \
		velkor_opencode_history_bench \
		velkor_gtk_terminal_bench velkor_remote_turn_bench \
		velkor_history_ssh_bench \
		velkor_preview_bench velkor_mcp_bench
	./$(BUILD)/bench/velkor_bench --benchmark_min_time=0.5
	./$(BUILD)/bench/velkor_assets_bench --benchmark_min_time=0.5
	./$(BUILD)/bench/velkor_pty_bench
	./$(BUILD)/bench/velkor_agy_bench
	./$(BUILD)/bench/velkor_terminal_bench
	bash tests/support/with-xvfb.sh -screen 1920x1080x24 ./$(BUILD)/bench/velkor_gtk_terminal_bench
	./$(BUILD)/bench/velkor_git_bench
	./$(BUILD)/bench/velkor_ssh_bench
	./$(BUILD)/bench/velkor_ssh_listener_bench
	./$(BUILD)/bench/velkor_ssh_listener_flood_bench
	./$(BUILD)/bench/velkor_sftp_bench
	./$(BUILD)/bench/velkor_git_remote_bench
	./$(BUILD)/bench/velkor_history_bench
	./$(BUILD)/bench/velkor_codex_list_bench
	./$(BUILD)/bench/velkor_cli_parse_bench
	./$(BUILD)/bench/velkor_history_read_bench
	./$(BUILD)/bench/velkor_opencode_history_bench
	./$(BUILD)/bench/velkor_live_turn_bench
	./$(BUILD)/bench/velkor_agent_runs_bench
	./$(BUILD)/bench/velkor_remote_turn_bench
	./$(BUILD)/bench/velkor_history_ssh_bench
	./$(BUILD)/bench/velkor_lanes_bench
	./$(BUILD)/bench/velkor_files_bench
	./$(BUILD)/bench/velkor_search_engine_bench
	./$(BUILD)/bench/velkor_filename_bench
	./$(BUILD)/bench/velkor_tunnel_bench
	./$(BUILD)/bench/velkor_db_manager_bench
	./$(BUILD)/bench/velkor_cli_tools_bench
	./$(BUILD)/bench/velkor_tool_registry_bench --benchmark_min_time=0.5
	./$(BUILD)/bench/velkor_dev_utils_bench
	./$(BUILD)/bench/velkor_cp_ipc_bench
	./$(BUILD)/bench/velkor_preview_bench
	./$(BUILD)/bench/velkor_mcp_bench
	cmake --build $(BUILD) --target velkor_bench_e2e
	cmake --build $(BUILD) --target velkor_bench_e2e_db
	cmake --build $(BUILD) --target velkor_bench_e2e_preview

# Fuzz targets are built with clang and libFuzzer in a build of their own.
$(FUZZ_BUILD)/build.ninja:
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVELKOR_FUZZ=ON

fuzz-replay: setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	bash scripts/fuzz.sh replay $(FUZZ_BUILD)

fuzz: setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	bash scripts/fuzz.sh run $(FUZZ_BUILD)

# Probes the agent CLIs installed here (the set-up's pinned ones in the build's agents folder
# first) and rewrites the contract's lock file, which is committed.
tool-lock: configure
	cmake --build $(BUILD) -j $(JOBS) --target velkor-tool-lock
	PATH="$$(for d in $(CURDIR)/$(BUILD)/agents/*/bin; do [ -d "$$d" ] && printf '%s:' "$$d"; done)$$PATH" \
	  ./$(BUILD)/velkor-tool-lock tools/tool-registry.lock.json

# Registers the built program with the desktop as the handler of "tarnix:" links.
install-desktop: build
	mkdir -p $(HOME)/.local/share/applications
	sed 's|^Exec=velkor |Exec=$(abspath $(BUILD))/velkor |' packaging/velkor.desktop > $(HOME)/.local/share/applications/velkor.desktop
	xdg-mime default velkor.desktop x-scheme-handler/tarnix
	update-desktop-database $(HOME)/.local/share/applications 2>/dev/null || true

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
