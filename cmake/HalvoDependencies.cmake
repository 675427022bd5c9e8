# Third-party libraries from Debian's packages, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(Boost 1.74 REQUIRED COMPONENTS serialization regex)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(EXPAT REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3 fftw3f)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
find_library(FFTW3F_THREADS_LIB fftw3f_threads)
find_package(log4cplus CONFIG REQUIRED)
if(HALVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(HALVO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Reference scripts use Debian's own interpreter, which sees python3-numpy/scipy;
# a python3 earlier on the PATH (pyenv and the like) may not.
set(HALVO_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter for the numpy/scipy reference scripts")
