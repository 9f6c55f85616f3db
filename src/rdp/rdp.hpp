// The remote-desktop proxy: a loop-back WebSocket server per remote-desktop tab that speaks
// RDCleanPath with the in-page RDP client and relays its bytes to the RDP server over TLS.
#pragma once

#include "rdp/cert_pins.hpp"
#include "rdp/cleanpath.hpp"
#include "rdp/commands.hpp"
#include "rdp/records.hpp"
#include "rdp/session.hpp"
