# The program is started as the user starts it; the screen is read through X.
find_package(X11 REQUIRED)
target_link_libraries(startup_bench PRIVATE kv_app X11::X11)
target_compile_definitions(startup_bench PRIVATE KV_KALVENTO="$<TARGET_FILE:kalvento>")
add_dependencies(startup_bench kalvento)
