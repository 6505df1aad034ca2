#pragma once

#include <string>
#include <string_view>

namespace tovana {

// Appends text as a JSON string, quotes included, escaped for safe embedding
// in HTML: besides '"', '\\' and the control characters, '<', '>', '&',
// U+2028 and U+2029 are written as \u escapes, and bytes that are not valid
// UTF-8 become U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tovana
