# ZIP archives are written by libzip.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(kv_export PUBLIC PkgConfig::LIBZIP)
