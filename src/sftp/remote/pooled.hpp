// Work on a connection of the session's pool.
#pragma once

#include "sftp/remote/remote.hpp"
#include "sftp/shared/frame.hpp"

namespace vorla::sftp {

// Takes a pooled connection, runs `work` on it, gives it back after a success and closes it
// after any failure. A server may end a connection while it waits idle in the pool: when the
// work failed because the connection is gone, it runs once more on another.
template <class T, class Work>
Result<T> on_pooled_connection(const PooledAccess& access, Work work) {
    for (int attempt = 0;; ++attempt) {
        auto connection =
            take_auxiliary_connection(*access.app, *access.pool, access.session_id, access.config);
        if (!connection) return std::unexpected(connection.error());
        Result<T> result = work(connection->ssh_session);
        if (result) {
            return_auxiliary_connection(*access.pool, *access.sessions, access.session_id,
                                        std::move(*connection));
            return result;
        }
        bool gone = result.error() == kConnectionLost || connection->ssh_session->peer_closed();
        close_auxiliary_connection(*connection);
        if (!gone || attempt > 0) return result;
    }
}

}  // namespace vorla::sftp
