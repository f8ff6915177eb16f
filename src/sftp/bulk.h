#pragma once
// The libssh connections for large reads, private to the module: the cache opens them here.
#include <memory>

#include "bridge/result.h"
#include "sftp/sftp.h"

namespace velkor::sftp {

// Connects, trusts and logs in as open_session does, on libssh. Its failure texts are
// open_session's.
Result<std::shared_ptr<BulkConnection>> open_bulk(const Target& target, const Timeouts& timeouts);

}  // namespace velkor::sftp
