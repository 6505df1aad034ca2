#pragma once

#include <string>
#include <string_view>

namespace tovana {

// Text from a peer (a name, a key's name, a reason, an error's words) as it
// may be printed on the terminal: every control character (C0, DEL, C1),
// every bidi control (U+202A-U+202E, U+2066-U+2069) and every byte that is
// not part of valid UTF-8 becomes U+FFFD, so that it can neither drive the
// terminal nor show as other text.
std::string terminalText(std::string_view text);

}  // namespace tovana
