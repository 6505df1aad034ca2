// The TV's own programs, as the device stand-in's shell finds them: scripts
// that answer as Android's do for the commands an installation sends, and
// keep what reached them in the TV's folder ($TV).

#include "support/adb_device_tv.h"

#include <sys/stat.h>

#include <map>

#include "support/program.h"

namespace tovana::test::adb {

namespace {

// Sourced first by every program: $TV/<name>.sh, when the test put one there.
constexpr const char* kPrelude = R"(me=${0##*/}
[ ! -f "$TV/$me.sh" ] || . "$TV/$me.sh"
)";

// The number of the next installed app file.
constexpr const char* kNextInstall = R"(n=$(( $(ls "$TV" | grep -c '^installed-') + 1 ))
)";

const std::map<std::string, std::string> kPrograms{
    {"getprop", R"(case "$1" in
  ro.product.model) echo 'Stand-in TV' ;;
  ro.build.version.release) echo 11 ;;
  *) echo ;;
esac
)"},
    // cmd package install -S SIZE …: the app comes on standard input.
    {"cmd", std::string(R"(printf '%s\n' "$*" >> "$TV/cmd.log"
[ "$1 $2" = 'package install' ] || { echo "cmd: not served here: $*" >&2; exit 1; }
size= prev=
for a; do [ "$prev" != -S ] || size=$a; prev=$a; done
[ -n "$size" ] || { echo 'Error: the size (-S) is missing'; exit 1; }
)") + kNextInstall + R"(head -c "$size" > "$TV/installed-$n.apk"
echo Success
)"},
    // pm install … PATH: the app pushed before, at a path of the TV's own.
    {"pm", std::string(R"(printf '%s\n' "$*" >> "$TV/pm.log"
[ "$1" = install ] || { echo "pm: not served here: $*" >&2; exit 1; }
for file; do :; done
)") + kNextInstall + R"(cp "$TV/fs$file" "$TV/installed-$n.apk" || { echo 'Failure [INSTALL_FAILED_INVALID_URI]'; exit 1; }
echo Success
)"},
    {"appops", R"(printf '%s\n' "$*" >> "$TV/appops.log"
)"},
    // Each run's words in a file of its own, each word followed by a NUL.
    {"am", R"(n=$(( $(ls "$TV/am" | wc -l) + 1 ))
for a; do printf '%s\0' "$a"; done > "$TV/am/$n"
echo 'Starting: Intent { cmp=co.tovana.screens/.MainActivity (has extras) }'
)"},
    // Removes files of the TV's file system only.
    {"rm", R"(for a; do
  case "$a" in /*) /bin/rm -f -- "$TV/fs$a" ;; esac
done
)"},
};

}  // namespace

void writeTvPrograms(const std::string& tv) {
  ::mkdir((tv + "/bin").c_str(), 0755);
  ::mkdir((tv + "/am").c_str(), 0755);
  for (const char* dir : {"/fs", "/fs/data", "/fs/data/local", "/fs/data/local/tmp"}) {
    ::mkdir((tv + dir).c_str(), 0755);
  }
  for (const auto& [name, body] : kPrograms) writeScript(tv + "/bin/" + name, kPrelude + body);
}

std::vector<std::string> tvEnvironment(const std::string& tv) {
  return {"PATH=" + tv + "/bin:/usr/bin:/bin", "TV=" + tv, "LC_ALL=C"};
}

}  // namespace tovana::test::adb
