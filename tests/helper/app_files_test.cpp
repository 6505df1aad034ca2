// The app files that the jobs of one helper share, fetched from a loopback
// HTTP server that counts its requests.

#include "helper/app_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "helper/download.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tovana::helper {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::eventually;
using test::filesUnder;
using test::readFile;

AppFiles::Fetch realFetch() {
  return [](const std::string& address, int fd, const std::string& path, const Validators& known) {
    DownloadOptions options;
    options.env = fixedEnv({});
    return downloadIfChanged(address, fd, path, known, options);
  };
}

// A server with one file whose version the test sets; it answers a
// question about the version it serves with 304.
class VersionedServer {
 public:
  struct Version {
    std::string body;
    std::string etag;
    std::string lastModified;
    std::optional<size_t> closeAfter{};  // body bytes sent before the connection closes
  };

  VersionedServer() : http_([this](const HttpRequest& req) { return answer(req); }) {}

  void serve(Version v) {
    std::lock_guard lock(mu_);
    version_ = std::move(v);
  }
  std::string url(const std::string& path = "/app.apk") const { return http_.url(path); }
  std::vector<HttpRequest> requests() const { return http_.requests(); }

 private:
  HttpResponse answer(const HttpRequest& req) {
    std::lock_guard lock(mu_);
    HttpResponse res;
    if (!version_.etag.empty()) res.headers.emplace_back("ETag", version_.etag);
    if (!version_.lastModified.empty()) res.headers.emplace_back("Last-Modified", version_.lastModified);
    auto header = [&](const char* name) -> std::optional<std::string> {
      auto it = req.headers.find(name);
      if (it == req.headers.end()) return std::nullopt;
      return it->second;
    };
    const auto etag = header("if-none-match");
    const auto since = header("if-modified-since");
    if ((etag && *etag == version_.etag) || (!etag && since && *since == version_.lastModified)) {
      res.status = 304;
      return res;
    }
    res.body = version_.body;
    res.closeAfter = version_.closeAfter;
    return res;
  }

  std::mutex mu_;
  Version version_;
  test::HttpServer http_;
};

std::optional<std::string> headerOf(const HttpRequest& req, const char* name) {
  auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return it->second;
}

