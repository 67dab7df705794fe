# Thin front end to CMake: `make run` builds and writes TAVRO.test.he5 into
# the current directory, `make test` builds and runs the tests.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The other Debian release that CI checks, by its code name.
OTHER_RELEASE ?= trixie

# This folder, found by the shell: make's own path functions split a path
# at its spaces. Recipes use it as Q_TOP, quoted for the shell, so that
# spaces and the shell's special characters in it stay as they are.
TOP := $(shell p=$$(printf '%s\n' '$(subst ','\'',$(MAKEFILE_LIST))' | sed 's/^ //'); cd "$$(dirname -- "$$p")" && pwd)
Q_TOP := '$(subst ','\'',$(TOP))'
# FILE= as given, unexpanded by make and quoted for the shell.
Q_FILE = '$(subst ','\'',$(value FILE))'
# CMake reads the compiler's scratch paths back from `gcc -v`, and a quote
# in TMPDIR spoils that reading (it then finds no system library folder):
# the configure step alone runs without such a TMPDIR.
CONFIGURE_ENV = $(if $(findstring ',$(value TMPDIR)),env -u TMPDIR)
CMAKE_CONFIGURE = $(CONFIGURE_ENV) cmake -S $(Q_TOP) -B "$(BUILD_DIR)" -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
THIS_RELEASE = $(shell . /etc/os-release && echo $$VERSION_CODENAME)

.PHONY: all build run test test-sanitize bench install package package-check \
        test-release test-release-readers test-arch readers readers-check readers-show readers-why readers-controls readers-http readers-score readers-file readers-reproduce suite written \
        readers-check-written \
        deps deps-test lint clean

all: build

deps:
	$(Q_TOP)/scripts/install-deps build

deps-test:
	$(Q_TOP)/scripts/install-deps test

build: deps
	$(CMAKE_CONFIGURE) -DTAVRO_BUILD_TESTS=OFF
	cmake --build "$(BUILD_DIR)" -j $(JOBS) --target TAVRO_test

run: build
	"$(BUILD_DIR)/TAVRO_test"

test: deps-test
	$(CMAKE_CONFIGURE) -DTAVRO_BUILD_TESTS=ON
	cmake --build "$(BUILD_DIR)" -j $(JOBS)
	ctest --test-dir "$(BUILD_DIR)" --output-on-failure -j $(JOBS)

# The tests once more, with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(MAKE) -f $(Q_TOP)/Makefile test BUILD_DIR=build-sanitize BUILD_TYPE=RelWithDebInfo \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DTAVRO_SANITIZE=ON"

bench: deps-test
	$(CMAKE_CONFIGURE) -DTAVRO_BUILD_BENCH=ON
	cmake --build "$(BUILD_DIR)" -j $(JOBS)
	"$(BUILD_DIR)/bench/tavro_bench"

install: build
	cmake --install "$(BUILD_DIR)"

# build/tavro-test_<version>_<arch>.deb
package:
	$(Q_TOP)/scripts/install-deps package
	$(CMAKE_CONFIGURE)
	cmake --build "$(BUILD_DIR)" -j $(JOBS) --target TAVRO_test tavro_docs
	cd "$(BUILD_DIR)" && cpack -G DEB

# lintian, the man page, and an install into a fresh root of this release.
package-check: package
	$(Q_TOP)/scripts/install-deps roots
	$(Q_TOP)/scripts/check-package lint "$(BUILD_DIR)"/tavro-test_*.deb
	$(Q_TOP)/scripts/check-package install "$(BUILD_DIR)"/tavro-test_*.deb $(THIS_RELEASE)

# READERS=later leaves the readers out of test-release and test-arch: the
# file joins build/written, for test-release-readers and
# readers-check-written to read with all the others.
LATER = $(if $(filter later,$(READERS)),--no-readers)

# The README's test command, the package and its checks, in a fresh root of
# another Debian release (RELEASE=name, default $(OTHER_RELEASE)).
test-release:
	$(Q_TOP)/scripts/install-deps roots
	$(Q_TOP)/scripts/test-release $(LATER) $(or $(RELEASE),$(OTHER_RELEASE))

# The writer on another kind of machine (ARCH=i386, arm64, armhf, armel,
# ppc64el, s390x, mips64el or riscv64), in fresh roots of this release or
# of the one that builds that kind, and the file checks and this
# release's readers on the file it wrote.
test-arch:
	$(Q_TOP)/scripts/install-deps roots
	$(Q_TOP)/scripts/test-arch $(LATER) $(or $(ARCH),$(error ARCH=i386, arm64, armhf, armel, ppc64el, s390x, mips64el or riscv64))

# Only that release's readers, on every file written so far (build/written).
test-release-readers:
	$(Q_TOP)/scripts/install-deps roots
	$(Q_TOP)/scripts/test-release --readers $(or $(RELEASE),$(OTHER_RELEASE))

# How common readers handle the file, as a Markdown table (FILE=path to
# take a file of your own, from any release); readers-check also fails when
# a verdict drifts from the checked-in results for this release
# (readers/results), a reader does not read its control whole for no limit
# of its own, or a table in readers/tables is not what the results make.
# RECORD=1, on this and on readers-why, readers-controls and readers-http,
# puts what was measured into this release's results and makes the tables
# again from them.
RECORDS = $(if $(value RECORD),--record)
readers:
	@$(Q_TOP)/scripts/readers $(RECORDS) $(if $(value FILE),$(Q_FILE))

readers-check:
	@$(Q_TOP)/scripts/readers --check $(if $(value FILE),$(Q_FILE))

# What the harness runs for one reader (READER=name, or a part of one),
# and what it printed: the commands and scripts to run by hand, and the
# row the harness makes of them.
readers-show:
	@$(Q_TOP)/scripts/readers --show '$(subst ','\'',$(or $(value READER),$(error READER=a reader's name, as the table has it)))' $(if $(value FILE),$(Q_FILE))

# Why each reader that fails does: this release's readers on copies of the
# file that each change one feature, as a Markdown table; readers-check
# holds it to the results where they have it.
readers-why:
	@$(Q_TOP)/scripts/readers $(RECORDS) --why $(if $(value FILE),$(Q_FILE))

# Each reader on a control: a file with this layout that its own ecosystem
# wrote (ncgen, h5py, this program), which it is sure to read whole, as a
# Markdown table; readers-check holds it to the results.
readers-controls:
	@$(Q_TOP)/scripts/readers $(RECORDS) --controls $(if $(value FILE),$(Q_FILE))

# The readers that read by HTTP byte ranges (ROS3, fsspec, /vsicurl/,
# netCDF's #mode=bytes), on the file served by nginx from a loopback port:
# requests, bytes and time per question, and on copies with another
# layout; readers-check holds it to the results.
readers-http:
	@$(Q_TOP)/scripts/readers $(RECORDS) --http $(if $(value FILE),$(Q_FILE))

# A reader of your own (READER='CMD', run as CMD FILE), scored as the matrix
# scores its readers: its row, its control's rows (CONTROL=hdf5, netcdf or
# swath) and its why rows, on a suite (SUITE=DIR from make suite, else one
# made afresh). EXPECT=SAVED holds them to a result saved before; JSON=1
# prints them for a machine (docs/readers.md, "Scoring a reader").
readers-score:
	@$(Q_TOP)/scripts/score --reader '$(subst ','\'',$(or $(value READER),$(error READER=the reader's command)))' \
	  $(if $(value SUITE),--suite '$(subst ','\'',$(value SUITE))') $(if $(value CONTROL),--control '$(subst ','\'',$(value CONTROL))') \
	  $(if $(value EXPECT),--expect '$(subst ','\'',$(value EXPECT))') $(if $(value NAME),--name '$(subst ','\'',$(value NAME))') \
	  $(if $(value JSON),--json)

# Any HDF5 file of yours (FILE=path), read by every installed reader that
# is told its plan: opened, the datasets' shapes, values, attributes,
# scales, per reader (READER=part of a name, to ask one; JSON=1 for a
# machine). A file that is not HDF5 gets one line and fails.
readers-file:
	@/usr/bin/python3 -B $(Q_TOP)/readers/any_file.py '$(subst ','\'',$(or $(value FILE),$(error FILE=the HDF5 file to read)))' \
	  $(if $(value READER),--reader '$(subst ','\'',$(value READER))') $(if $(value JSON),--json)

# A small reproducer for every failure in this release's reader tables, in
# DIR (new, empty, or made so before): a small twin of the file, the one
# command that shows each failure and what it printed, REPRODUCERS.md, and
# a report for each, ready for the reader's tracker (docs/readers.md).
readers-reproduce:
	@$(Q_TOP)/scripts/reproduce '$(subst ','\'',$(or $(value DIR),$(error DIR=folder for the reproducers)))'

# The files behind the reader tables, for the people who fix readers: the
# file as written, every variant of the why tables and every control, with
# MANIFEST.md and SHA256SUMS, in DIR (new, empty, or a suite made before).
suite:
	@$(Q_TOP)/scripts/suite '$(subst ','\'',$(or $(value DIR),$(error DIR=folder for the suite)))'

# This machine's file, written afresh into build/written, where the other
# kinds' and releases' files join it.
written: build
	@w=$$(cd "$(BUILD_DIR)" && pwd) && rm -rf "$$w/written-run" && mkdir -p "$$w/written" "$$w/written-run" && \
	  cd "$$w/written-run" && "$$w/TAVRO_test" && mv TAVRO.test.he5 "$$w/written/$(THIS_RELEASE).he5" && \
	  cd / && rmdir "$$w/written-run"

# This release's readers on every file in build/written, this machine's own
# first (the why table's): each table held to this release's.
readers-check-written: written
	@own="$(BUILD_DIR)/written/$(THIS_RELEASE).he5"; set -- "$$own"; \
	  for f in "$(BUILD_DIR)"/written/*.he5; do [ "$$f" = "$$own" ] || set -- "$$@" "$$f"; done; \
	  $(Q_TOP)/scripts/readers --check "$$@"

# clang-format, shellcheck, pyflakes and clang-tidy over the tree; run it
# before each commit (docs/development.md).
lint:
	$(Q_TOP)/scripts/install-deps lint
	$(Q_TOP)/scripts/lint "$(BUILD_DIR)/lint"

clean:
	rm -rf build build-sanitize
