# A thin front for CMake; every build lives under build/.
CMAKE ?= cmake
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
# CI sets CI=true (.ci/run does so itself): warnings fail the build there.
WERROR := $(if $(CI),ON,OFF)

RELEASE  := build/release
TESTING  := build/test
SANITIZE := build/sanitize
FUZZING  := build/fuzz
PACKAGING := build/package
FUZZ_SECONDS ?= 60
# Inputs up to three of the scratch files' 64 KiB blocks, so that a page crosses two.
FUZZ_MAX_LEN ?= 200000

PREFIX ?= /usr/local
# Benchmarks run on one core where taskset is there to pin them.
PIN := $(shell taskset -c 0 true 2>/dev/null && echo taskset -c 0)

.PHONY: all deps test-deps release demo test python python-test sanitize tsan plain fuzz bench compare pathological browser-text install uninstall package clean

all: release

# What the release build and the demo need, and what the test suites need
# besides; `make demo` and `make test` install whichever of them this machine
# lacks (tools/need-packages says what it installs, or what to run).
BUILD_PACKAGES := g++ cmake make pkg-config liburiparser-dev libunibreak-dev unicode-data zlib1g-dev libbrotli-dev libisal-dev python3
TEST_PACKAGES  := $(BUILD_PACKAGES) libgtest-dev libgmock-dev man-db binutils python3-dev python3-venv \
                  python3-setuptools python3-wheel python3-pytest pybind11-dev python3-pybind11 python3-dask \
                  python3-distributed mypy apache2-doc python3-doc cmark-gfm
deps:
	@tools/need-packages $(BUILD_PACKAGES)
test-deps:
	@tools/need-packages $(TEST_PACKAGES)

release:
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTXTSIEVE_TESTS=OFF -DTXTSIEVE_WERROR=$(WERROR)
	$(CMAKE) --build $(RELEASE) -j $(JOBS) -- --no-print-directory

