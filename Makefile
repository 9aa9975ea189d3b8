# A thin front for CMake; every build lives under build/.
CMAKE ?= cmake
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
# CI sets CI=true: warnings fail the build there.
WERROR := $(if $(CI),ON,OFF)

RELEASE := build/release
TESTING := build/test

.PHONY: all release demo test clean

all: release

release:
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTXTSIEVE_TESTS=OFF -DTXTSIEVE_WERROR=$(WERROR)
	$(CMAKE) --build $(RELEASE) -j $(JOBS) -- --no-print-directory

# Strips copies of examples/ in build/demo, so the source tree stays clean.
demo: release
	@rm -rf build/demo && mkdir -p build/demo && cp examples/*.htm build/demo/
	@echo '$$ cd build/demo && ls *.htm | txtsieve'
	@cd build/demo && ls *.htm | ../../$(RELEASE)/txtsieve; echo; echo "(exit status $$?)"
	@echo; echo "Outputs, beside each page in build/demo/:"; cd build/demo && ls -l *.txt *.url
	@echo; echo '$$ cat build/demo/links.htm.url'; cat build/demo/links.htm.url
	@echo; echo '$$ iconv -f CP437 -t UTF-8 build/demo/links.htm.txt'
	@iconv -f CP437 -t UTF-8 build/demo/links.htm.txt

test:
	$(CMAKE) -S . -B $(TESTING) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXTSIEVE_WERROR=$(WERROR)
	$(CMAKE) --build $(TESTING) -j $(JOBS)
	cd $(TESTING) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
