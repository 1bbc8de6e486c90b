// The updater against a loopback HTTPS server, with throw-away minisign keys made by the minisign
// program for this run: a valid package installs (pre-hashed and legacy signatures); a tampered
// file, a wrong key, a cut-short download and an incomplete package are refused and change nothing.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "updater.hpp"

namespace carrel {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Wraps the command in a subshell and silences its output and input so that openssl and minisign
// cannot wait for a prompt. An `ASSERT` failure here only returns from `run`, so the calling test
// keeps going.
void run(const std::string& command) {
  ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // `sodium_base64_ENCODED_LEN` counts the terminating NUL, so it is dropped. For example, 3 bytes
  // give a length of 5 and keep 4 characters.
  out.resize(out.size() - 1);
  return out;
}

class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    // Builds everything the tests share once per suite: a temporary folder, a TLS certificate, two
    // minisign key pairs, signed packages and an HTTPS server on its own thread. `mkdtemp`
    // rewrites the `XXXXXX` in place, so the pattern must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/carrel-updater-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const fs::path& d = dir_;
    run("cd '" + d.string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout tls.key -out tls.crt -days 1"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
    // `-W` makes keys without a password, so the signing steps below run without input.
    run("cd '" + d.string() +
        "' && minisign -G -W -p good.pub -s good.key && minisign -G -W -p other.pub -s other.key");

    // Packages: a complete one, and one without the backend program.
    for (auto [name, with_backend] : {std::pair{"full", true}, std::pair{"partial", false}}) {
      fs::path root = d / (std::string(name) + "-root");
      fs::create_directories(root / "share");
      std::ofstream(root / "carrel") << "#!/bin/sh\necho new shell\n";
      if (with_backend) std::ofstream(root / "carrel-backend") << "#!/bin/sh\necho new backend\n";
      std::ofstream(root / "share" / "notes.txt") << "0.2.0\n";
      // The `-C root .` argument stores entries relative to the tree, and `chmod 755` gives both
      // programs their execute bit before packing.
      run("chmod 755 '" + root.string() + "'/carrel*; tar czf '" + (d / name).string() + ".tar.gz' -C '" +
          root.string() + "' .");
    }
    // The copy is made before signing and only `full.tar.gz` is signed, so `tampered` is later
    // offered with `full.sig`, a signature over different bytes.
    fs::copy_file(d / "full.tar.gz", d / "tampered.tar.gz");
    // `-l` makes the legacy, non-pre-hashed signature, and `-t` sets the trusted comment. The
    // `other` key signs the same package so that the key mismatch can be tested on its own.
    run("cd '" + d.string() +
        "' && minisign -S -s good.key -m full.tar.gz -x full.sig -t 'carrel 0.2.0'"
        " && minisign -S -l -s good.key -m full.tar.gz -x legacy.sig -t 'carrel 0.2.0'"
        " && minisign -S -s other.key -m full.tar.gz -x other.sig -t 'carrel 0.2.0'"
        " && minisign -S -s good.key -m partial.tar.gz -x partial.sig -t 'carrel 0.2.0'");
    std::string tampered = read_file(d / "tampered.tar.gz");
    // Flipping one bit halfway through keeps the size the same, so only signature checking can
    // catch the change.
    tampered[tampered.size() / 2] ^= 0x01;
    std::ofstream(d / "tampered.tar.gz", std::ios::binary) << tampered;

    server_ = std::make_unique<httplib::SSLServer>((d / "tls.crt").c_str(), (d / "tls.key").c_str());
    // `\w` does not match `/`, so `/cut/full.tar.gz` falls through to the next route rather than
    // this one.
    server_->Get(R"(/(\w+)\.tar\.gz)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(read_file(dir_ / (req.matches[1].str() + ".tar.gz")), "application/gzip");
    });
    server_->Get("/cut/full.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      auto bytes = std::make_shared<std::string>(read_file(dir_ / "full.tar.gz"));
      // The declared length is the whole file, but only half is written. For a 1000-byte file the
      // header says 1000 while 500 are sent, and the next call has an offset above 0 and ends the
      // connection.
      res.set_content_provider(bytes->size(), "application/gzip",
                               [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // hang up halfway
                                 sink.write(bytes->data(), bytes->size() / 2);
                                 return true;
                               });
    });
    server_->Get(R"(/doc/(\w+)/(\w+)/([\w.]+)\.json)", [](const httplib::Request& req, httplib::Response& res) {
      // /doc/{package}/{signature}/{version}.json: a release document naming that package.
      std::string package = req.matches[1], sig = req.matches[2], version = req.matches[3];
      // The package and the signature are chosen independently in the path, so mismatched pairs
      // can be served. `cut` points at the route that stops halfway.
      std::string url =
          "https://127.0.0.1:" + std::to_string(port_) + (package == "cut" ? "/cut/full" : "/" + package) + ".tar.gz";
      release_document(res, version, url, base64(read_file(dir_ / (sig + ".sig"))));
    });
    // Binding first fixes `port_` before the thread starts, so the URLs built later already carry
    // the real port.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([] { server_->listen_after_bind(); });
  }

  // The document lists only `linux-x86_64`, so a config asking for any other target finds no
  // entry.
  static void release_document(httplib::Response& res, const std::string& version, const std::string& url,
                               const std::string& signature) {
    res.set_content("{\"version\": \"" + version +
                        "\", \"notes\": \"Fixes\", \"pub_date\": \"2026-12-01T00:00:00Z\","
                        " \"platforms\": {\"linux-x86_64\": {\"url\": \"" +
                        url + "\", \"signature\": \"" + signature + "\"}}}",
                    "application/json");
  }

  static void TearDownTestSuite() {
    // `listen_after_bind` blocks until `stop`, so stopping has to come before the join.
    server_->stop();
    thread_.join();
    server_.reset();
    fs::remove_all(dir_);
  }

  // A new `app-N` folder holding the old programs is made on each call, and tests that loop call
  // this again per case. `counter_` is static, so the names stay unique across tests.
  void SetUp() override {
    app_ = dir_ / ("app-" + std::to_string(counter_++));
    fs::create_directories(app_);
    std::ofstream(app_ / "carrel") << "old shell\n";
    std::ofstream(app_ / "carrel-backend") << "old backend\n";
  }

  UpdateConfig config(const std::string& package, const std::string& sig, const std::string& version = "0.2.0",
                      const std::string& key = "good") {
    // The public key is the whole `.pub` file in base64, and the running version is 0.1.1.
    return UpdateConfig{
        "https://127.0.0.1:" + std::to_string(port_) + "/doc/" + package + "/" + sig + "/" + version + ".json",
        base64(read_file(dir_ / (key + ".pub"))), "0.1.1", "linux-x86_64", (dir_ / "tls.crt").string()};
  }

  // Checks, downloads and installs; returns the failure's message, or "" on success.
  std::string update(const UpdateConfig& cfg) {
    std::string package = (app_.string() + "-download.tar.gz");
    bool downloaded = false;
    try {
      auto offer = check_for_update(cfg);
      if (!offer) return "no offer";
      DownloadProgress progress{
          [this](std::optional<std::uint64_t> n) { notices_.push_back("started " + (n ? std::to_string(*n) : "?")); },
          [this](std::uint64_t n) { received_ += n; }, [this] { notices_.push_back("finished"); }};
      download_update(cfg, *offer, package, progress);
      downloaded = true;
      install_update(package, app_.string());
      return "";
    } catch (const UpdateError& e) {
      // A download that is refused must not leave its file behind. After a successful download,
      // the file may remain while an install failure is reported.
      if (!downloaded) {
        EXPECT_FALSE(fs::exists(package)) << "a refused download is removed";
      }
      return e.what();
    }
  }

  void expect_unchanged() {
    EXPECT_EQ(read_file(app_ / "carrel"), "old shell\n");
    EXPECT_EQ(read_file(app_ / "carrel-backend"), "old backend\n");
    expect_no_leftovers();
  }
  // Any entry in `dir_` whose name contains `app-N.update-` counts as a leftover from an
  // interrupted install.
  void expect_no_leftovers() {
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_EQ(entry.path().filename().string().find(app_.filename().string() + ".update-"), std::string::npos)
          << entry.path();
  }

  static inline fs::path dir_;
  static inline std::unique_ptr<httplib::SSLServer> server_;
  static inline std::thread thread_;
  static inline int port_ = 0;
  static inline int counter_ = 0;
  fs::path app_;
  std::vector<std::string> notices_;
  std::uint64_t received_ = 0;
};

