/*
 * Registers the commands that list known hosts and remove one entry, and turns their results into
 * JSON or an error text.
 */
#include "known_hosts/commands.hpp"

#include "known_hosts/known_hosts.hpp"

namespace vorla::known_hosts {

void register_known_hosts_commands(lib::CommandTable& table) {
    table.add_immediate("list_known_hosts", [](lib::CommandContext&) -> lib::CommandResult {
        auto listing = list_known_hosts();
        if (!listing) return std::unexpected(listing.error());
        return known_hosts_listing_json(*listing);
    });
    table.add_immediate("remove_known_host_entry",
                        [](lib::CommandContext& ctx) -> lib::CommandResult {
                            VORLA_TRY(line_number, ctx.args.u64("lineNumber"));
                            // The number applies to the file as it is now, so one from a listing
                            // made before another change may mean a different line.
                            if (auto r = remove_known_host_entry(line_number); !r)
                                return std::unexpected(r.error());
                            return json::Out(nullptr);
                        });
}

}  // namespace vorla::known_hosts
