#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tovana::helper {

// Unpacks the zip archive open on fd into the folder dir (made with mode 0755
// when missing and an entry lands in it), entry by entry in the archive's
// directory order. fd is closed in every case.
//
// - An entry whose name, joined to dir and cleaned, does not land strictly
//   inside dir is skipped.
// - Folders get mode 0755. Files get the entry's recorded permission bits
//   (0644 when the archive was not made on Unix) plus 0600, never more than
//   0777. The umask applies.
// - Symbolic links are never followed below dir: an existing link at or
//   along an entry's path is a failure for that entry. Link entries are
//   skipped; they are not made, not even as plain files.
// - A file whose content cannot be copied completely is removed and
//   unpacking goes on; a folder that cannot be made is ignored.
//
// Fails with the zip reader's text when fd holds no readable archive, and
// with the failure of the first entry that cannot be opened or whose file
// cannot be created; what was unpacked before stays.
Status unzipInto(int fd, const std::string& dir);

// Lexical clean-up of a path: "." steps and doubled slashes removed, ".."
// steps resolved; "" becomes ".".
std::string cleanPath(std::string_view path);

}  // namespace tovana::helper
