#include "base/env_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tovana {
namespace {

constexpr const char* kName = "TOVANA_WATCH_TEST";

std::optional<std::string> seen(EnvWatch& watch) {
  const char* value = watch.value();
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Every way the process can change its environment is seen by the next
// value(), in any order: the watch remembers a position, never a value.
TEST(EnvWatch, SeesEveryChangeOfTheEnvironmentOnTheNextCall) {
  ::unsetenv(kName);
  ::unsetenv("TOVANA_WATCH_TESTX");
  ::unsetenv("TOVANA_WATCH_OTHER");
  static char putValue[] = "TOVANA_WATCH_TEST=put";
  struct Step {
    const char* what;
    void (*change)();
    std::optional<std::string> want;
  };
  const std::vector<Step> steps = {
      {"missing", [] {}, std::nullopt},
      {"a longer name is another variable", [] { ::setenv("TOVANA_WATCH_TESTX", "1", 1); },
       std::nullopt},
      {"set", [] { ::setenv(kName, "1", 1); }, "1"},
      {"unchanged", [] {}, "1"},
      {"set again", [] { ::setenv(kName, "2", 1); }, "2"},
      {"set empty", [] { ::setenv(kName, "", 1); }, ""},
      {"another variable added", [] { ::setenv("TOVANA_WATCH_OTHER", "x", 1); }, ""},
      {"a variable before it removed", [] { ::unsetenv("TOVANA_WATCH_TESTX"); }, ""},
      {"removed", [] { ::unsetenv(kName); }, std::nullopt},
      {"another variable removed while missing", [] { ::unsetenv("TOVANA_WATCH_OTHER"); },
       std::nullopt},
      {"another variable added while missing", [] { ::setenv("TOVANA_WATCH_OTHER", "y", 1); },
       std::nullopt},
      {"put", [] { ::putenv(putValue); }, "put"},
      {"removed after put", [] { ::unsetenv(kName); }, std::nullopt},
  };
  EnvWatch watch(kName);
  for (const Step& step : steps) {
    step.change();
    const char* real = std::getenv(kName);
    ASSERT_EQ(step.want, real ? std::optional<std::string>(real) : std::nullopt) << step.what;
    EXPECT_EQ(seen(watch), step.want) << step.what;
    EXPECT_EQ(seen(watch), step.want) << step.what << ", asked twice";
  }
  ::unsetenv("TOVANA_WATCH_OTHER");
}

}  // namespace
}  // namespace tovana
