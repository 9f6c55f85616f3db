#include "telnet/writer.hpp"

#include "telnet/engine.hpp"

namespace vorla::telnet {

namespace {
constexpr const char* kWriterLockError = "failed to lock telnet stream";
}

std::shared_ptr<ControlStream> make_control_stream(platform::TcpSocket socket) {
    auto stream = std::make_shared<ControlStream>(kControlStreamLockError);
    (void)stream->with([&](platform::TcpSocket& s) { s = std::move(socket); });
    return stream;
}

std::expected<void, std::string> send_raw(ControlStream& stream,
                                          std::span<const std::uint8_t> bytes) {
    auto r = stream.with([&](platform::TcpSocket& s) { return s.write_all(bytes); });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::expected<std::size_t, std::string> TelnetWriter::write(std::span<const std::uint8_t> bytes) {
    bool last_was_cr = last_was_cr_;
    Bytes wire = encode_for_wire(bytes, last_was_cr);
    auto r = stream_->with([&](platform::TcpSocket& s) { return s.write_all(wire); });
    if (!r) return std::unexpected(std::string(kWriterLockError));
    last_was_cr_ = last_was_cr;
    if (!*r) return std::unexpected(r->error());
    return bytes.size();
}

std::expected<void, std::string> TelnetWriter::flush() {
    auto r = stream_->with([](platform::TcpSocket&) {});
    if (!r) return std::unexpected(std::string(kWriterLockError));
    return {};
}

}  // namespace vorla::telnet
