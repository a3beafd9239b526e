# Cross build for the head unit: 32-bit ARM (ARMv7-A, VFP, hard float, Thumb-2, the
# defaults of Debian's g++-arm-linux-gnueabihf). The unit has Android's kernel and no
# glibc userland, so every executable is linked statically (KELPD_STATIC, set by the
# armhf preset); target libraries come from Debian's armhf multiarch packages, except
# OpenSSL (below).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Target headers and libraries are found through the triplet above (multiarch keeps
# them under /usr); pkg-config must read the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# 64-bit time_t and file offsets (glibc >= 2.34), so that stamps pass January 2038 and
# files may pass 2 GiB. Unused sections are dropped and symbols stripped: size counts on
# a binary that is copied onto the unit by hand.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections -s")

# Target programs (unit tests, try_run) run on the build machine through user-mode QEMU.
find_program(KELPD_QEMU_ARM qemu-arm-static)
if(KELPD_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KELPD_QEMU_ARM})
endif()

# OpenSSL is our own build of Debian's source package (scripts/armhf-openssl, run by
# scripts/bootstrap): Debian's armhf library has a 32-bit time_t, which wraps in 2038.
# Its cache directory is keyed by the configuration file, as the script keys it.
file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/armhf-openssl.conf KELPD_OPENSSL_CONF_HASH)
string(SUBSTRING ${KELPD_OPENSSL_CONF_HASH} 0 12 KELPD_OPENSSL_KEY)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(KELPD_OPENSSL_CACHE $ENV{XDG_CACHE_HOME}/kelpd/openssl-armhf)
else()
    set(KELPD_OPENSSL_CACHE $ENV{HOME}/.cache/kelpd/openssl-armhf)
endif()
file(REAL_PATH ${KELPD_OPENSSL_CACHE}/current-${KELPD_OPENSSL_KEY} OPENSSL_ROOT_DIR)
if(NOT EXISTS ${OPENSSL_ROOT_DIR}/.complete)
    message(FATAL_ERROR "The armhf OpenSSL is not built (${OPENSSL_ROOT_DIR}): run scripts/bootstrap")
endif()
# Named outright, so that Debian's armhf library, where installed, is never taken instead.
set(OPENSSL_INCLUDE_DIR ${OPENSSL_ROOT_DIR}/include CACHE PATH "" FORCE)
set(OPENSSL_SSL_LIBRARY ${OPENSSL_ROOT_DIR}/lib/libssl.a CACHE FILEPATH "" FORCE)
set(OPENSSL_CRYPTO_LIBRARY ${OPENSSL_ROOT_DIR}/lib/libcrypto.a CACHE FILEPATH "" FORCE)