TEST(AppFiles, LaterJobAsksWhetherTheFileChanged) {
  const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
  struct Row {
    std::string name;
    VersionedServer::Version version;
    std::optional<std::string> ifNoneMatch;  // of the second request
    std::optional<std::string> ifModifiedSince;
    bool reused;
  } rows[] = {
      {"ETag", {"app v1", "\"v1\"", ""}, "\"v1\"", std::nullopt, true},
      {"weak ETag as sent", {"app v1", "W/\"v1\"", ""}, "W/\"v1\"", std::nullopt, true},
      {"Last-Modified", {"app v1", "", date}, std::nullopt, date, true},
      {"both: the ETag is asked", {"app v1", "\"v1\"", date}, "\"v1\"", std::nullopt, true},
      {"neither: fetched anew", {"app v1", "", ""}, std::nullopt, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    VersionedServer server;
    server.serve(row.version);
    AppFiles apps(tmp.path(), realFetch());

    auto first = apps.get(server.url());
    ASSERT_TRUE(first) << first.error().text();
    const std::string firstPath = (*first)->path();
    first->reset();  // the first job has ended
    auto second = apps.get(server.url());
    ASSERT_TRUE(second) << second.error().text();

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(headerOf(requests[0], "if-none-match"), std::nullopt);
    EXPECT_EQ(headerOf(requests[0], "if-modified-since"), std::nullopt);
    EXPECT_EQ(headerOf(requests[1], "if-none-match"), row.ifNoneMatch);
    EXPECT_EQ(headerOf(requests[1], "if-modified-since"), row.ifModifiedSince);
    EXPECT_EQ((*second)->path() == firstPath, row.reused);
    EXPECT_EQ(readFile((*second)->path()), "app v1");
    // Only the file in use is left.
    EXPECT_EQ(filesUnder(tmp.path()), std::vector<std::string>{(*second)->path()});
  }
}

TEST(AppFiles, NewVersionNeverDisturbsAJobThatInstallsTheOldOne) {
  test::TempDir tmp;
  VersionedServer server;
  server.serve({"app v1", "\"v1\"", ""});
  AppFiles apps(tmp.path(), realFetch());

  auto installing = apps.get(server.url());  // an earlier job, still installing
  ASSERT_TRUE(installing);
  const std::string oldPath = (*installing)->path();

  server.serve({"app v2, longer", "\"v2\"", ""});
  auto later = apps.get(server.url());
  ASSERT_TRUE(later);
  EXPECT_EQ(headerOf(server.requests().back(), "if-none-match"), "\"v1\"");
  EXPECT_NE((*later)->path(), oldPath);
  EXPECT_EQ(readFile((*later)->path()), "app v2, longer");
  EXPECT_EQ(readFile(oldPath), "app v1");

  // The next job asks about the new version and is given the same file.
  auto next = apps.get(server.url());
  ASSERT_TRUE(next);
  EXPECT_EQ(headerOf(server.requests().back(), "if-none-match"), "\"v2\"");
  EXPECT_EQ((*next)->path(), (*later)->path());

  // The old file goes with its last job; the new one stays for later jobs.
  installing->reset();
  EXPECT_FALSE(test::exists(oldPath));
  later->reset();
  next->reset();
  EXPECT_EQ(readFile(filesUnder(tmp.path()).at(0)), "app v2, longer");
  EXPECT_EQ(filesUnder(tmp.path()).size(), 1u);
}

TEST(AppFiles, FailedCheckLeavesNoFileAndTheNextJobAsksAgain) {
  test::TempDir tmp;
  VersionedServer server;
  server.serve({"app v1", "\"v1\"", ""});
  AppFiles apps(tmp.path(), realFetch());
  auto first = apps.get(server.url());
  ASSERT_TRUE(first);
  const std::string path = (*first)->path();
  first->reset();

  // The question fails halfway through a new version's body.
  server.serve({"app v2 that breaks off", "\"v2\"", "", 5});
  auto failed = apps.get(server.url());
  ASSERT_FALSE(failed);
  EXPECT_EQ(filesUnder(tmp.path()), std::vector<std::string>{path}) << "no partial file";

  server.serve({"app v1", "\"v1\"", ""});
  auto again = apps.get(server.url());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(headerOf(server.requests().back(), "if-none-match"), "\"v1\"");
  EXPECT_EQ((*again)->path(), path);
}

TEST(AppFiles, DifferentAddressesAreNeverShared) {
  // Two addresses that differ in one byte each, fetched at the same time:
  // the server holds its answers until both requests are in.
  test::TempDir tmp;
  test::Gate gate;
  test::HttpServer http([&](const HttpRequest& req) {
    gate.wait();
    HttpResponse res;
    res.headers.emplace_back("ETag", "\"same\"");
    res.body = "body of " + req.target;
    return res;
  });
  AppFiles apps(tmp.path(), realFetch());
  const std::vector<std::string> addresses{http.url("/app.apk"), http.url("/App.apk"),
                                           http.url("/app.apk?")};
  std::vector<std::expected<AppLease, Error>> got(addresses.size(),
                                                  std::unexpected(Error("not run")));
  std::vector<std::thread> jobs;
  for (size_t i = 0; i < addresses.size(); ++i) {
    jobs.emplace_back([&, i] { got[i] = apps.get(addresses[i]); });
  }
  EXPECT_TRUE(eventually([&] { return http.requests().size() == addresses.size(); }));
  gate.open();
  for (auto& j : jobs) j.join();

  const std::vector<std::string> targets{"/app.apk", "/App.apk", "/app.apk?"};
  for (size_t i = 0; i < addresses.size(); ++i) {
    ASSERT_TRUE(got[i]) << got[i].error().text();
    EXPECT_EQ(readFile((*got[i])->path()), "body of " + targets[i]);
    for (size_t j = 0; j < i; ++j) EXPECT_NE((*got[i])->path(), (*got[j])->path());
  }
}

TEST(AppFiles, EndRemovesEveryFileAndTheFolder) {
  test::TempDir tmp;
  VersionedServer server;
  server.serve({"app v1", "\"v1\"", ""});
  auto apps = std::make_unique<AppFiles>(tmp.path(), realFetch());
  auto old = apps->get(server.url());
  server.serve({"app v2", "\"v2\"", ""});
  auto current = apps->get(server.url());
  ASSERT_TRUE(old && current);
  struct stat st{};
  const std::string folder = std::filesystem::path((*current)->path()).parent_path();
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the helper's own folder";
  EXPECT_EQ(filesUnder(tmp.path()).size(), 2u);

  apps->end();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  auto after = apps->get(server.url());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "the helper has ended");
  // Jobs that end afterwards find nothing to remove, and nothing comes back.
  old->reset();
  apps.reset();
  current->reset();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(AppFiles, UnusableFolderFailsEachFetch) {
  AppFiles apps("/nonexistent/tovana", realFetch());
  for (int i = 0; i < 2; ++i) {
    auto got = apps.get("http://127.0.0.1:9/app.apk");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "mkdir /nonexistent/tovana/tovana-screens-XXXXXX: No such file or directory");
  }
}

}  // namespace
}  // namespace tovana::helper
