find_package(SQLite3 REQUIRED)
target_link_libraries(engine_bench PRIVATE SQLite::SQLite3)
