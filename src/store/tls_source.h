// The server's certificate and key: loaded from their PEM files, and loaded again without
// a restart on SIGHUP or once either file changes. New connections get the newest pair
// that loaded; a pair that does not load is logged and the one before kept.
#pragma once

#include <sys/types.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "store/database.h"

namespace kelpd::store {

// TLS 1.2 and 1.3 with the chain (server certificate first) and its key.
Result<std::shared_ptr<boost::asio::ssl::context>> load_tls(const std::string& cert_file,
                                                            const std::string& key_file);

// What tells a file's change: a rename puts a new inode in place, a rewrite moves ctime.
struct FileStamp {
    ino_t inode = 0;
    off_t size = 0;
    long long changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

class TlsSource {
  public:
    // Loads the pair once; the error when it does not load.
    static Result<std::unique_ptr<TlsSource>> open(std::string cert_file, std::string key_file);

    std::shared_ptr<boost::asio::ssl::context> get();
    void reload();
    // Reloads when a file's identity, size or time of change differs from the last look.
    void reload_if_changed();

  private:
    TlsSource(std::string cert_file, std::string key_file);
    std::pair<FileStamp, FileStamp> stamps() const;

    std::string cert_file_, key_file_;
    std::mutex lock_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::pair<FileStamp, FileStamp> seen_;
};

}  // namespace kelpd::store