# Converts copies of examples/ in build/demo, so the source tree stays clean:
# once with the command line, once with the old console, and once as a WARC
# file written from them. Each run's own exit
# status is shown.
demo: deps
	@$(MAKE) --no-print-directory release
	@rm -rf build/demo && mkdir -p build/demo && cp examples/*.htm build/demo/
	@echo '$$ cd build/demo && txtsieve -e utf-8 --lf -o out *.htm'
	@cd build/demo && ../../$(RELEASE)/txtsieve -e utf-8 --lf -o out *.htm; echo "(exit status $$?)"
	@echo; echo "Outputs, under build/demo/out/:"; cd build/demo && ls -l out
	@echo; echo '$$ cat build/demo/out/links.htm.txt'; cat build/demo/out/links.htm.txt
	@echo; echo '$$ cd build/demo && ls *.htm | txtsieve        # the old console'
	@cd build/demo && ls *.htm | ../../$(RELEASE)/txtsieve; status=$$?; echo; echo "(exit status $$status)"
	@echo; echo "Outputs, beside each page in build/demo/:"; cd build/demo && ls -l *.txt *.url
	@echo; echo '$$ cat build/demo/links.htm.url'; cat build/demo/links.htm.url
	@echo; echo '$$ iconv -f CP437 -t UTF-8 build/demo/links.htm.txt'
	@iconv -f CP437 -t UTF-8 build/demo/links.htm.txt
	@echo; echo '$$ examples/make_warc.py --gzip --codings --strip examples/ -o build/demo/pages.warc.gz examples/*.htm'
	@python3 examples/make_warc.py --gzip --codings --strip examples/ -o build/demo/pages.warc.gz examples/*.htm
	@echo '$$ cd build/demo && txtsieve --warc --progress pages.warc.gz'
	@cd build/demo && ../../$(RELEASE)/txtsieve --warc --progress pages.warc.gz; echo "(exit status $$?)"
	@echo; echo '$$ cat build/demo/pages.warc.gz.jsonl'; cat build/demo/pages.warc.gz.jsonl

test: test-deps
	$(CMAKE) -S . -B $(TESTING) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXTSIEVE_WERROR=$(WERROR)
	$(CMAKE) --build $(TESTING) -j $(JOBS)
	cd $(TESTING) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory python-test

# The Python module, installed into a virtual environment of Debian's own
# interpreter (the one that sees python3-dask), for the pytest suite. The
# environment sees the system's packages, so nothing is fetched.
PYTHON   ?= /usr/bin/python3
VENV     := build/python-venv
python: release
	@[ -x $(VENV)/bin/python ] || $(PYTHON) -m venv --system-site-packages $(VENV)
	$(VENV)/bin/python -m pip install --quiet --no-build-isolation --no-deps --force-reinstall ./python

python-test: python
	TXTSIEVE_COMMAND=$(CURDIR)/$(RELEASE)/txtsieve $(VENV)/bin/python -m pytest -q -p no:cacheprovider python/tests

install: release
	$(CMAKE) --install $(RELEASE) --prefix $(PREFIX)

# Removes what the last `make install` put, as its manifest lists it.
uninstall:
	$(CMAKE) -DMANIFEST=$(RELEASE)/install_manifest.txt -P cmake/uninstall.cmake

# The Debian packages txtsieve, libtxtsieve2 and libtxtsieve-dev, in
# build/package, built with Debian's hardening flags (less -g: the packages
# ship no debug info) and checked with lintian.
DEB_BUILDFLAGS = $(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $(1) 2>/dev/null)
# -fno-ident: no .comment section in the objects, which lintian flags.
DEB_FLAGS = $(filter-out -g,$(call DEB_BUILDFLAGS,$(1))) $(call DEB_BUILDFLAGS,CPPFLAGS) -fno-ident
DEB_LDFLAGS := $(call DEB_BUILDFLAGS,LDFLAGS)
package:
	$(CMAKE) -S . -B $(PACKAGING) -DCMAKE_BUILD_TYPE=Release -DTXTSIEVE_TESTS=OFF -DTXTSIEVE_WERROR=$(WERROR) \
	  -DCMAKE_INSTALL_PREFIX=/usr -DTXTSIEVE_DEBIAN=ON \
	  -DCMAKE_C_FLAGS="$(call DEB_FLAGS,CFLAGS)" -DCMAKE_CXX_FLAGS="$(call DEB_FLAGS,CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(DEB_LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(DEB_LDFLAGS)"
	$(CMAKE) --build $(PACKAGING) -j $(JOBS) -- --no-print-directory
	rm -f $(PACKAGING)/*.deb
	cd $(PACKAGING) && cpack -G DEB
	tests/package_check.sh $(PACKAGING)
	@ls -l $(PACKAGING)/*.deb

# MB/s of each pass and of the whole conversion, on one core.
bench:
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTXTSIEVE_TESTS=OFF -DTXTSIEVE_BENCH=ON -DTXTSIEVE_WERROR=$(WERROR)
	$(CMAKE) --build build/bench -j $(JOBS) -- --no-print-directory
	$(PIN) build/bench/txtsieve_bench --benchmark_min_time=1

# Whole processes on real pages against the floors, and on all cores; the
# corpus is copied once into build/compare. RUNS=N and TXTSIEVE=path pass on.
compare: release
	bench/compare.sh build/compare

# Each pathological 100 MB page against the real one, same corpus.
pathological: release
	bench/pathological.sh build/compare

# Words and line breaks of txtsieve and the peer converters against Chromium's
# innerText of the same pages (bench/browser_text/README.md); minutes, not in
# the test suite. The pages come from ../shared/browser-text/pages.tar.xz
# (PAGES_ARCHIVE), everything else lands in build/browser-text.
BROWSER_TEXT_PACKAGES := chromium w3m lynx html2text python3-html2text git xz-utils
browser-text:
	@tools/need-packages $(BROWSER_TEXT_PACKAGES)
	@$(MAKE) --no-print-directory release
	bench/browser_text/run.sh

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: test-deps
	$(CMAKE) -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXTSIEVE_SANITIZE=ON -DTXTSIEVE_WERROR=$(WERROR)
	$(CMAKE) --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)

# The whole test suite under ThreadSanitizer.
TSAN := build/tsan
tsan: test-deps
	$(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXTSIEVE_TSAN=ON -DTXTSIEVE_WERROR=$(WERROR)
	$(CMAKE) --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS)

# The whole test suite on the plain counterpart of every fast path: the code
# a build without SSE2 (aarch64, ppc64el, s390x) runs.
PLAIN := build/plain
plain: test-deps
	$(CMAKE) -S . -B $(PLAIN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXTSIEVE_PLAIN=ON -DTXTSIEVE_WERROR=$(WERROR)
	$(CMAKE) --build $(PLAIN) -j $(JOBS)
	cd $(PLAIN) && ctest --output-on-failure -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS, its corpus kept in build/fuzz/corpus.
fuzz:
	@echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > /tmp/txtsieve-fuzz-probe.cc
	@clang++ -fsanitize=fuzzer /tmp/txtsieve-fuzz-probe.cc -o /tmp/txtsieve-fuzz-probe 2>/dev/null || \
	  { echo "installing clang and its libFuzzer runtime"; apt-get update -qq && apt-get install -y -qq clang libclang-rt-dev; }
	$(CMAKE) -S . -B $(FUZZING) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXTSIEVE_TESTS=OFF -DTXTSIEVE_FUZZ=ON -DTXTSIEVE_WERROR=$(WERROR)
	$(CMAKE) --build $(FUZZING) -j $(JOBS)
	fuzz/make_seeds.sh $(FUZZING)/seeds
	fuzz/make_seeds.sh --warc $(FUZZING)/warc-seeds
	@for target in convert stream warc tokenizer layout scan; do \
	  mkdir -p $(FUZZING)/corpus/$$target; \
	  echo "== $${target}_fuzzer for $(FUZZ_SECONDS) s"; \
	  log=$(FUZZING)/$$target.log; \
	  $(FUZZING)/$${target}_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=$(FUZZ_MAX_LEN) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZING)/ $(FUZZING)/corpus/$$target \
	    $(FUZZING)/$$([ $$target = warc ] && echo warc-seeds || echo seeds) > $$log 2>&1; status=$$?; \
	  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::|mismatch|==[0-9]+==|SUMMARY)' $$log | tail -n 12; \
	  [ $$status -eq 0 ] || { echo "$${target}_fuzzer failed: see $$log"; exit 1; }; \
	done

clean:
	rm -rf build
