# Other programs' windows are found and shown through libX11.
find_package(X11 REQUIRED)
target_link_libraries(kv_platform PUBLIC X11::X11)
