# The README's commands: `make run` builds and starts the installer in this terminal;
# `make test` builds and runs every test (`make test-asan` and `make test-release` in other
# builds); `make check-format` and `make tidy` check the sources;
# `make install`, `make uninstall` and `make package` work on the release build. They install the
# Debian packages they need first, and no more.

DIR ?= run
BUILD := build
ASAN_BUILD := build-asan
RELEASE_BUILD := build-release
RELEASE_TEST_BUILD := build-release-test
# Where `make install` puts the programs (PREFIX/bin) and their files; DESTDIR, when given, is
# put in front of every installed path, for staging. The release build is configured for it, so
# that the manual page names the installed files where they are.
PREFIX ?= /usr/local
# The prefix of the Debian package.
PACKAGE_PREFIX := /usr
# What `make run` builds: the installer (with the help file beside it) and its library.
PROGRAMS := zelk-install RUN_ZELK

# Debian packages, each with a file or command that shows it is there. BUILD_PACKAGES build the
# two programs and the help file (`make run`, `make install`); PACKAGE_PACKAGES make the Debian
# package of them (dpkg-shlibdeps, and file for CPack); TEST_PACKAGES are what the tests, the
# benchmarks and the source checks need besides. The report's check through CUPS's text filter
# needs cupsfilter, the generic PDF printer of cups-filters, pdfinfo and Ghostscript; the
# package's test of two fresh clones needs git; the check that START runs only once the datafile
# is on the disk traces the run with strace; the packaging tests also package the sources the
# standard Debian way (dh, whose dh_dwz runs dwz) and rewrite the library with dwz; the schema of
# the JSON form is checked with Debian's python3 and its jsonschema, and the completion of the
# command line through bash-completion.
BUILD_PACKAGES := g++:/usr/bin/g++ cmake:/usr/bin/cmake ninja-build:/usr/bin/ninja \
                  pkg-config:/usr/bin/pkg-config libncurses-dev:/usr/include/ncursesw/curses.h \
                  nettle-dev:/usr/include/nettle/sha2.h \
                  nlohmann-json3-dev:/usr/include/nlohmann/json.hpp
PACKAGE_PACKAGES := dpkg-dev:/usr/bin/dpkg-shlibdeps file:/usr/bin/file
TEST_PACKAGES := libgtest-dev:/usr/include/gtest/gtest.h libgmock-dev:/usr/include/gmock/gmock.h \
                 tmux:/usr/bin/tmux ncurses-term:/usr/share/terminfo/p/putty \
                 groff-base:/usr/bin/groff man-db:/usr/bin/man lintian:/usr/bin/lintian \
                 cups:/usr/sbin/cupsfilter \
                 cups-filters:/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd \
                 poppler-utils:/usr/bin/pdfinfo ghostscript:/usr/bin/gs git:/usr/bin/git \
                 clang-format:/usr/bin/clang-format clang-tidy:/usr/bin/run-clang-tidy \
                 strace:/usr/bin/strace debhelper:/usr/bin/dh dwz:/usr/bin/dwz \
                 python3-jsonschema:/usr/lib/python3/dist-packages/jsonschema/__init__.py \
                 bash-completion:/usr/share/bash-completion/bash_completion
PACKAGES := $(BUILD_PACKAGES) $(PACKAGE_PACKAGES) $(TEST_PACKAGES)
# The runs in real terminal emulators under Xvfb (`make test-emulators`): the X server, xterm,
# rxvt-unicode, st and VTE (sakura) with fonts for them, and the X client libraries of the
# harness (it types into them with XTEST and reads their windows' pixels).
EMULATOR_PACKAGES := xvfb:/usr/bin/Xvfb xterm:/usr/bin/xterm rxvt-unicode:/usr/bin/urxvt \
                     stterm:/usr/bin/stterm sakura:/usr/bin/sakura \
                     xfonts-base:/usr/share/fonts/X11/misc/fonts.alias \
                     fonts-dejavu-core:/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf \
                     libx11-dev:/usr/include/X11/Xlib.h \
                     libxtst-dev:/usr/include/X11/extensions/XTest.h

.PHONY: all run test test-asan test-emulators test-release build build-asan build-release-test \
        release deps build-deps package-deps emulator-deps install uninstall package bench format \
        check-format tidy clean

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

build-deps:
	$(call install_missing,$(BUILD_PACKAGES))

package-deps: build-deps
	$(call install_missing,$(PACKAGE_PACKAGES))

