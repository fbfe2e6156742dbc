# Cross build for a Debian target: TABLOTRON_CROSS_TRIPLET (e.g. mipsel-linux-gnu) names the
# compiler, TABLOTRON_SYSROOT the unpacked target libraries (scripts/install-cross-deps).
# Target programs run under qemu-user; programs they start reach it through binfmt.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT TABLOTRON_CROSS_TRIPLET)
  set(TABLOTRON_CROSS_TRIPLET $ENV{TABLOTRON_CROSS_TRIPLET})
endif()
if(NOT TABLOTRON_SYSROOT)
  set(TABLOTRON_SYSROOT $ENV{TABLOTRON_SYSROOT})
endif()
# try_compile projects see only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TABLOTRON_CROSS_TRIPLET TABLOTRON_SYSROOT)
set(triplet ${TABLOTRON_CROSS_TRIPLET})
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${triplet})

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

set(CMAKE_FIND_ROOT_PATH ${TABLOTRON_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} "${TABLOTRON_SYSROOT}/usr/lib/${triplet}/pkgconfig:${TABLOTRON_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TABLOTRON_SYSROOT})

# The target libraries' own dependencies are found there at link time, not installed.
set(libdirs "${TABLOTRON_SYSROOT}/usr/lib/${triplet}:${TABLOTRON_SYSROOT}/lib/${triplet}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${TABLOTRON_SYSROOT}/usr/lib/${triplet} -Wl,-rpath-link,${libdirs}")

string(REGEX REPLACE "-.*" "" qemu_arch ${triplet})
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env;QEMU_LD_PREFIX=${TABLOTRON_SYSROOT};qemu-${qemu_arch}-static)

# g++ 12 with optimisation gives false positives the host's debug build never sees: overlaps
# of 2 GiB in inlined std::string copies on 32-bit targets, and a test's replacement
# operator new and delete pair taken for a mismatch once both are inlined.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict -Wno-mismatched-new-delete")