TEST_F(Updater, CheckOffersOnlyANewerVersion) {
  auto offer = check_for_update(config("full", "full", "0.2.0"));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, "0.2.0");
  EXPECT_EQ(offer->current_version, "0.1.1");
  EXPECT_EQ(offer->notes, "Fixes");
  EXPECT_EQ(offer->date, "2026-12-01T00:00:00Z");
  // With 0.1.1 running, an equal or older version is not offered, while `v0.1.2` is offered
  // despite its prefix.
  EXPECT_FALSE(check_for_update(config("full", "full", "0.1.1")));
  EXPECT_FALSE(check_for_update(config("full", "full", "0.1.0")));
  EXPECT_TRUE(check_for_update(config("full", "full", "v0.1.2")));
  UpdateConfig other_target = config("full", "full");
  other_target.target = "windows-x86_64";
  // A target missing from the document, or a default-constructed config, is an error rather than
  // "no offer".
  EXPECT_THROW(check_for_update(other_target), UpdateError);
  UpdateConfig unconfigured;
  EXPECT_THROW(check_for_update(unconfigured), UpdateError);
}

TEST_F(Updater, SignedPackageReplacesTheProgramFolder) {
  // Runs once with the pre-hashed signature and once with the legacy one. `SetUp` does not reset
  // the progress records, so they are cleared here.
  for (const char* signature : {"full", "legacy"}) {
    SetUp();
    notices_.clear();
    received_ = 0;
    EXPECT_EQ(update(config("full", signature)), "") << signature;
    auto size = fs::file_size(dir_ / "full.tar.gz");
    // The server sends a full length, so the start notice carries the file size, and the chunk
    // counts add up to that same size.
    EXPECT_EQ(notices_, (std::vector<std::string>{"started " + std::to_string(size), "finished"}));
    EXPECT_EQ(received_, size);
    EXPECT_EQ(read_file(app_ / "carrel"), "#!/bin/sh\necho new shell\n");
    EXPECT_EQ(read_file(app_ / "share" / "notes.txt"), "0.2.0\n");
    // The execute bit set by `chmod` before packing must survive the install.
    EXPECT_TRUE((fs::status(app_ / "carrel-backend").permissions() & fs::perms::owner_exec) != fs::perms::none);
    expect_no_leftovers();
  }
}

