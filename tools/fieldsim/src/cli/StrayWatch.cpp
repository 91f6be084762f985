/*
 * Counts are polled, not pushed: each check compares a server's running total with the last one
 * seen and the last one printed, and holds a line back while the total still grows.
 */
#include "StrayWatch.h"

#include <iostream>
#include <utility>

namespace fieldsim {

void StrayWatch::watch(const Server& server, std::string endpoint, bool replay)
{
    watched_.push_back(Watched{&server, std::move(endpoint), replay});
}

void StrayWatch::check(bool final)
{
    for (Watched& each : watched_) {
        const uint64_t count = each.server->strayConnections();
        const bool growing = count > each.seen;
        each.seen = count;
        // Totals of 2, 3 and 3 in successive calls print nothing twice, then one line for 3
        // connections.
        if ((growing && !final) || each.seen == each.printed)
            continue;
        const uint64_t spell = each.seen - each.printed;
        each.printed = each.seen;
        std::cout << "fieldsim: " << each.endpoint << ": " << spell << " stray connection" << (spell == 1 ? "" : "s")
                  << " sent no request, each taking "
                  << (each.replay ? "a recorded poll; a replay must have its client alone"
                                  : "a script step; a scripted device must have its client alone")
                  << std::endl;
    }
}

}  // namespace fieldsim
