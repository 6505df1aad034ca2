#include "helper/job.h"

#include <array>
#include <variant>

#include "settings/json_read.h"

namespace tovana::helper {

namespace {

const std::array<JsonMember<std::variant<std::string Job::*, int64_t Job::*>>, 12> kMembers{{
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

}  // namespace

bool decodeJob(std::string_view text, Job& job) {
  Job out;
  if (!readMembers(text, kMembers, Misfit::fails, out)) return false;
  job = std::move(out);
  return true;
}

}  // namespace tovana::helper
