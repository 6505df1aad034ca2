class TovanaControl < Formula
  desc "Remote control, site helper and quick share for Tovana Screens TVs"
  homepage "https://screens.tovana.co"
  # `./dev package` makes this archive and writes its checksum here in the copy
  # of this formula that it puts beside the archive.
  url "https://screens.tovana.co/downloads/tovana-control-1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"

  # Boost, {fmt} and fast_float are used as headers only. Linux has the .deb:
  # there the program loads libcurl, libzip and the X11 libraries by their
  # Linux names, which Homebrew's would not answer.
  depends_on "boost" => :build
  depends_on "cmake" => :build
  depends_on "fast_float" => :build
  depends_on "fmt" => :build
  depends_on "ninja" => :build
  depends_on "pkgconf" => :build
  depends_on "libzip"
  depends_on "openssl@3"
  depends_on :macos

  uses_from_macos "curl"

  def install
    args = %W[
      -DTOVANA_TESTS=OFF
      -DTOVANA_BENCH=OFF
      -DOPENSSL_ROOT_DIR=#{Formula["openssl@3"].opt_prefix}
    ]
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", *args, *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  def caveats
    <<~CAVEATS
      On macOS 15 and later the site helper reaches the TVs on the local network
      only where local network privacy lets it. macOS allows a program run from
      Terminal without asking; under `brew services` (a launch agent) it may
      refuse the helper without a prompt, and its jobs then fail with
      "No route to host" (in ~/Library/Logs/TovanaControl/helper.log).
      Then turn the helper on in System Settings > Privacy & Security >
      Local Network if it is listed there; else run `brew services stop
      tovana-control` and keep `tovana-control helper` running in Terminal.
      `tovana-check` notes the agent.
    CAVEATS
  end

  # `brew services start tovana-control` runs the site helper at login and
  # again after a failure; it ends by itself (status 0) only when its code or
  # token was refused. launchd expands no "~" in its own paths, so a shell
  # makes the log folder and appends to the log, then becomes the program.
  service do
    run [
      "/bin/sh",
      "-c",
      'mkdir -p "$HOME/Library/Logs/TovanaControl" && ' \
      'exec "$0" helper >>"$HOME/Library/Logs/TovanaControl/helper.log" 2>&1',
      "#{opt_bin}/tovana-control",
    ]
    keep_alive successful_exit: false
    environment_variables PATH: std_service_path_env
  end

  test do
    assert_match "Usage: tovana-control", shell_output("#{bin}/tovana-control -h 2>&1")
    assert_match "flag provided but not defined: -bogus", shell_output("#{bin}/tovana-control -bogus 2>&1", 2)
    assert_match "Usage: tovana-check", shell_output("#{bin}/tovana-check -h")
  end
end
