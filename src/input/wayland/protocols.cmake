# The Wayland protocols the backends speak, turned into code by
# wayland-scanner: the core protocol (libwayland-dev's description), xdg-output
# for the outputs' places in the layout (wayland-protocols'), and the two
# wlroots protocols for virtual devices (described here, in protocols/).
# The interface tables are compiled into tovana_input, so that nothing links
# libwayland-client: it is loaded when a Wayland session is found.
pkg_check_modules(WAYLAND REQUIRED wayland-client wayland-scanner wayland-protocols xkbcommon)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(WAYLAND_PKGDATADIR wayland-scanner pkgdatadir)
pkg_get_variable(WAYLAND_PROTOCOLS_PKGDATADIR wayland-protocols pkgdatadir)
set(wayland_out ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${wayland_out})
function(tovana_wayland_protocol name xml)
  add_custom_command(
    OUTPUT ${wayland_out}/${name}-client.h ${wayland_out}/${name}.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${wayland_out}/${name}-client.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${wayland_out}/${name}.c
    DEPENDS ${xml}
    COMMENT "wayland-scanner ${name}")
  target_sources(tovana_input PRIVATE ${wayland_out}/${name}-client.h ${wayland_out}/${name}.c)
endfunction()
tovana_wayland_protocol(wayland ${WAYLAND_PKGDATADIR}/wayland.xml)
tovana_wayland_protocol(xdg-output
  ${WAYLAND_PROTOCOLS_PKGDATADIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
tovana_wayland_protocol(virtual-pointer ${CMAKE_CURRENT_SOURCE_DIR}/wayland/protocols/virtual-pointer.xml)
tovana_wayland_protocol(virtual-keyboard ${CMAKE_CURRENT_SOURCE_DIR}/wayland/protocols/virtual-keyboard.xml)
target_include_directories(tovana_input PRIVATE ${wayland_out} ${WAYLAND_INCLUDE_DIRS})
