/*
 * Checks the assembled back end: which commands its table holds, how each of them runs, and how a
 * delivered request is answered. The delivery tests hand over a callback that fulfils a promise
 * and then wait on its future, because the reply may come from another thread. Results and errors
 * are both reduced to one string, compact JSON or the error text, so a single comparison covers
 * either outcome.
 */
#include <gtest/gtest.h>

#include <future>

#include "commands.hpp"
#include "lib/startup.hpp"

namespace vorla::lib {
namespace {

// A reply sent from a session lane may be followed at once by the end of the back end; the
// lane's worker must not outlive what it uses.
TEST(Backend, EndsRightAfterALaneReply) {
    // The fault this guards against depends on thread timing, so one pass proves little; each
    // round builds and ends its own back end.
    for (int i = 0; i < 200; ++i) {
        auto backend = std::make_unique<Backend>(nullptr, build_command_table());
        std::promise<std::string> replied;
        backend->delivery().deliver(Request{
            "stop_local_terminal", Payload{Json{{"sessionId", "term-" + std::to_string(i)}}},
            [&](const CommandResult& r) { replied.set_value(r ? json::compact(*r) : r.error()); }});
        // Stopping a session that was never started counts as success and answers null.
        EXPECT_EQ(replied.get_future().get(), "null");
        // Ended by hand while the promise still exists. Left to the end of the scope, the promise
        // would go first, as locals are destroyed in reverse order, and the callback refers to it.
        backend.reset();
    }
}

TEST(Backend, TableHoldsEveryApplicationCommand) {
    auto table = build_command_table();
    const char* names[] = {
        "keychain_list_entries",  "keychain_get_secret",    "keychain_upsert_secret",
        "keychain_delete_entry",  "list_known_hosts",       "remove_known_host_entry",
        "start_local_terminal",   "start_ssh_terminal",     "start_telnet_terminal",
        "write_to_terminal",      "resize_terminal",        "stop_local_terminal",
        "start_port_forward",     "list_port_forwards",     "stop_port_forward",
        "detect_remote_host_os",  "disconnect_sftp",        "start_rdp_proxy",
        "get_rdp_proxy_error",    "get_rdp_proxy_status",   "stop_rdp_proxy",
        "snippets_list",          "snippets_upsert",        "snippets_delete",
        "snippets_export",        "snippets_import",        "snippets_history_list",
        "snippets_history_add",   "snippets_history_clear", "connect_sftp",
        "sftp_list_directory",    "sftp_read_text_file",    "sftp_write_text_file",
        "sftp_create_file",       "sftp_create_directory",  "sftp_rename_entry",
        "sftp_copy_entry",        "sftp_remove_entry",      "sftp_resolve_entry_sizes",
        "sftp_download_file",     "sftp_upload_file",       "sftp_upload_local_paths",
        "sftp_download_to_local", "sftp_compress_entry",    "sftp_extract_entry",
        "local_list_directory",   "local_read_text_file",   "local_write_text_file",
        "local_create_file",      "local_create_directory", "local_rename_entry",
        "local_copy_entry",       "local_remove_entry",     "local_resolve_entry_sizes",
        "local_download_file",    "local_upload_file",      "local_download_to_local",
        "local_compress_entry",   "local_extract_entry",    "upload_staging_begin",
        "upload_staging_append",  "upload_staging_finish",  "upload_staging_discard",
        "upload_staging_name"};
    // Both counts are needed with the lookups below: they show that no listed name is missing and
    // that the table has no command beyond the list. A new command must be added here and both
    // numbers raised.
    EXPECT_EQ(std::size(names), 64u);
    EXPECT_EQ(table->size(), 64u);
    for (const char* n : names) {
        const CommandEntry* e = table->find(n);
        ASSERT_NE(e, nullptr) << n;
        // connect_sftp and every file command (sftp_, local_, upload staging) run as tasks; the
        // rest inside the call.
        std::string name = n;
        // The match is on the start of the name, so disconnect_sftp runs inside the call although
        // connect_sftp is a task.
        bool task = name == "connect_sftp" || name.rfind("sftp_", 0) == 0 ||
                    name.rfind("local_", 0) == 0 || name.rfind("upload_staging_", 0) == 0;
        EXPECT_EQ(e->is_task(), task) << n;
    }
}

TEST(Backend, UnknownNamesAreAnsweredNotFound) {
    Backend backend(nullptr, build_command_table());
    std::promise<std::string> replied;
    // The trailing space is deliberate: names are matched exactly, without trimming, and the error
    // repeats the name as received, hence the two spaces in the expected text.
    backend.delivery().deliver(Request{
        "start_local_terminal ", Payload{},
        [&](const CommandResult& r) { replied.set_value(r ? json::compact(*r) : r.error()); }});
    EXPECT_EQ(replied.get_future().get(), "Command start_local_terminal  not found");
}

}  // namespace
}  // namespace vorla::lib