# Configures the build folder $(2) with the preset $(1) when it has not been, or when the presets
# changed since. $(3) ON builds the tests in it, turning them on in a folder without; NEW builds
# them only in a folder configured from afresh, so that the folder `make run` makes first builds
# no tests and needs none of their packages, and one with tests keeps them. $(4): more settings.
define configure
	@if [ ! -f $(2)/build.ninja ] || [ CMakePresets.json -nt $(2)/build.ninja ] || \
	    [ -n "$(4)" ] || \
	    { [ $(3) = ON ] && ! grep -qx 'BUILD_TESTING:BOOL=ON' $(2)/CMakeCache.txt; }; then \
	  testing=; \
	  if [ $(3) = ON ]; then testing=-DBUILD_TESTING=ON; \
	  elif [ ! -f $(2)/CMakeCache.txt ]; then testing=-DBUILD_TESTING=OFF; fi; \
	  echo cmake --preset $(1) $$testing $(4); \
	  cmake --preset $(1) $$testing $(4) || exit 1; \
	fi
endef

# Everything of the dev build: the programs, the tests and the benchmarks.
build: deps
	$(call configure,dev,$(BUILD),ON)
	cmake --build --preset dev

build-asan: deps
	$(call configure,asan,$(ASAN_BUILD),ON)
	cmake --build --preset asan

build-release-test: deps
	$(call configure,release-test,$(RELEASE_TEST_BUILD),ON)
	cmake --build --preset release-test

# The two programs and the help file alone, from the dev build.
run: build-deps
	$(call configure,dev,$(BUILD),NEW)
	cmake --build --preset dev --target $(PROGRAMS)
	@mkdir -p "$(DIR)"
	@cd "$(DIR)" && PATH="$(CURDIR)/$(BUILD)/bin:$$PATH" exec zelk-install

test: build
	ctest --preset dev

# The runs of the installer in xterm, rxvt-unicode, st and VTE under Xvfb (the tests labelled
# emulators, which `make test` leaves out). The build is configured again, so that it finds the X
# libraries that were just installed.
emulator-deps: deps
	$(call install_missing,$(EMULATOR_PACKAGES))

test-emulators: emulator-deps
	cmake --preset dev -DBUILD_TESTING=ON
	cmake --build --preset dev
	ctest --preset emulators

# The same suite built and run with AddressSanitizer and UndefinedBehaviorSanitizer.

test-asan: build-asan
	ctest --preset asan

# The same suite optimised, as a Release build; the packaging tests, which build optimised trees
# of their own whatever the build, are left to `make test`.
test-release: build-release-test
	ctest --preset release-test

# Each benchmark runs in a scratch folder of the release build, removed after the last one, so
# that nothing a benchmark leaves behind reaches the source tree.
bench: deps
	$(call configure,release,$(RELEASE_BUILD),ON)
	cmake --build --preset release
	@work=$$(mktemp -d "$(CURDIR)/$(RELEASE_BUILD)/bench-work.XXXXXX") || exit 1; \
	for b in "$(CURDIR)/$(RELEASE_BUILD)"/bench/*_bench; do \
	  [ -x "$$b" ] && (cd "$$work" && "$$b"); \
	done; \
	rm -rf "$$work"; true

# The shipped files alone, optimised: the programs, the help file and the documents, for the
# prefix RELEASE_PREFIX.
RELEASE_PREFIX = $(PREFIX)
release: build-deps
	$(call configure,release,$(RELEASE_BUILD),NEW,-DCMAKE_INSTALL_PREFIX="$(RELEASE_PREFIX)")
	cmake --build --preset release --target zelk_shipped

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD)

# Removes what the last install put (its record, build-release/install_record.txt) and the
# folders it made, once empty; give it the DESTDIR of that install.
uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(RELEASE_BUILD) --target uninstall

# The Debian package zelk-install_<version>_<architecture>.deb, in build-release/, of the
# release build configured for the prefix /usr.
package: RELEASE_PREFIX = $(PACKAGE_PREFIX)
package: package-deps release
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
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(RELEASE_TEST_BUILD) build-fuzz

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

# ---- The binding's reader of a library file (its ELF headers, marker note and loadable
# ---- segments) under libFuzzer, for as long as the loader, before it: seeded with the fuzz
# ---- build's run-time library and damaged copies of it (tests/fuzz/runtime_image_seeds.sh).
FUZZ_IMAGE_CORPUS := $(FUZZ_BUILD)/image_corpus

.PHONY: fuzz-runtime-image
fuzz: fuzz-runtime-image

fuzz-runtime-image: fuzz-deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target runtime_image_fuzzer RUN_ZELK
	rm -rf $(FUZZ_IMAGE_CORPUS)
	mkdir -p $(FUZZ_BUILD)/artifacts
	sh tests/fuzz/runtime_image_seeds.sh $(FUZZ_BUILD)/bin/RUN_ZELK.EXE $(FUZZ_IMAGE_CORPUS)
	$(FUZZ_BUILD)/tests/fuzz/runtime_image_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/ $(FUZZ_IMAGE_CORPUS)
