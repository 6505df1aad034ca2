#include "helper/job.h"

#include <array>
#include <limits>
#include <variant>

#include <boost/json/value.hpp>

#include "base/text.h"
#include "base/utf8.h"
#include "settings/json_read.h"

namespace tovana::helper {

namespace {

using Field = std::variant<std::string Job::*, int64_t Job::*>;

struct Member {
  const char* key;
  Field field;
};

const std::array<Member, 12> kMembers{{
    {"type", &Job::Type},
    {"job", &Job::JobId},
    {"ip", &Job::IP},
    {"pairPort", &Job::PairPort},
    {"pairCode", &Job::PairCode},
    {"connectPort", &Job::ConnectPort},
    {"apkUrl", &Job::ApkURL},
    {"server", &Job::Server},
    {"claim", &Job::Claim},
    {"token", &Job::Token},
    {"name", &Job::Name},
    {"site", &Job::Site},
}};

// Stores value in the field; false when it does not fit. null leaves the
// field as it is.
bool assign(Job& job, const Field& field, const boost::json::value& value) {
  if (value.is_null()) return true;
  if (auto text = std::get_if<std::string Job::*>(&field)) {
    if (!value.is_string()) return false;
    const auto& s = value.get_string();
    job.**text = utf8::sanitize(std::string_view(s.data(), s.size()));
    return true;
  }
  auto number = std::get<int64_t Job::*>(field);
  if (value.is_int64()) {
    job.*number = value.get_int64();
    return true;
  }
  // Integers above the int64 range parse as uint64; fractions, exponents and
  // integers beyond uint64 parse as double. None fits.
  if (value.is_uint64() && value.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    job.*number = static_cast<int64_t>(value.get_uint64());
    return true;
  }
  return false;
}

}  // namespace

bool decodeJob(std::string_view text, Job& job) {
  boost::system::error_code ec;
  boost::json::value root = readJson(text, ec);
  if (ec || !root.is_object()) return false;
  Job out;
  for (const auto& kv : root.as_object()) {
    for (const Member& m : kMembers) {
      if (!equalFoldAscii(kv.key(), m.key)) continue;
      if (!assign(out, m.field, kv.value())) return false;
      break;
    }
  }
  job = std::move(out);
  return true;
}

}  // namespace tovana::helper