TEST_F(Updater, RefusedUpdatesChangeNothing) {
  struct Case {
    const char* name;
    UpdateConfig cfg;
    std::string message_part;
  } cases[] = {
      {"tampered file", config("tampered", "full"), "signature does not match the downloaded file"},
      {"signed by another key", config("full", "other"), "not with the configured key"},
      {"configured with another key", config("full", "full", "0.2.0", "other"), "not with the configured key"},
      {"cut-short download", config("cut", "full"), "cut short"},
      {"package without the backend", config("partial", "partial"), "the update package has no carrel-backend program"},
  };
  // Each case gets a fresh folder, must fail with a message containing its expected text, and must
  // leave the old programs in place with no leftovers.
  for (auto& c : cases) {
    SetUp();
    std::string message = update(c.cfg);
    EXPECT_NE(message.find(c.message_part), std::string::npos) << c.name << ": " << message;
    expect_unchanged();
  }
}

TEST(CompareVersions, SemanticOrder) {
  // Parts compare as numbers, so 1 is below 10. A leading `v` and `+build` metadata are ignored, a
  // pre-release sorts below its release, and a two-part version is an error.
  EXPECT_LT(compare_versions("0.1.1", "0.1.10"), 0);
  EXPECT_GT(compare_versions("1.0.0", "0.9.9"), 0);
  EXPECT_EQ(compare_versions("v1.2.3", "1.2.3+build.5"), 0);
  EXPECT_LT(compare_versions("1.2.3-beta.1", "1.2.3"), 0);
  EXPECT_THROW(compare_versions("1.2", "1.2.0"), UpdateError);
}

}  // namespace
}  // namespace carrel
