# The front end: built by Vite into the build tree, then turned into a C++
# source (Brotli-compressed bytes, content types, script hashes) that is
# linked into the program. Nothing of the front end is read from disk at run time.
find_program(NPM_PROGRAM npm REQUIRED)

set(WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(WEB_STAMP ${CMAKE_BINARY_DIR}/web-dist.stamp)
set(EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

file(GLOB_RECURSE WEB_INPUTS CONFIGURE_DEPENDS ${WEB_DIR}/src/* ${WEB_DIR}/public/*)
list(APPEND WEB_INPUTS ${WEB_DIR}/index.html ${WEB_DIR}/splashscreen.html ${WEB_DIR}/package.json
     ${WEB_DIR}/package-lock.json ${WEB_DIR}/vite.config.ts ${WEB_DIR}/tsconfig.json)

# npm ci when the lock file changed (scripts/deps normally did it already).
add_custom_command(
  OUTPUT ${WEB_DIR}/node_modules/.package-lock.json
  COMMAND ${CMAKE_COMMAND} -E env NPM_CONFIG_UPDATE_NOTIFIER=false ${NPM_PROGRAM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${WEB_DIR}
  DEPENDS ${WEB_DIR}/package-lock.json
  COMMENT "Installing front-end packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${WEB_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env NPM_CONFIG_UPDATE_NOTIFIER=false
          ${NPM_PROGRAM} run --silent build -- --outDir ${WEB_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${WEB_STAMP}
  WORKING_DIRECTORY ${WEB_DIR}
  DEPENDS ${WEB_INPUTS} ${WEB_DIR}/node_modules/.package-lock.json
  COMMENT "Building the front end"
  VERBATIM)

add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(embed_assets PRIVATE -Wall -Wextra)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

add_custom_command(
  OUTPUT ${EMBEDDED_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_assets ${WEB_DIST} ${EMBEDDED_ASSETS_CPP}
  DEPENDS embed_assets ${WEB_STAMP}
  COMMENT "Embedding the front end"
  VERBATIM)

# The shell serves the front end: its library carries the generated source.
target_sources(vexarin_shell PRIVATE ${EMBEDDED_ASSETS_CPP})
# The generated source belongs to a target of another directory: a custom
# target carries the dependency across.
add_custom_target(web_assets DEPENDS ${EMBEDDED_ASSETS_CPP})
add_dependencies(vexarin_shell web_assets)
