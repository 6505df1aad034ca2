#pragma once

// A TV for adb to talk to: it listens on loopback and speaks the device side
// of the adb wire protocol (CNXN, AUTH, OPEN, OKAY, WRTE, CLSE), runs what
// adb asks in a real /bin/sh with stand-ins for the TV's programs, and takes
// files by sync. It serves the streams that adb's shell, push and install
// use: "shell:" (the old shell), "shell,v2,…:" (shell v2), "exec:",
// "abb_exec:" and "sync:"; it refuses any other.
//
// The TV's programs are scripts in tv() + "/bin": getprop (model and
// release), cmd and pm (install: the app is kept as installed-N.apk in
// tv()), appops, am (each run's arguments appended to tv() + "/am.log", each
// argument followed by a NUL byte), and rm for the files of its own file
// system. A file tv() + "/<program>.sh", when there, is sourced by that
// program before it does anything else (to make it fail, say). Device paths
// such as /data/local/tmp lie under tv() + "/fs".

#include <memory>
#include <string>
#include <vector>

namespace tovana::test {

struct AdbDeviceOptions {
  // The features announced in the connect banner: "shell_v2", "cmd",
  // "abb_exec" choose the shell and the install route adb takes.
  std::vector<std::string> features{"shell_v2", "cmd", "abb_exec"};
  // The TV shows the "allow debugging" prompt: it refuses the host's key
  // until accept() is called. Without it, every key is already trusted.
  bool prompt = false;
};

class AdbDevice {
 public:
  explicit AdbDevice(AdbDeviceOptions options = {});
  ~AdbDevice();
  AdbDevice(const AdbDevice&) = delete;
  AdbDevice& operator=(const AdbDevice&) = delete;

  unsigned short port() const;
  // "127.0.0.1:PORT", the device address adb knows it by.
  std::string address() const;
  // The TV's folder: bin/, fs/, installed-N.apk, am.log.
  const std::string& tv() const;

  // The person at the TV accepts the prompt: every connection that offered
  // its key goes on, and later ones are let in.
  void accept();
  // True once a host offered its public key and waits for the prompt.
  bool keyOffered() const;

  // The streams adb opened, in order ("shell,v2,raw:getprop …", "sync:", …).
  std::vector<std::string> services() const;
  // The app files installed so far, in order.
  std::vector<std::string> installed() const;
  // The arguments of each am run, in order.
  std::vector<std::vector<std::string>> amRuns() const;

  struct State;  // the listener, its connections and their programs

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tovana::test
