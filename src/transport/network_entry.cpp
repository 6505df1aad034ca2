// Built into the network module only: its entry.

#include "transport/dial.h"
#include "transport/network_entry.h"

extern "C" __attribute__((visibility("default"))) void tovana_network_dialer_1(const tovana::Env* env,
                                                                               tovana::ws::Dialer* out) {
  *out = tovana::ws::networkDialer(*env);
}

// The loader calls the entry through NetworkEntry: the two must agree.
[[maybe_unused]] static constexpr tovana::ws::NetworkEntry kEntry = &tovana_network_dialer_1;
