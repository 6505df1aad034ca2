#include "key.h"

#include <random>

namespace tovana::local {

std::string newKey() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string key;
  for (int i = 0; i < 26; ++i) key.push_back(alphabet[pick(device)]);
  return key;
}

bool sameKey(std::string_view given, std::string_view key) {
  // Every character of the key is compared, whatever came before (volatile:
  // the compiler may not stop at the first difference).
  volatile unsigned diff = given.size() == key.size() ? 0u : 1u;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned>(g ^ static_cast<unsigned char>(key[i]));
  }
  return diff == 0 && !key.empty();
}

}  // namespace tovana::local
