# Compiler and linker settings shared by every target.

set(QUILLET_SANITIZER "" CACHE STRING "The value of -fsanitize=, or empty for an optimised build")

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

find_program(CCACHE ccache)
if(CCACHE)
  # Relative paths let several checkouts share one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()

# Panic reports and stack traces travel to peers, so they name sources under this root, whatever the checkout's path.
set(QUILLET_SOURCE_ROOT /quillet)
file(RELATIVE_PATH source_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/$" "" source_from_build "${source_from_build}")
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=${QUILLET_SOURCE_ROOT}
                    -ffile-prefix-map=${source_from_build}=${QUILLET_SOURCE_ROOT})

include_directories(${PROJECT_SOURCE_DIR})
add_compile_options(-Wall -Wextra -Werror -Wimplicit-fallthrough -Wno-missing-field-initializers
                    -gdwarf-4 -gline-tables-only -ffunction-sections -fdata-sections -ffp-contract=off)
# Debian 12's libstdc++ trips this warning from inside its own std::stable_sort.
add_compile_options(-Wno-deprecated-declarations)
add_link_options(-fuse-ld=lld-19 -Wl,--gc-sections)

if(QUILLET_SANITIZER)
  add_compile_options(-O1 -fno-omit-frame-pointer -fsanitize=${QUILLET_SANITIZER} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUILLET_SANITIZER})
else()
  add_compile_options(-O2)
endif()
