/*
 * Publishes a session's progress: a new status record goes into the shared map and then to one
 * process-wide observer, if set, which has its own mutex.
 */
#include "rdp/records.hpp"

#include <mutex>

namespace vorla::rdp {

namespace {
std::mutex observer_mutex;
StatusObserver observer;
}  // namespace

json::Out to_json(const RdpProxyStatus& status) {
    json::Out out = json::Out::object();
    out["phase"] = status.phase;
    out["clientToServerBytes"] = status.client_to_server_bytes;
    out["serverToClientBytes"] = status.server_to_client_bytes;
    return out;
}

void set_rdp_proxy_status(StatusMap& statuses, const std::string& session_id,
                          std::string_view phase, std::uint64_t client_to_server,
                          std::uint64_t server_to_client, const std::atomic<bool>* withdrawn) {
    auto status = std::make_shared<RdpProxyStatus>(
        RdpProxyStatus{std::string(phase), client_to_server, server_to_client});
    auto stored = statuses.with([&](auto& map) {
        if (withdrawn && withdrawn->load()) return false;
        map[session_id] = status;
        return true;
    });
    // A withdrawn session is not reported to the observer either, but when the map could not be
    // used the observer is still told.
    if (stored && !*stored) return;
    // Held during the call, so an observer must not report a status or replace the observer
    // itself: the mutex is not recursive.
    std::lock_guard lock(observer_mutex);
    if (observer) observer(session_id, *status);
}

void set_rdp_status_observer(StatusObserver o) {
    std::lock_guard lock(observer_mutex);
    observer = std::move(o);
}

}  // namespace vorla::rdp
