# The page's types of its traffic with the agent (web/src/generated/native.ts)
# are printed by a program of the build from the native tables and checked in;
# `make web-types` rewrites the file, the web_types_check test compares them.
add_executable(vexarin_web_types ${CMAKE_SOURCE_DIR}/tools/web_types.cpp)
target_link_libraries(vexarin_web_types PRIVATE vexarin_app)
