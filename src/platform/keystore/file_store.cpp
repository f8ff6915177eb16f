// The fallback store: one JSON file, {service: {account: password}}, written whole through a
// temporary file in the same folder and renamed over the old one. mkstemp creates that file
// with mode 0600, so the passwords are never readable by another user, not even for a moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/keystore/keystore.h"

namespace velkor::keystore {

namespace {

using nlohmann::ordered_json;

// One writer at a time across every store of the process: each call reads, changes and
// rewrites the whole file.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

std::string errno_text(int e) { return std::system_category().message(e); }

class FileStore final : public KeyStore {
 public:
  FileStore(std::filesystem::path file, std::string service) : file_(std::move(file)), service_(std::move(service)) {}

  StoreResult<std::optional<std::string>> read(std::string_view account) override {
    std::lock_guard lock(file_mutex());
    auto doc = load();
    if (!doc) return std::unexpected(doc.error());
    auto svc = doc->find(service_);
    if (svc == doc->end()) return std::optional<std::string>{};
    auto item = svc->find(std::string(account));
    if (item == svc->end()) return std::optional<std::string>{};
    return std::optional<std::string>(item->get<std::string>());
  }

  StoreResult<void> store(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(file_mutex());
    auto doc = load();
    if (!doc) return std::unexpected(doc.error());
    (*doc)[service_][std::string(account)] = std::string(secret);
    return save(*doc);
  }

  StoreResult<bool> remove(std::string_view account) override {
    std::lock_guard lock(file_mutex());
    auto doc = load();
    if (!doc) return std::unexpected(doc.error());
    auto svc = doc->find(service_);
    if (svc == doc->end() || svc->find(std::string(account)) == svc->end()) return false;
    svc->erase(std::string(account));
    if (auto r = save(*doc); !r) return std::unexpected(r.error());
    return true;
  }

  std::string_view backend() const override { return "file"; }

 private:
  Error refused(std::string_view what) const {
    return Error{Fault::Refused, fmt::format("credential file {}: {}", file_.string(), what)};
  }

  // A missing file is an empty store. A file that cannot be read or understood is an error,
  // never an empty store: writing over it would lose every secret in it.
  StoreResult<ordered_json> load() const {
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) return ordered_json::object();
      return std::unexpected(refused(errno_text(errno)));
    }
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected(refused(errno_text(e)));
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto doc = ordered_json::parse(text, nullptr, false);
    bool ok = doc.is_object();
    if (ok) {
      auto svc = doc.find(service_);
      if (svc != doc.end()) {
        ok = svc->is_object();
        for (auto it = svc->begin(); ok && it != svc->end(); ++it) ok = it->is_string();
      }
    }
    if (!ok) return std::unexpected(refused("the file is damaged; it is left as it is"));
    return doc;
  }

  StoreResult<void> save(const ordered_json& doc) const {
    std::string text;
    try {
      text = doc.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
      return std::unexpected(refused("a credential is not valid UTF-8 text"));
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path().empty() ? "." : file_.parent_path(), ec);
    if (ec) return std::unexpected(refused(ec.message()));

    std::string tmp = (file_.parent_path() / (temp_prefix(file_) + "XXXXXX")).string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::unexpected(refused(errno_text(errno)));
    auto abandon = [&](int e) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(refused(errno_text(e)));
    };
    if (::fchmod(fd, 0600) != 0) return abandon(errno);
    for (std::size_t off = 0; off < text.size();) {
      ssize_t n = ::write(fd, text.data() + off, text.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return abandon(errno);
      off += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      return std::unexpected(refused(errno_text(e)));
    }
    if (::rename(tmp.c_str(), file_.c_str()) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      return std::unexpected(refused(errno_text(e)));
    }
    return {};
  }

  std::filesystem::path file_;
  std::string service_;
};

}  // namespace

std::string temp_prefix(const std::filesystem::path& file) { return file.filename().string() + "."; }

std::unique_ptr<KeyStore> open_file_store(std::filesystem::path file, std::string service) {
  return std::make_unique<FileStore>(std::move(file), std::move(service));
}

}  // namespace velkor::keystore
