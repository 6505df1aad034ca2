#pragma once

// The sd-bus calls of GNOME's remote desktop backend. libsystemd is loaded
// when a Wayland session is found, not linked: the program runs where it is
// not installed. The header only gives the types.

#include <systemd/sd-bus.h>

#include <string>

namespace tovana::input::wayland {

struct Sdbus {
  decltype(&::sd_bus_new) bus_new;
  decltype(&::sd_bus_set_address) bus_set_address;
  decltype(&::sd_bus_set_bus_client) bus_set_bus_client;
  decltype(&::sd_bus_set_method_call_timeout) bus_set_method_call_timeout;
  decltype(&::sd_bus_start) bus_start;
  decltype(&::sd_bus_flush_close_unref) bus_flush_close_unref;
  decltype(&::sd_bus_process) bus_process;
  decltype(&::sd_bus_call_method) bus_call_method;
  decltype(&::sd_bus_get_property) bus_get_property;
  decltype(&::sd_bus_message_read) message_read;
  decltype(&::sd_bus_message_enter_container) message_enter_container;
  decltype(&::sd_bus_message_exit_container) message_exit_container;
  decltype(&::sd_bus_message_skip) message_skip;
  decltype(&::sd_bus_message_unref) message_unref;
  decltype(&::sd_bus_error_free) error_free;
};

// Loads libsystemd.so.0 the first time; the same table afterwards. Null, with
// why set to the loader's message, when it or a function cannot be loaded.
const Sdbus* loadSdbus(std::string& why);

}  // namespace tovana::input::wayland
