# The README's commands: `make run` builds and starts the installer in this terminal;
# `make test` builds and runs every test; `make check-format` and `make tidy` check the sources;
# `make install`, `make uninstall` and `make package` work on the release build. They install the
# Debian packages they need first.

DIR ?= run
BUILD := build
ASAN_BUILD := build-asan
RELEASE_BUILD := build-release
# Where `make install` puts the programs (PREFIX/bin) and their files; DESTDIR, when given, is
# put in front of every installed path, for staging.
PREFIX ?= /usr/local

# Debian packages the build and the tests need, each with a file or command that shows it is there.
# The report's check through CUPS's text filter needs cupsfilter, the generic PDF printer of
# cups-filters, pdfinfo and Ghostscript.
PACKAGES := g++:/usr/bin/g++ cmake:/usr/bin/cmake ninja-build:/usr/bin/ninja \
            pkg-config:/usr/bin/pkg-config libncurses-dev:/usr/include/ncursesw/curses.h \
            libgtest-dev:/usr/include/gtest/gtest.h libgmock-dev:/usr/include/gmock/gmock.h \
            tmux:/usr/bin/tmux ncurses-term:/usr/share/terminfo/p/putty \
            nettle-dev:/usr/include/nettle/sha2.h groff-base:/usr/bin/groff man-db:/usr/bin/man \
            dpkg-dev:/usr/bin/dpkg-shlibdeps file:/usr/bin/file lintian:/usr/bin/lintian \
            cups:/usr/sbin/cupsfilter \
            cups-filters:/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd \
            poppler-utils:/usr/bin/pdfinfo ghostscript:/usr/bin/gs \
            clang-format:/usr/bin/clang-format clang-tidy:/usr/bin/run-clang-tidy

.PHONY: all run test test-asan build build-asan release deps install uninstall package bench \
        format check-format tidy clean

all: build

# Installs the Debian packages of a list of package:file entries whose file is missing (as root),
# or names them and stops.
define install_missing
	@missing=""; \
	for entry in $(1); do \
	  pkg=$${entry%%:*}; file=$${entry#*:}; \
	  ls $$file >/dev/null 2>&1 || missing="$$missing $$pkg"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	  else \
	    echo "These Debian packages are missing:$$missing"; \
	    echo "Install them (sudo apt-get install$$missing) and run make again."; \
	    exit 1; \
	  fi; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

# A build folder is configured again when the presets change, so that it keeps their settings
# (warnings as errors among them).
$(BUILD)/build.ninja: CMakePresets.json | deps
	cmake --preset dev

build: deps $(BUILD)/build.ninja
	cmake --build --preset dev

$(ASAN_BUILD)/build.ninja: CMakePresets.json | deps
	cmake --preset asan

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build --preset asan

run: build
	@mkdir -p "$(DIR)"
	@cd "$(DIR)" && PATH="$(CURDIR)/$(BUILD)/bin:$$PATH" exec zelk-install

test: build
	ctest --preset dev

# The same suite built and run with AddressSanitizer and UndefinedBehaviorSanitizer.

test-asan: build-asan
	ctest --preset asan

bench: deps
	@[ -f $(RELEASE_BUILD)/build.ninja ] || cmake --preset release
	cmake --build --preset release
	@for b in $(RELEASE_BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

# The shipped files alone, optimised: the programs, the help file and the documents.
release: deps
	@[ -f $(RELEASE_BUILD)/build.ninja ] || cmake --preset release
	cmake --build --preset release --target zelk_shipped

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)"

# Removes what the last install put (build-release/install_manifest.txt); give it the DESTDIR of
# that install.
uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(RELEASE_BUILD) --target uninstall

# The Debian package zelk-install_<version>_<architecture>.deb, in build-release/.
package: release
	cpack --preset release

format:
	tools/format.sh

# Fails when a tracked C++ source (the files `make format` formats) is not formatted as
# clang-format formats it, and names each difference.
check-format: deps
	tools/format.sh --check

# clang-tidy with the checks of .clang-tidy over every source of the dev build (its
# compile_commands.json, and the headers it generates); fails on any finding.
tidy: build
	run-clang-tidy -p $(BUILD) -quiet

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) build-fuzz

# ---- Fuzzing: the definition loader under libFuzzer (clang, AddressSanitizer and
# ---- UndefinedBehaviorSanitizer) in build-fuzz/. First the target runs once on a generated input
# ---- of 3 MB, one name and 65,600 key groups of 32767 bytes, whose sum of lengths passes the int
# ---- range; then it fuzzes for a bounded time, with inputs of up to 4 MiB, from a copy of the
# ---- seed corpus. (The large input stays out of the corpus: mutating it runs a few times a
# ---- second.) Fails when the fuzzer finds a crash, a leak, undefined behaviour or a hang.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_MAX_LEN := 4194304
FUZZ_PACKAGES := clang:/usr/bin/clang++ \
                 libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a

.PHONY: fuzz fuzz-deps

fuzz-deps: deps
	$(call install_missing,$(FUZZ_PACKAGES))

$(FUZZ_BUILD)/build.ninja: CMakePresets.json | fuzz-deps
	cmake --preset fuzz -B $(FUZZ_BUILD)

fuzz: fuzz-deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD)
	rm -rf $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	cp tests/fuzz/corpus/* $(FUZZ_BUILD)/corpus/
	sh tests/fuzz/large_seeds.sh $(FUZZ_BUILD)/corpus
	{ printf 'BIG\r\n\0'; yes ' 1             32767         0             1 ' | head -n 65600 | \
	  sed 's/$$/\r/'; } > $(FUZZ_BUILD)/past_int_range
	$(FUZZ_BUILD)/tests/fuzz/loader_fuzzer -artifact_prefix=$(FUZZ_BUILD)/artifacts/ \
	  $(FUZZ_BUILD)/past_int_range
	$(FUZZ_BUILD)/tests/fuzz/loader_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	  -max_len=$(FUZZ_MAX_LEN) -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/ \
	  -dict=tests/fuzz/loader.dict -entropic_scale_per_exec_time=1 $(FUZZ_BUILD)/corpus
